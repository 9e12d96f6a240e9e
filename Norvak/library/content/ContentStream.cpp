/*
 * Gives the Content of one Entry row as bytes with their digest, optionally copied out or handed
 * piece by piece to a sink. The constructor picks the path by SQLite type: NULL sets isNull_, blob
 * and text open an incremental read handle, and any other value is read whole into small_. Blob
 * content larger than one piece is read in pieces while earlier pieces are hashed.
 */
#include "content/ContentStream.h"

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <algorithm>

#include "content/PipelinedDigest.h"
#include "db/Sql.h"
#include "platform/Memory.h"

namespace Norvak {
namespace {

// 4 << 20 is 4,194,304 bytes, 4 MiB per read.
constexpr std::size_t kPiece = 4 << 20;

Digest DigestOf(const unsigned char* data, std::size_t size) {
    Digest digest;
    DigestBuffer(digest.data(), data, size);
    return digest;
}

}  // namespace

ContentStream::ContentStream(SQLite::Database& database, std::int64_t id) : database_(database) {
    SQLite::Statement kind(database, "SELECT typeof(Content) FROM Entry WHERE id=?");
    kind.bind(1, static_cast<std::int64_t>(id));
    if (!kind.executeStep()) {
        // A missing row fails with SQLITE_NOTFOUND rather than reading as NULL Content.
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
    // An integer or real has no blob to open, so it is read whole through sql::Bytes.
    SQLite::Statement value(database, "SELECT Content FROM Entry WHERE id=?");
    value.bind(1, static_cast<std::int64_t>(id));
    value.executeStep();
    small_ = sql::Bytes(value.getColumn(0));
    size_ = small_.size();
}

ContentStream::~ContentStream() {
    // sqlite3_blob_close on a null handle is a no-op in SQLite.
    sqlite3_blob_close(blob_);
}

Digest ContentStream::DigestOfContent(const PieceSink& each) {
    if (blob_ == nullptr) {
        if (each) {
            each(small_.data(), small_.size());
        }
        return DigestOf(small_.data(), small_.size());
    }
    return DigestPieces(nullptr, each);
}

Digest ContentStream::DigestAndCopy(std::vector<unsigned char>& out) {
    out.clear();
    if (blob_ == nullptr) {
        out = small_;
        return DigestOf(out.data(), out.size());
    }
    platform::ReserveLarge(out, size_);
    return DigestPieces(&out, {});
}

Digest ContentStream::DigestPieces(std::vector<unsigned char>* out, const PieceSink& each) {
    // A piece is hashed while the next one is read. The result grows a
    // piece at a time (within its reserved capacity, so earlier pieces stay
    // put): hashing starts at once instead of after the whole result has
    // been laid out.
    std::vector<unsigned char> pieces(out == nullptr ? std::min(size_, 2 * kPiece) : 0);
    if (size_ <= kPiece) {  // one piece: nothing to overlap
        unsigned char* target = pieces.data();
        if (out != nullptr) {
            out->resize(size_);
            target = out->data();
        }
        Read(target, size_, 0);
        if (each) {
            each(target, size_);
        }
        return DigestOf(target, size_);
    }
    PipelinedDigest digest;
    // turn alternates the half: 10 MiB are read as 4, 4 and 2 MiB into halves 0, 1, 0, so a read
    // never lands in the half just handed to digest.Add.
    for (std::size_t done = 0, turn = 0; done < size_; turn ^= 1) {
        const std::size_t amount = std::min(kPiece, size_ - done);
        unsigned char* target;
        if (out != nullptr) {
            out->resize(done + amount);
            target = out->data() + done;
        } else {
            target = pieces.data() + turn * kPiece;
        }
        Read(target, amount, done);
        digest.Add(target, amount);
        if (each) {
            each(target, amount);
        }
        done += amount;
    }
    return digest.Finish();
}

void ContentStream::Read(unsigned char* out, std::size_t amount, std::size_t offset) {
    int rc = sqlite3_blob_read(blob_, out, static_cast<int>(amount), static_cast<int>(offset));
    if (rc != SQLITE_OK) {
        throw SQLite::Exception(database_.getHandle(), rc);
    }
}

}  // namespace Norvak
