/*
 * Runs export, import and copy of a record file. Each reports progress through Progress::Percent
 * and turns library errors into a Failure with status kFailure. Destination and source paths are
 * made canonical before the library sees them. Export and import go through Attempt. Copy catches
 * the library Exception itself so that the failure can name the right file and give its own
 * reason.
 */
#include "commands/TransferCommands.h"

#include <norvak/Record.h>
#include <norvak/Text.h>

#include <filesystem>

#include "cli/Failure.h"
#include "cli/Progress.h"
#include "commands/RecordCommands.h"
#include "files/CrossChecks.h"

namespace Norvak::cli {

int RunExport(const Invocation& invocation) {
    const std::string& file = invocation.operands[0];
    const std::string& destination = invocation.operands[1];
    Progress progress;
    Attempt(
        "cannot export " + file + " to " + destination,
        [&] {
            RecordAt(file).Export(FromUtf8(CanonicalPath(destination)),
                                  progress.Percent("exporting " + file));
        },
        file);
    return kSuccess;
}

int RunImport(const Invocation& invocation) {
    const std::string& file = invocation.operands[0];
    const std::string& source = invocation.operands[1];
    Progress progress;
    Attempt(
        "cannot import " + source + " into " + file,
        [&] {
            RecordAt(file).Import(FromUtf8(CanonicalPath(source)),
                                  progress.Percent("importing " + source));
        },
        file);
    return kSuccess;
}

int RunCopy(const Invocation& invocation) {
    const std::string& file = invocation.operands[0];
    const std::string& destination = invocation.operands[1];
    Progress progress;
    // Constructing a Record at the destination from the opened source is what makes the copy; the
    // object is not used afterwards.
    try {
        Record copy(std::filesystem::path(CanonicalPath(destination)), RecordAt(file),
                    progress.Percent("copying " + file));
    } catch (const Exception& failure) {
        // Step 100 is also the audit log's; here it is the copy's. The lock
        // a copy waits for is the destination's.
        const bool busy = failure.Reason() == std::errc::device_or_resource_busy;
        // The last argument is the file the failure is put down to: the destination when the
        // resource is busy, FILE for anything else.
        throw LibraryFailure("cannot copy " + file + " to " + destination, failure, kFailure,
                             failure.Code() == 100 ? "the copy cannot be made or put in place" : "",
                             busy ? destination : file);
    }
    return kSuccess;
}

}  // namespace Norvak::cli
