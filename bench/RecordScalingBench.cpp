// The cost of the everyday operations must not grow with the number of
// published versions already in a record file: Save, Publish, Load and
// LoadEntry of 64 KiB content at 10 and at 2,000 published versions.
// History reads every version, so it grows with them; it is set against
// plain SQLite doing the same work on an unencrypted copy of the file:
// every row's content read and hashed with SHA-256. Every Publish adds a
// version, so each one starts from a fresh copy of a file that holds exactly
// that many (the copy is not timed).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <norvak/AuditLog.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>
#include <stdlib.h>
#include <unistd.h>

#include <SQLiteCpp/Statement.h>
#include <cryptopp/sha.h>
#include <array>
#include <filesystem>
#include <map>
#include <memory>

#include "core/Timestamp.h"
#include "platform/Text.h"
#include "storage/Database.h"

namespace {

namespace fs = std::filesystem;

const std::vector<unsigned char> kContent(64 * 1024, 0x5A);

// A folder with a record file holding `versions` published versions, built
// once per size with a copy to start again from, and removed at exit.
class VersionedRecord {
  public:
    explicit VersionedRecord(int versions) {
        std::string pattern = (fs::temp_directory_path() / "norvak-bench-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
        Norvak::Initialize(L"hij", Norvak::platform::FromUtf8((folder_ / "audit.log").string()));
        record_.Create(Norvak::platform::FromUtf8((folder_ / "record.nvk").string()), true);
        record_.Save(kContent);
        AddPublishedVersions(versions);
        fs::copy_file(folder_ / "record.nvk", folder_ / "start.nvk");
        fs::copy_file(folder_ / "record.nvk", folder_ / "plain.nvk");
        SQLite::Database plain = Norvak::storage::OpenDatabase(
            Norvak::platform::FromUtf8((folder_ / "plain.nvk").string()), Norvak::GetKey());
        Norvak::storage::Rekey(plain, L"");
        // Nothing built here is left for the timed syncs to write out.
        ::sync();
    }
    ~VersionedRecord() { fs::remove_all(folder_); }

    Norvak::Record& record() { return record_; }
    fs::path plainCopy() const { return folder_ / "plain.nvk"; }

    // Puts the record file back to exactly its published versions, synced,
    // so that the operation timed next does not pay for writing the copy.
    void Restart() {
        fs::copy_file(folder_ / "start.nvk", folder_ / "record.nvk",
                      fs::copy_options::overwrite_existing);
        const int fd = ::open((folder_ / "record.nvk").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::fdatasync(fd);
            ::close(fd);
        }
    }

  private:
    // Inserts the published versions in one transaction, signed as the
    // library signs them, so building a large file takes seconds.
    void AddPublishedVersions(int versions) {
        SQLite::Database database = Norvak::storage::OpenDatabase(record_.Path, Norvak::GetKey());
        SQLite::Statement insert(database,
                                 "INSERT INTO Entry (Content, ContentDigitalSignature, Published, "
                                 "Created, Modified, Name, Action, OtherDigitalSignature) "
                                 "VALUES (?, ?, 1, ?, ?, 'bench', 'Published', ?)");
        std::array<unsigned char, 32> contentDigest;
        std::array<unsigned char, 32> entryDigest;
        const std::wstring now = Norvak::TimestampAt<1030>();
        Norvak::DigestBuffer(contentDigest.data(), kContent.data(), kContent.size());
        Norvak::DigestEntry(entryDigest.data(), 1, now, now, L"bench", L"Published");
        const std::string nowText = Norvak::platform::ToUtf8(now);
        database.exec("BEGIN");
        for (int i = 0; i < versions; ++i) {
            insert.bind(1, kContent.data(), static_cast<int>(kContent.size()));
            insert.bind(2, contentDigest.data(), 32);
            insert.bind(3, nowText);
            insert.bind(4, nowText);
            insert.bind(5, entryDigest.data(), 32);
            insert.exec();
            insert.reset();
        }
        // The working copy goes last, as after a publication.
        database.exec("UPDATE Entry SET id=(SELECT max(id)+1 FROM Entry) WHERE Published=0");
        database.exec("COMMIT");
    }

    fs::path folder_;
    Norvak::Record record_;
};

VersionedRecord& FileWith(int versions) {
    static std::map<int, std::unique_ptr<VersionedRecord>> records;
    auto& slot = records[versions];
    if (!slot) {
        slot = std::make_unique<VersionedRecord>(versions);
    }
    return *slot;
}

Norvak::Record& RecordWith(int versions) {
    return FileWith(versions).record();
}

void BM_Save(benchmark::State& state) {
    Norvak::Record& record = RecordWith(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        record.Save(kContent);
    }
}

void BM_Publish(benchmark::State& state) {
    VersionedRecord& file = FileWith(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        file.Restart();
        state.ResumeTiming();
        file.record().Publish();
    }
}

void BM_LoadUnpublished(benchmark::State& state) {
    Norvak::Record& record = RecordWith(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(record.Load(false));
    }
}

void BM_LoadEntryMiddle(benchmark::State& state) {
    const int versions = static_cast<int>(state.range(0));
    Norvak::Record& record = RecordWith(versions);
    for (auto _ : state) {
        benchmark::DoNotOptimize(record.LoadEntry(versions / 2));
    }
}

void BM_History(benchmark::State& state) {
    Norvak::Record& record = RecordWith(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(record.History());
    }
}

// The floor of History: plain SQLite reading and hashing every content of
// an unencrypted copy.
void BM_HistoryPlainSqliteFloor(benchmark::State& state) {
    const fs::path plain = FileWith(static_cast<int>(state.range(0))).plainCopy();
    for (auto _ : state) {
        SQLite::Database database(plain.string(), SQLite::OPEN_READONLY);
        SQLite::Statement query(database, "SELECT Content FROM Entry ORDER BY id");
        std::array<unsigned char, 32> digest;
        while (query.executeStep()) {
            const SQLite::Column content = query.getColumn(0);
            CryptoPP::SHA256().CalculateDigest(digest.data(),
                                               static_cast<const unsigned char*>(content.getBlob()),
                                               static_cast<std::size_t>(content.getBytes()));
            benchmark::DoNotOptimize(digest);
        }
    }
}

BENCHMARK(BM_Save)->Arg(10)->Arg(2000)->Unit(benchmark::kMillisecond);
// A fixed count: each iteration first copies the file back.
BENCHMARK(BM_Publish)->Arg(10)->Arg(2000)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadUnpublished)->Arg(10)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadEntryMiddle)->Arg(10)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_History)->Arg(10)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryPlainSqliteFloor)->Arg(10)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
