/*
 * Reads the Content of one Entry row without a query holding all of it. The constructor sorts the
 * column by type: NULL only sets isNull_, blob or text opens a read-only blob handle whose length
 * becomes size_, and any other type is read whole into small_. DigestAndCopy then hashes with
 * SHA-256 either small_ or the blob in pieces, and copies the bytes into out when one is given.
 */
#include "ContentStream.h"

#include <SQLiteCpp/Statement.h>
#include <cryptopp/sha.h>
#include <sqlite3.h>

#include <algorithm>

#include "Sql.h"

namespace Norvak {
namespace {

// One piece is 1 << 20 = 1,048,576 bytes.
constexpr std::size_t kPiece = 1 << 20;

}  // namespace

ContentStream::ContentStream(SQLite::Database& database, std::int64_t id) : database_(database) {
    SQLite::Statement kind(database, "SELECT typeof(Content) FROM Entry WHERE id=?");
    kind.bind(1, static_cast<std::int64_t>(id));
    if (!kind.executeStep()) {
        throw SQLite::Exception("no entry with that id", SQLITE_NOTFOUND);
    }
    const std::string type = kind.getColumn(0).getString();
    if (type == "null") {
        isNull_ = true;
        return;
    }
    if (type == "blob" || type == "text") {
        int rc = sqlite3_blob_open(database.getHandle(), "main", "Entry", "Content", id, 0, &blob_);
        if (rc != SQLITE_OK) {
            throw SQLite::Exception(database.getHandle(), rc);
        }
        size_ = static_cast<std::size_t>(sqlite3_blob_bytes(blob_));
        return;
    }
    SQLite::Statement value(database, "SELECT Content FROM Entry WHERE id=?");
    value.bind(1, static_cast<std::int64_t>(id));
    value.executeStep();
    small_ = sql::Bytes(value.getColumn(0));
    size_ = small_.size();
}

ContentStream::~ContentStream() {
    sqlite3_blob_close(blob_);
}

Digest ContentStream::DigestAndCopy(unsigned char* out) {
    CryptoPP::SHA256 hash;
    Digest digest;
    if (blob_ == nullptr) {
        hash.Update(small_.data(), small_.size());
        if (out != nullptr) {
            std::copy(small_.begin(), small_.end(), out);
        }
        hash.Final(digest.data());
        return digest;
    }
    // The buffer is made only when nothing is copied; otherwise each piece is read straight into
    // out, which must hold size_ bytes. For size_ 2,621,440 the reads are 1,048,576, 1,048,576 and
    // 524,288 bytes at offsets 0, 1,048,576 and 2,097,152.
    std::vector<unsigned char> piece(out == nullptr ? std::min(size_, kPiece) : 0);
    for (std::size_t done = 0; done < size_;) {
        const std::size_t amount = std::min(kPiece, size_ - done);
        unsigned char* target = out != nullptr ? out + done : piece.data();
        int rc = sqlite3_blob_read(blob_, target, static_cast<int>(amount), static_cast<int>(done));
        if (rc != SQLITE_OK) {
            throw SQLite::Exception(database_.getHandle(), rc);
        }
        hash.Update(target, amount);
        done += amount;
    }
    hash.Final(digest.data());
    return digest;
}

}  // namespace Norvak
