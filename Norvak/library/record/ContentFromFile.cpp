/*
 * Reads the whole input into one buffer in 4 MiB pieces and checks that the file did not change
 * meanwhile. It then has SaveContent store the buffer inside the report's Run, with the meter from
 * report.Count kept alive across it.
 */
#include "record/ContentFromFile.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "record/EntryWrites.h"
#include "platform/Memory.h"

namespace Norvak::entries {
namespace {

// Pieces as large as those content is read in from a record file
// (ContentStream).
constexpr std::size_t kPiece = 4 << 20;

}  // namespace

std::error_code SaveFromFile(AuditedWrite& write, const std::wstring& path,
                             platform::InputFile& source, const std::wstring& action,
                             ProgressReport& report) {
    const auto size = static_cast<std::size_t>(source.size());
    // Example: a 10 MiB file reports a total of 20 MiB, 10 for reading and 10 for writing.
    report.Start(2 * std::uint64_t{size});
    std::vector<unsigned char> content;
    platform::ReserveLarge(content, size);
    while (content.size() < size) {
        const std::size_t done = content.size();
        // Example: 10 MiB is read as 4, 4 and then 2 MiB.
        const std::size_t amount = std::min(kPiece, size - done);
        content.resize(done + amount);
        if (const std::error_code error = source.Read(content.data() + done, amount)) {
            return error;
        }
        report.Advance(amount);
    }
    // Checked after the last read, so a change during reading returns here before anything is
    // written.
    if (const std::error_code error = source.CheckUnchanged()) {
        return error;
    }
    const storage::MeteredFile metered = report.Count(write.Database(), storage::Metered::Writes);
    report.Run([&] { SaveContent(write, path, content, action); });
    return {};
}

}  // namespace Norvak::entries
