#pragma once

#include <SQLiteCpp/Database.h>

namespace Norvak {

// One write transaction on an open connection. BEGIN IMMEDIATE takes the
// write lock of every database of the connection at once, waiting on the
// busy timeout, so writers in other threads and processes take turns for a
// whole operation. A transaction that is not committed is rolled back when
// this goes out of scope, failures included.
class WriteTransaction {
  public:
    // Throws SQLite::Exception when the transaction cannot begin.
    explicit WriteTransaction(SQLite::Database& database);
    ~WriteTransaction();
    WriteTransaction(WriteTransaction&& other) noexcept;
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    WriteTransaction& operator=(WriteTransaction&&) = delete;

    // Throws SQLite::Exception; the transaction is then rolled back.
    void Commit();

  private:
    SQLite::Database* database_;
};

}  // namespace Norvak
