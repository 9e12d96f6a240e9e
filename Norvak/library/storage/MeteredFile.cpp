/*
 * Ties a meter to one database file while a MeteredFile lives: the constructor hands MeterFile its
 * own meter_, and the destructor hands it nullptr. LiveBytes sizes what a live-page copy reads.
 */
#include "storage/MeteredFile.h"

#include <utility>

namespace Norvak::storage {

MeteredFile::MeteredFile(SQLite::Database& database, const char* schema, Metered what,
                         FileMeter meter)
    : database_(database), schema_(schema), what_(what), meter_(std::move(meter)) {
    if (!MeterFile(database_.getHandle(), schema_, what_, &meter_)) {
        throw SQLite::Exception("this file's reads and writes cannot be counted", SQLITE_MISUSE);
    }
}

MeteredFile::~MeteredFile() {
    MeterFile(database_.getHandle(), schema_, what_, nullptr);
}

std::uint64_t LiveBytes(SQLite::Database& database) {
    // Free pages hold nothing live. For example, 100 pages with 10 free at 4096 bytes each gives
    // 90 × 4096 = 368640.
    const auto pages = database.execAndGet("PRAGMA main.page_count").getInt64() -
                       database.execAndGet("PRAGMA main.freelist_count").getInt64();
    return static_cast<std::uint64_t>(pages) *
           static_cast<std::uint64_t>(database.execAndGet("PRAGMA main.page_size").getInt64());
}

}  // namespace Norvak::storage
