/*
 * Moves the tool's content in and out: all of standard input read under a size limit, bytes
 * written to standard output in chunks or to a named file atomically, and special files refused as
 * outputs. Both stream loops call ThrowIfStopped before retrying an interrupted call, and both
 * report progress after every chunk.
 */
#include "files/ByteStreams.h"

#include <norvak/OutputFile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "cli/Failure.h"
#include "cli/Signals.h"
#include "files/Descriptor.h"

namespace Norvak::cli {
namespace {

// Each read and write moves at most one MiB, so progress is reported at least once per MiB.
constexpr std::size_t kChunk = 1024 * 1024;

std::string SystemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

}  // namespace

std::vector<unsigned char> ReadStandardInput(std::size_t largest, Progress& progress) {
    const std::string name = "standard input";
    Descriptor input = Descriptor::Standard(STDIN_FILENO);
    struct stat info {};
    // The size is known in advance only when standard input is a regular file; a pipe gives 0,
    // which passes the first check and reserves nothing.
    const std::uint64_t total =
        ::fstat(input.get(), &info) == 0 && S_ISREG(info.st_mode) ? info.st_size : 0;
    const auto checkSize = [&](std::uint64_t size) {
        if (size > largest) {
            throw Failure(kFailure, name + " holds more than the " + std::to_string(largest) +
                                        " bytes a record file can store");
        }
    };
    // A redirected file over the limit is refused before a byte of it is read.
    checkSize(total);

    std::vector<unsigned char> bytes;
    bytes.reserve(total);
    std::vector<unsigned char> chunk(kChunk);
    for (;;) {
        const ssize_t got = ::read(input.get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            ThrowIfStopped();
            continue;
        }
        if (got < 0) {
            throw Failure(kFailure, SystemError("cannot read " + name));
        }
        if (got == 0) {
            return bytes;
        }
        // Tested before the append, so the buffer never grows past `largest`: with a limit of 10
        // and 8 bytes held, a read of 4 throws.
        checkSize(bytes.size() + static_cast<std::size_t>(got));
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
        progress.Bytes("reading " + name, bytes.size(), total);
    }
}

void WriteOutput(const std::string* path, const std::vector<unsigned char>& bytes,
                 Progress& progress) {
    if (path != nullptr) {
        progress.Phase("writing " + *path, bytes.size());
        // WriteFileAtomically reports a failure as an error code, and a link at the path, which
        // shows as too_many_symbolic_link_levels, gets its own words.
        if (const std::error_code error = WriteFileAtomically(*path, bytes)) {
            throw Failure(kFailure, "cannot write " + *path + ": " +
                                        (error == std::errc::too_many_symbolic_link_levels
                                             ? "a symbolic link, never written through"
                                             : SystemReason(error.value())));
        }
        return;
    }
    const std::string name = "standard output";
    const Descriptor output = Descriptor::Standard(STDOUT_FILENO);
    // write may take fewer bytes than asked, so `done` advances by what was taken until every byte
    // is out.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t put =
            ::write(output.get(), bytes.data() + done, std::min(kChunk, bytes.size() - done));
        if (put < 0 && errno == EINTR) {
            ThrowIfStopped();
            continue;
        }
        if (put < 0) {
            throw Failure(kFailure, SystemError("cannot write " + name));
        }
        done += static_cast<std::size_t>(put);
        progress.Bytes("writing " + name, done, bytes.size());
    }
}

void RefuseSpecialOutput(const std::string& path) {
    struct stat info {};
    // lstat, so a link to a folder is not taken for a folder; no entry, a regular file or a link
    // all return, since the write creates the file or refuses the link.
    if (::lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) {
        return;
    }
    // Anything not named here, such as a block or character device, is called a device.
    const char* kind = S_ISDIR(info.st_mode)    ? "a folder"
                       : S_ISFIFO(info.st_mode) ? "a named pipe"
                       : S_ISSOCK(info.st_mode) ? "a socket"
                                                : "a device";
    throw UsageError(path + " is " + kind + ", not a file to write");
}

}  // namespace Norvak::cli
