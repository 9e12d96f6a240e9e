#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstddef>
#include <string>
#include <system_error>

#include "content/ContentStream.h"
#include "content/ProgressReport.h"
#include "db/Sql.h"
#include "db/Steps.h"
#include "platform/files/Files.h"
#include "platform/Text.h"
#include "storage/ReplacementFile.h"

// Content loaded into a file: written beside the file's place as it is read
// and hashed, and moved there only when its digest matches.
namespace Norvak {

// Refuses, with `Refused`, a destination that is a symbolic link (replacing
// it would lose the link, writing through it would write wherever it
// points), the record file at `record` itself, or anything else that is not
// a regular file (a folder, a pipe, a device), with why.
template <int Refused>
void CheckDestination(const std::string& destination, const std::wstring& record) {
    if (platform::IsSymbolicLink(destination) ||
        platform::SameFile(platform::ToUtf8(record), destination)) {
        FailAt<Refused>();
    }
    if (const auto mode = platform::ReplacementMode(destination); !mode) {
        FailAt<Refused>(mode.error());
    }
}

// Writes the content of the entry that `query` (id, ContentDigitalSignature)
// stands on to `destination`, telling `report` of each piece: fails with
// `NoContent` when none was saved, with `Mismatch` (and no file) when its
// digest does not match, with `Destination` when the file cannot be written
// or put in place.
template <int NoContent, int Mismatch, int Destination>
void LoadIntoFile(SQLite::Database& database, const SQLite::Statement& query,
                  const std::string& destination, ProgressReport& report) {
    ContentStream content(database, query.getColumn("id").getInt64());
    if (content.isNull()) {
        FailAt<NoContent>();
    }
    storage::ReplacementFile file(destination);
    if (file.error()) {
        FailAt<Destination>(file.error());
    }
    report.Start(content.size());
    const Digest digest =
        content.DigestOfContent([&](const unsigned char* piece, std::size_t size) {
            if (const std::error_code error = file.Write(piece, size)) {
                FailAt<Destination>(error);
            }
            report.Advance(size);
        });
    if (!sql::DigestMatches(digest.data(), query.getColumn("ContentDigitalSignature"))) {
        FailAt<Mismatch>();
    }
    report.Finish();
    if (const std::error_code error = file.Place()) {
        FailAt<Destination>(error);
    }
}

}  // namespace Norvak
