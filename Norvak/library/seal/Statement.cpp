/*
 * Encodes, decodes and hashes seal statements in the identity layer's wire format. A version row
 * is written as its id followed by seven stored values, each a type byte and a length-prefixed
 * string. All of them follow the one order ValuesOf gives. That same order drives reading a row
 * from SQL, writing it and reading it back, so changing ValuesOf changes all three together.
 * NextHistory and SealDigest hash wire-encoded bytes with SHA-256, and Decode rejects anything
 * that is not exactly one statement behind the expected magic.
 */
#include "seal/Statement.h"

#include <SQLiteCpp/Column.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <array>

#include "identity/Error.h"

namespace Norvak::seals {
namespace {

using identity::ByteView;
using identity::WireReader;
using identity::WireWriter;

// The stored values of `version` in the order they are encoded and read.
template <typename Row>
auto ValuesOf(Row& version) {
    // Works on both const rows (for writing) and mutable rows (for reading), giving matching
    // pointers in both cases.
    return std::array{&version.contentDigest, &version.fieldDigest, &version.published,
                      &version.created,       &version.modified,    &version.name,
                      &version.action};
}

StoredValue StoredAt(const SQLite::Statement& row, int index) {
    const SQLite::Column column = row.getColumn(index);
    // The SQLite type is kept beside the text, so an integer 5 and the text "5" stay distinct.
    return {static_cast<std::uint8_t>(column.getType()), column.getString()};
}

void Append(WireWriter& writer, const StoredValue& value) {
    writer.Byte(value.type).String(value.bytes);
}

StoredValue ReadValue(WireReader& reader) {
    StoredValue value;
    value.type = reader.Byte();
    value.bytes = std::string(reader.Text());
    return value;
}

void Append(WireWriter& writer, const VersionRow& version) {
    // The id goes through uint64 and back, so negative ids round-trip unchanged.
    writer.Uint64(static_cast<std::uint64_t>(version.id));
    for (const StoredValue* value : ValuesOf(version)) {
        Append(writer, *value);
    }
}

VersionRow ReadVersionFrom(WireReader& reader) {
    VersionRow version;
    version.id = static_cast<std::int64_t>(reader.Uint64());
    for (StoredValue* value : ValuesOf(version)) {
        *value = ReadValue(reader);
    }
    return version;
}

Sha256 ReadDigest(WireReader& reader) {
    const ByteView bytes = reader.String();
    Sha256 digest{};
    // A digest field of any length other than 32 makes the whole statement Malformed.
    if (bytes.size() != digest.size()) {
        throw identity::Error(identity::Failure::kMalformed,
                              "a digest of the seal statement is not 32 bytes");
    }
    std::copy(bytes.begin(), bytes.end(), digest.begin());
    return digest;
}

Sha256 DigestOf(const identity::Bytes& bytes) {
    Sha256 digest{};
    CryptoPP::SHA256().CalculateDigest(digest.data(), bytes.data(), bytes.size());
    return digest;
}

}  // namespace

VersionRow ReadVersion(const SQLite::Statement& row) {
    VersionRow version;
    version.id = row.getColumn(0).getInt64();
    // The columns of kVersionColumns after the id, in the order of ValuesOf.
    int index = 1;
    for (StoredValue* value : ValuesOf(version)) {
        *value = StoredAt(row, index++);
    }
    return version;
}

Sha256 NextHistory(const Sha256& previous, const VersionRow& version) {
    WireWriter writer;
    // The previous digest is length-prefixed first, so the chain and the row cannot run together.
    writer.String(ByteView(previous));
    Append(writer, version);
    return DigestOf(writer.bytes());
}

std::string Encode(const Statement& statement) {
    WireWriter writer;
    // The magic comes first so that Decode can reject another layout before reading any other
    // field.
    writer.String(kStatementMagic).String(statement.recordId);
    Append(writer, statement.version);
    writer.String(ByteView(statement.history))
        .String(statement.meaning)
        .String(statement.reason)
        .String(statement.principal)
        .String(statement.fingerprint)
        .String(statement.time)
        .String(ByteView(statement.previous));
    const identity::Bytes& bytes = writer.bytes();
    return {bytes.begin(), bytes.end()};
}

Statement Decode(std::string_view bytes) {
    WireReader reader(identity::ViewOf(bytes), "seal statement");
    if (reader.Text() != kStatementMagic) {
        throw identity::Error(identity::Failure::kMalformed,
                              "the statement is not a seal statement of this layout");
    }
    Statement statement;
    statement.recordId = std::string(reader.Text());
    statement.version = ReadVersionFrom(reader);
    statement.history = ReadDigest(reader);
    // This order must match Encode's: meaning, reason, principal, fingerprint, then time.
    for (std::string* text : {&statement.meaning, &statement.reason, &statement.principal,
                              &statement.fingerprint, &statement.time}) {
        *text = std::string(reader.Text());
    }
    statement.previous = ReadDigest(reader);
    // Trailing bytes are refused, so a statement decodes from exactly one encoding.
    reader.ExpectEnd();
    return statement;
}

Sha256 SealDigest(std::string_view statement, std::string_view signature) {
    WireWriter writer;
    // Length prefixes mark where the statement ends and the signature begins, so shifting bytes
    // between the two changes the digest.
    writer.String(statement).String(signature);
    return DigestOf(writer.bytes());
}

}  // namespace Norvak::seals
