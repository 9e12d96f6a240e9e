#include "Failure.h"

#include <sys/stat.h>

#include <cstring>

#include "Printable.h"

namespace Norvak::cli {

void RequireFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        throw Failure(kNoInput, path + ": a folder, not a file");
    }
    if (::stat(path.c_str(), &info) != 0) {
        throw Failure(kNoInput, path + ": no such file");
    }
}

std::string SystemReason(int error) {
    // strerror_r, unlike strerror, may be called by many threads at once.
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof buffer);
}

std::string Explanation(const Exception& failure, const std::string& words) {
    if (const std::error_code reason = failure.Reason()) {
        return DescribeCode(failure.Code()) + (": " + SystemReason(reason.value()));
    }
    if (!failure.Finding().empty()) {
        // SQLite's words may name what the file's schema calls its tables.
        return DescribeCode(failure.Code()) + (": " + Printable(failure.Finding()));
    }
    return words.empty() ? DescribeCode(failure.Code()) : words;
}

Failure LibraryFailure(const std::string& what, const Exception& failure, int status,
                       std::string reason) {
    // A damaged file is a finding, whatever the command was doing.
    if (!failure.Finding().empty()) {
        status = kFindings;
    }
    // The steps that read a file's schema first fail there on a wrong key.
    const int step = failure.Code();
    if (reason.empty() && (step == 1505 || step == 1705)) {
        reason = kWrongKey;
    }
    return Failure(status,
                   what + ": " + failure.what() + " (" + Explanation(failure, reason) + ")");
}

}  // namespace Norvak::cli
