#pragma once

#include <string>
#include <system_error>

#include "ProgressReport.h"
#include "Transaction.h"
#include "platform/InputFile.h"

namespace Norvak::entries {

// Stores every byte of `source` (nothing read from it yet) in the
// unpublished entry under `action` and logs its event, as SaveContent
// (EntryWrites.h) does. The file is read in pieces into one buffer, which
// SQLite takes without a copy of its own until it builds the row: a row can
// only be written in pieces (a zeroblob filled through blob I/O) when every
// column after the content is empty, and in an Entry row the digest and the
// fields follow it, so SQLite would build a whole row of zeros first.
// `report` is told the bytes read from `source` and then the bytes SQLite
// writes to the record file, of twice the file's size. Returns why `source`
// could not be read whole (a read failed, it ended early or grew), and then
// nothing is written. Throws Norvak::Exception as SaveContent does,
// SQLite::Exception, ProgressReport::Cancelled and std::bad_alloc.
std::error_code SaveFromFile(AuditedWrite& write, const std::wstring& path,
                             platform::InputFile& source, const std::wstring& action,
                             ProgressReport& report);

}  // namespace Norvak::entries
