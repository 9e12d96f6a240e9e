#pragma once

#include <string>
#include <system_error>

#include "audit/AuditedWrite.h"
#include "content/ProgressReport.h"
#include "db/Steps.h"
#include "platform/files/InputFile.h"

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
// could not be read whole (a read failed, or platform::ChangedWhileRead()
// when it changed while it was read: InputFile::CheckUnchanged), and then
// nothing is written. Throws Norvak::Exception as SaveContent does,
// SQLite::Exception, ProgressReport::Cancelled and std::bad_alloc.
std::error_code SaveFromFile(AuditedWrite& write, const std::wstring& path,
                             platform::InputFile& source, const std::wstring& action,
                             ProgressReport& report);

// Throws step `Code`'s failure for `error`, why the input at `path` could
// not be read whole: an input that changed while it was read has that for
// its cause (Finding()), with `error` as its reason; any other reason is
// the system's.
template <int Code>
[[noreturn]] void FailReadingAt(std::error_code error, const std::wstring& path) {
    if (error == platform::ChangedWhileRead()) {
        FailAt<Code>(error, L"the input " + path +
                                L" changed while it was read (its size, modification or change "
                                L"time, or the file at its path, is not what it was when reading "
                                L"began), so nothing was stored");
    }
    FailAt<Code>(error);
}

}  // namespace Norvak::entries
