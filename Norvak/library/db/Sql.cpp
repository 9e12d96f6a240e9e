/*
 * Moves values between the library and SQLite. Wide text is stored and read as UTF-8, and blobs
 * are bound without copying and read back as byte vectors. A stored digest is compared against a
 * computed one.
 */
#include "db/Sql.h"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <climits>
#include <cstring>

#include "platform/Text.h"

namespace Norvak::sql {

void BindText(SQLite::Statement& statement, int index, const std::wstring& text) {
    statement.bind(index, platform::ToUtf8(text));
}

void BindBlob(SQLite::Statement& statement, int index, const unsigned char* data,
              std::size_t size) {
    static const unsigned char kNothing = 0;
    // SQLite takes a blob size as an int, so anything past INT_MAX fails as SQLITE_TOOBIG before
    // binding.
    if (size > static_cast<std::size_t>(INT_MAX)) {
        throw SQLite::Exception("blob too large to store", SQLITE_TOOBIG);
    }
    // SQLite stores NULL for a null pointer; empty content must stay a blob.
    statement.bindNoCopy(index, size == 0 ? &kNothing : data, static_cast<int>(size));
}

std::wstring Text(const SQLite::Column& column) {
    return platform::FromUtf8(std::string_view(column.getText(), column.getBytes()));
}

std::vector<unsigned char> Bytes(const SQLite::Column& column) {
    const auto* data = static_cast<const unsigned char*>(column.getBlob());
    int size = column.getBytes();
    return data == nullptr ? std::vector<unsigned char>()
                           : std::vector<unsigned char>(data, data + size);
}

bool DigestMatches(const unsigned char* computed, const SQLite::Column& stored) {
    const void* bytes = stored.getBlob();
    // Only the first kDigestSize bytes are compared, so a longer stored value matches when its
    // prefix does.
    return bytes != nullptr && stored.getBytes() >= static_cast<int>(kDigestSize) &&
           std::memcmp(computed, bytes, kDigestSize) == 0;
}

}  // namespace Norvak::sql
