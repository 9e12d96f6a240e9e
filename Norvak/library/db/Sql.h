#pragma once

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <norvak/Keys.h>

#include <cstddef>
#include <string>
#include <vector>

// Moving the library's values in and out of SQLite: texts as UTF-8, content
// and digests as blobs.
namespace Norvak::sql {

void BindText(SQLite::Statement& statement, int index, const std::wstring& text);

// Binds a blob of `size` bytes (a zero-length blob, not NULL, when size is 0).
void BindBlob(SQLite::Statement& statement, int index, const unsigned char* data, std::size_t size);

// A text column; NULL reads as the empty text.
std::wstring Text(const SQLite::Column& column);

// A blob column's bytes; NULL reads as no bytes.
std::vector<unsigned char> Bytes(const SQLite::Column& column);

// True when the stored digest's first 32 bytes equal `computed`; a stored
// value shorter than 32 bytes (NULL included) never matches.
bool DigestMatches(const unsigned char* computed, const SQLite::Column& stored);

}  // namespace Norvak::sql
