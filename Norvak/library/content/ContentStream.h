#pragma once

#include <SQLiteCpp/Database.h>
#include <norvak/Keys.h>
#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Norvak {

using Digest = std::array<unsigned char, kDigestSize>;

// The Content of one entry, read in bounded pieces through SQLite's
// incremental blob I/O, so that SQLite never holds the whole value at once.
// Throws SQLite::Exception when the row or its content cannot be read.
class ContentStream {
  public:
    ContentStream(SQLite::Database& database, std::int64_t id);
    ~ContentStream();
    ContentStream(const ContentStream&) = delete;
    ContentStream& operator=(const ContentStream&) = delete;

    // True when the entry's Content is NULL (never saved).
    bool isNull() const { return isNull_; }
    std::size_t size() const { return size_; }

    // Handed each piece of the content as it is read, on the calling thread,
    // while the piece is hashed: its bytes stay put until it returns.
    using PieceSink = std::function<void(const unsigned char* piece, std::size_t size)>;

    // SHA-256 of the content, each piece handed to `each` when given.
    Digest DigestOfContent(const PieceSink& each = {});

    // SHA-256 of the content, which is copied to `out` (made empty first)
    // as it goes.
    Digest DigestAndCopy(std::vector<unsigned char>& out);

  private:
    // Reads the content piece by piece, handing each piece to `digest` and
    // to `each`: into `out` when given (its capacity already the content's
    // size), otherwise into two buffers that take turns.
    Digest DigestPieces(std::vector<unsigned char>* out, const PieceSink& each);
    void Read(unsigned char* out, std::size_t amount, std::size_t offset);

    SQLite::Database& database_;
    sqlite3_blob* blob_ = nullptr;
    // A value of another storage class (a number written behind the
    // library's back) is small; it is held here in its text form.
    std::vector<unsigned char> small_;
    std::size_t size_ = 0;
    bool isNull_ = false;
};

}  // namespace Norvak
