/*
 * Reads all of standard input into memory and writes a byte vector to a file or to standard
 * output, both in chunks of kChunk bytes and both reporting each chunk to `progress`. Reads and
 * writes interrupted by a signal are retried, and any other failure throws Failure with the
 * system's words for errno.
 */
#include "ByteStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Descriptor.h"
#include "Failure.h"

namespace Norvak::cli {
namespace {

constexpr std::size_t kChunk = 1024 * 1024;

// errno is read when this runs, so it is called straight after the failing system call.
std::string SystemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

}  // namespace

std::vector<unsigned char> ReadStandardInput(std::size_t largest, Progress& progress) {
    const std::string name = "standard input";
    Descriptor input = Descriptor::Standard(STDIN_FILENO);
    struct stat info {};
    // Only a regular file has a known size. For a pipe or a terminal the total is 0, which
    // reserves nothing and gives progress no total.
    const std::uint64_t total =
        ::fstat(input.get(), &info) == 0 && S_ISREG(info.st_mode) ? info.st_size : 0;
    const auto checkSize = [&](std::uint64_t size) {
        if (size > largest) {
            throw Failure(kFailure, name + " holds more than the " + std::to_string(largest) +
                                        " bytes a record file can store");
        }
    };
    // A regular file that is too large fails here, before any of it is read.
    checkSize(total);

    std::vector<unsigned char> bytes;
    bytes.reserve(total);
    std::vector<unsigned char> chunk(kChunk);
    for (;;) {
        const ssize_t got = ::read(input.get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw Failure(kFailure, SystemError("cannot read " + name));
        }
        if (got == 0) {
            return bytes;
        }
        // Checked before inserting, so `bytes` never grows past `largest`. For example, with
        // largest 10, 8 bytes held and 4 more read, the sum 12 throws.
        checkSize(bytes.size() + static_cast<std::size_t>(got));
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
        progress.Bytes("reading " + name, bytes.size(), total);
    }
}

void WriteOutput(const std::string* path, const std::vector<unsigned char>& bytes,
                 Progress& progress) {
    const std::string name = path != nullptr ? *path : "standard output";
    Descriptor output =
        path != nullptr
            // A link put where the output goes would send it elsewhere.
            ? Descriptor(::open(path->c_str(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666))
            : Descriptor::Standard(STDOUT_FILENO);
    if (output.get() < 0) {
        throw Failure(kFailure, SystemError("cannot open " + name));
    }
    // A write may put fewer bytes than asked. `done` advances by what was put, and the loop writes
    // the rest.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t put =
            ::write(output.get(), bytes.data() + done, std::min(kChunk, bytes.size() - done));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            throw Failure(kFailure, SystemError("cannot write " + name));
        }
        done += static_cast<std::size_t>(put);
        progress.Bytes("writing " + name, done, bytes.size());
    }
    // A Close that returns false counts as a failed write.
    if (!output.Close()) {
        throw Failure(kFailure, SystemError("cannot write " + name));
    }
}

}  // namespace Norvak::cli
