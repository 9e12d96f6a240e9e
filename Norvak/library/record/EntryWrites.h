#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "audit/AuditedWrite.h"

// The changes to a record file's entries that more than one operation makes,
// each inside the caller's transaction together with its audit event.
namespace Norvak::entries {

// Appends a new, empty unpublished entry and logs its event; returns its id.
// Throws Norvak::Exception (step::kBlankEntryPrepare, kBlankEntryInsert also
// when the new id would not fit an `int`, and the audit log's codes).
std::int64_t InsertBlank(AuditedWrite& write, const std::wstring& path);

// Stores `content` in the unpublished entry under `action` and logs its
// event. Content that could not later be published (the row would exceed
// SQLite's limit) is refused before anything is written. Throws
// Norvak::Exception (step::kSaveQuery, kSaveNoWorkingCopy, kSavePrepare,
// kSaveUpdate, and the audit log's codes).
void SaveContent(AuditedWrite& write, const std::wstring& path,
                 std::span<const unsigned char> content, const std::wstring& action);

}  // namespace Norvak::entries
