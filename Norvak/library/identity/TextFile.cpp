/*
 * Reads small untrusted text files whole and splits text into the lines that carry content.
 * ReadTextFile checks the size that platform::InputFile reports against a cap before allocating,
 * then reads exactly that many bytes. ContentLines works on any text, whether or not it came from
 * a file.
 */
#include "identity/TextFile.h"

#include <algorithm>

#include "identity/Error.h"
#include "platform/files/InputFile.h"

namespace Norvak::identity {

std::string ReadTextFile(const std::string& path, std::size_t largest, const std::string& what) {
    const auto failed = [&](std::error_code reason) {
        return Error(Failure::kSystem,
                     "cannot read the " + what + " " + path + ": " + reason.message(), reason);
    };
    platform::InputFile file(path);
    // An invalid_argument error from the file is taken as meaning it is not a regular file, and it
    // is reported as a refusal rather than a system failure.
    if (file.error() == std::errc::invalid_argument) {
        throw Error(Failure::kKeyFileRefused,
                    "the " + what + " " + path + " is not a regular file");
    }
    if (file.error()) {
        throw failed(file.error());
    }
    if (file.size() > largest) {
        throw Error(Failure::kKeyFileRefused, "the " + what + " " + path + " is too large");
    }
    std::string text(file.size(), '\0');
    if (const std::error_code error =
            file.Read(reinterpret_cast<unsigned char*>(text.data()), text.size())) {
        throw failed(error);
    }
    return text;
}

std::vector<ContentLine> ContentLines(std::string_view text) {
    std::vector<ContentLine> lines;
    // Every line is counted, blank and comment lines too, so the numbers given match the lines in
    // the file.
    for (std::size_t number = 1; !text.empty(); ++number) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        const std::size_t start = line.find_first_not_of(" \t\r");
        if (start != std::string_view::npos && line[start] != '#') {
            lines.push_back({number, line.substr(start)});
        }
    }
    return lines;
}

}  // namespace Norvak::identity
