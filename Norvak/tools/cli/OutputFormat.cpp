/*
 * Picks a command's output format from its --json and --csv flags, refusing both together and
 * falling back to text when neither is given.
 */
#include "cli/OutputFormat.h"

#include "cli/Failure.h"

namespace Norvak::cli {

Format ChosenFormat(const Invocation& invocation) {
    const bool json = invocation.Has(kJsonOption.name), csv = invocation.Has(kCsvOption.name);
    if (json && csv) {
        throw UsageError("--json and --csv exclude each other");
    }
    return json ? Format::Json : csv ? Format::Csv : Format::Text;
}

}  // namespace Norvak::cli
