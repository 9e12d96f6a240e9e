/*
 * Writes content to a file through a storage::ReplacementFile, returning the first error from
 * opening, writing or placing it, or an empty error_code.
 */
#include <norvak/OutputFile.h>

#include "storage/ReplacementFile.h"

namespace Norvak {

std::error_code WriteFileAtomically(const std::filesystem::path& destination,
                                    std::span<const unsigned char> content) {
    storage::ReplacementFile file(destination.native());
    if (file.error()) {
        return file.error();
    }
    if (const std::error_code error = file.Write(content.data(), content.size())) {
        return error;
    }
    // Placing is reached only after the whole content was written without error.
    return file.Place();
}

}  // namespace Norvak
