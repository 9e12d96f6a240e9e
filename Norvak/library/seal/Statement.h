#pragma once

#include <SQLiteCpp/Statement.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "identity/encoding/Wire.h"

// What a seal signs: the statement, in the SSH wire encoding (every field
// length-prefixed, so no two statements share their bytes), and the running
// digest over the published versions it binds.
namespace Norvak::seals {

using Sha256 = std::array<unsigned char, 32>;

// The first field of every statement: what it is, and the version of its
// layout.
inline constexpr std::string_view kStatementMagic = "norvak-seal-v1";

// One value as the entry table stores it: its SQLite type (1 integer, 2
// float, 3 text, 4 blob, 5 null) and its bytes (a number as SQLite's text of
// it). Two values that differ in type or bytes never encode alike.
struct StoredValue {
    std::uint8_t type = 5;
    std::string bytes;
    friend bool operator==(const StoredValue&, const StoredValue&) = default;
};

// A published version as its row stores it: what a seal binds of it.
struct VersionRow {
    std::int64_t id = 0;
    StoredValue contentDigest;
    StoredValue fieldDigest;
    StoredValue published;
    StoredValue created;
    StoredValue modified;
    StoredValue name;
    StoredValue action;
    friend bool operator==(const VersionRow&, const VersionRow&) = default;
};

// The query whose rows ReadVersion reads, to be followed by a WHERE or
// ORDER BY. It reads no content.
inline constexpr const char* kVersionColumns =
    "SELECT id, ContentDigitalSignature, OtherDigitalSignature, Published, Created, Modified, "
    "Name, Action FROM Entry";

// The version the query (kVersionColumns) stands on. Throws
// SQLite::Exception.
VersionRow ReadVersion(const SQLite::Statement& row);

// The running digest after `version`, from the one before it (32 zero bytes
// before the first): SHA-256 of the previous value and the version, in the
// wire encoding. Throws std::bad_alloc.
Sha256 NextHistory(const Sha256& previous, const VersionRow& version);

// A seal's statement.
struct Statement {
    std::string recordId;  // the record file's 16 random bytes
    VersionRow version;
    Sha256 history{};  // the running digest after `version`
    std::string meaning;
    std::string reason;
    std::string principal;
    std::string fingerprint;  // "SHA256:..."
    std::string time;         // UTC, "%Y-%m-%d %H:%M:%S"
    Sha256 previous{};        // SealDigest of the seal before, or 32 zero bytes
};

// The bytes signed. Throws std::bad_alloc.
std::string Encode(const Statement& statement);

// The statement `bytes` hold. Throws identity::Error (kMalformed) when they
// are not exactly one statement of this layout.
Statement Decode(std::string_view bytes);

// The digest the next seal names: SHA-256 of the statement and the
// signature, each length-prefixed.
Sha256 SealDigest(std::string_view statement, std::string_view signature);

}  // namespace Norvak::seals
