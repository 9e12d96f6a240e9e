#include "record/EntryReads.h"

#include <cstdint>

#include "content/ContentStream.h"
#include "db/Sql.h"

namespace Norvak::entries {

EntryInfo Checked(SQLite::Database& database, const SQLite::Statement& row,
                  const ContentStream::PieceSink& each) {
    EntryInfo entry;
    entry.id = row.getColumn("id").getInt64();
    // The field digest covers Published as a 32-bit number, as stored. A
    // value of another type or beyond 32 bits was never signed, though it
    // may convert to one that was: the field check fails for it.
    const SQLite::Column stored = row.getColumn("Published");
    const std::int64_t wide = stored.getInt64();
    const bool signable = stored.isInteger() && wide >= INT32_MIN && wide <= INT32_MAX;
    const std::int32_t published = stored.getInt();
    entry.published = published != 0;
    entry.created = sql::Text(row.getColumn("Created"));
    entry.modified = sql::Text(row.getColumn("Modified"));
    entry.user = sql::Text(row.getColumn("Name"));
    entry.action = sql::Text(row.getColumn("Action"));
    entry.storedContentDigest = sql::Bytes(row.getColumn("ContentDigitalSignature"));
    entry.storedFieldDigest = sql::Bytes(row.getColumn("OtherDigitalSignature"));

    ContentStream content(database, entry.id);
    entry.contentMatches = true;
    if (!content.isNull()) {
        entry.contentSize = content.size();
        entry.contentSha256 = content.DigestOfContent(each);
        entry.contentMatches = sql::DigestMatches(entry.contentSha256->data(),
                                                  row.getColumn("ContentDigitalSignature"));
    }
    Digest fields;
    DigestEntry(fields.data(), published, entry.created, entry.modified, entry.user, entry.action);
    entry.fieldsMatch =
        signable && sql::DigestMatches(fields.data(), row.getColumn("OtherDigitalSignature"));
    return entry;
}

std::vector<EntryInfo> ReadAll(SQLite::Database& database, const ContentStream::PieceSink& each) {
    SQLite::Statement query(database, std::string(kCheckedColumns) + " ORDER BY id");
    std::vector<EntryInfo> entries;
    while (query.executeStep()) {
        entries.push_back(Checked(database, query, each));
    }
    return entries;
}

std::uint64_t ContentBytes(SQLite::Database& database) {
    // length() of a blob and typeof() read the row's header only, never the
    // content's pages. Any other value is read as ContentStream reads it:
    // text as its bytes, a number as its text.
    return static_cast<std::uint64_t>(
        database
            .execAndGet("SELECT sum(CASE typeof(Content) WHEN 'blob' THEN length(Content) "
                        "WHEN 'null' THEN 0 ELSE length(CAST(Content AS BLOB)) END) FROM Entry")
            .getInt64());
}

}  // namespace Norvak::entries
