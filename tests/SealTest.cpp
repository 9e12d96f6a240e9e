/*
 * Tests the library side of seals: sealing published versions, listing them, checking them against
 * trust lists, and opening keys and trust lists. Keys are made once per suite; each test gets its
 * own folder and audit log. Sealed builds a record with three published versions, each sealed by
 * alice. A test then changes it: in SQL with the database key, through export, copy or import, or
 * by swapping trust-list options. It compares the ordered verdicts CheckSeals returns with the
 * expected ones. ssh-keygen also checks a stored statement and signature on its own, apart from
 * the library.
 */
#include <gtest/gtest.h>
#include <norvak/AuditLog.h>
#include <norvak/Exception.h>
#include <norvak/FileSurvey.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>
#include <norvak/Seal.h>

#include <SQLiteCpp/Database.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "storage/Database.h"
#include "support/Records.h"
#include "support/SshTools.h"
#include "support/TestSupport.h"

namespace Norvak {
namespace {

namespace fs = std::filesystem;
using test::ThrownText;
using V = SealVerdict;

// The principal that TrustFile names alice's key under. Sealed passes the same text as a wide
// literal, so the two must match; a different name makes every verdict Untrusted, as the bob trust
// list at the end of the trust-list test shows.
constexpr char kPrincipal[] = "alice@example.com";
// Indexed by version minus one in Sealed, so seal n carries meaning n; three entries for three
// versions.
const wchar_t* const kMeanings[] = {L"authored", L"reviewed", L"approved"};

// SQLite's literal of `bytes` (X'..').
std::string BlobLiteral(const std::string& bytes) {
    // Each byte becomes two lowercase hex digits, for example the bytes 0x01 0xab give X'01ab'.
    std::string text = "X'";
    // Taking each char as unsigned char keeps a byte such as 0xab printing as "ab"; a signed char
    // would reach snprintf sign-extended and print "ff" in the three-byte buffer.
    for (const unsigned char c : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", c);
        text += pair;
    }
    return text + "'";
}

// Copies the bytes into a string so content, digests and statements share one encoder.
std::string BlobLiteral(const std::vector<unsigned char>& bytes) {
    return BlobLiteral(std::string(bytes.begin(), bytes.end()));
}

// Returns the kDigestSize-byte digest DigestBuffer computes. A content change stored with this
// digest still passes Record::Verify, which is what the insider attacks rely on.
std::vector<unsigned char> Sha256Of(const std::vector<unsigned char>& bytes) {
    std::vector<unsigned char> digest(kDigestSize);
    DigestBuffer(digest.data(), bytes.data(), bytes.size());
    return digest;
}

// Keys made by ssh-keygen, shared by every test: alice's, which the trust
// lists name, and mallory's, which they do not.
class SealTest : public ::testing::Test {
  protected:
    // Only the key named "protected" needs a passphrase; only the key-opening test uses it,
    // through a callback. keys_ lives on the heap so it outlasts each test, and TearDownTestSuite
    // frees it.
    static void SetUpTestSuite() {
        keys_ = new test::TempFolder;
        ASSERT_TRUE(test::MakeSshKey(keys_->path() / "alice", "-t ed25519 -N ''"));
        ASSERT_TRUE(test::MakeSshKey(keys_->path() / "mallory", "-t ed25519 -N ''"));
        ASSERT_TRUE(test::MakeSshKey(keys_->path() / "protected", "-t ed25519 -N 'open sesame'"));
    }
    static void TearDownTestSuite() { delete keys_; }

    // Each test's audit log sits in its own folder, so Events() sees only that test's events.
    void SetUp() override { Initialize(L"hij", folder_.File("audit.log")); }

    // Opens with no passphrase callback, so it serves only alice and mallory. The key is reopened
    // on every call; tests compare keys by Fingerprint or PublicKeyLine.
    static SigningKey Key(const char* name) { return SigningKey::Open(keys_->path() / name, {}); }

    std::wstring PathOf(const std::string& name) const { return folder_.File(name); }
    fs::path FileOf(const std::string& name) const { return folder_.path() / name; }

    // An allowed signers file trusting alice's key for kPrincipal, with
    // `options` on its line.
    fs::path TrustFile(const std::string& options = "") const {
        const fs::path file = FileOf("allowed_signers");
        test::WriteText(file, std::string(kPrincipal) + (options.empty() ? "" : " " + options) +
                                  " " + Key("alice").PublicKeyLine() + "\n");
        return file;
    }

    // A record file with three published versions (ids 1 to 3), each sealed
    // by alice with the next of kMeanings, and a working copy.
    Record Sealed(const std::string& name = "record.nvk") {
        // Version v holds 10*v bytes, each equal to v; for example version 2 is twenty bytes of
        // 0x02.
        Record record(PathOf(name), true);
        const SigningKey alice = Key("alice");
        for (int version = 1; version <= 3; ++version) {
            record.Save(
                std::vector<unsigned char>(10 * version, static_cast<unsigned char>(version)));
            record.Publish();
            // Sealing right after each Publish puts seal n on entry n, which the first test checks
            // through entryId.
            record.Seal(version, kMeanings[version - 1], L"reason " + std::to_wstring(version),
                        L"alice@example.com", alice);
        }
        return record;
    }

    // Keeps CheckSeals' order and drops the details, so expected vectors are matched position by
    // position, one per seal. A null trust list gives NotChecked, as the first test shows.
    static std::vector<V> Verdicts(const Record& record, const TrustList* trust) {
        std::vector<V> verdicts;
        for (const SealCheck& check : record.CheckSeals(trust)) {
            verdicts.push_back(check.verdict);
        }
        return verdicts;
    }

    // Writes straight into the file with the database key, bypassing Record, as an insider could.
    static void Sql(const Record& record, const std::string& sql) {
        test::Execute(record.Path, GetKey(), sql);
    }

    std::vector<test::StoredEvent> Events() const {
        return test::ReadEvents(folder_.File("audit.log"));
    }

    // The names of the tables and indexes of the record file.
    static std::set<std::string> SchemaNames(const std::wstring& path) {
        // Lists every name in sqlite_master, indexes and sqlite_sequence included. Tests use it to
        // show that no Seal table appears after a refused seal or a plain import.
        SQLite::Database database = storage::OpenDatabase(path, GetKey());
        SQLite::Statement names(database, "SELECT name FROM sqlite_master");
        std::set<std::string> found;
        while (names.executeStep()) {
            found.insert(names.getColumn(0).getString());
        }
        return found;
    }

    static test::TempFolder* keys_;
    test::TempFolder folder_;
};

test::TempFolder* SealTest::keys_ = nullptr;

TEST_F(SealTest, SealsPublishedVersionsAndChecksThem) {
    const Record record = Sealed();
    const std::vector<SealInfo> seals = record.Seals();
    ASSERT_EQ(seals.size(), 3u);
    for (std::size_t i = 0; i < seals.size(); ++i) {
        EXPECT_EQ(seals[i].id, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(seals[i].entryId, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(seals[i].meaning, kMeanings[i]);
        EXPECT_EQ(seals[i].reason, L"reason " + std::to_wstring(i + 1));
        EXPECT_EQ(seals[i].principal, L"alice@example.com");
        EXPECT_EQ(seals[i].fingerprint, Key("alice").Fingerprint());
        // 19 is the length of a "YYYY-MM-DD HH:MM:SS" stamp, such as the "2020-01-01 00:00:00"
        // used below.
        EXPECT_EQ(seals[i].time.size(), 19u);
        EXPECT_EQ(seals[i].signature.rfind("-----BEGIN SSH SIGNATURE-----", 0), 0u);
    }
    EXPECT_EQ(Verdicts(record, nullptr), std::vector<V>(3, V::NotChecked));
    const TrustList trust = TrustList::Open(TrustFile());
    EXPECT_EQ(Verdicts(record, &trust), std::vector<V>(3, V::Valid));
    // The last event is the third seal's; its text names the record's path and the principal.
    EXPECT_EQ(Events().back().detail,
              L"Sealed version 3 of: " + record.Path + L" as approved by alice@example.com");
    EXPECT_EQ(SurveyFile(record.Path).seals, 3u);
    EXPECT_EQ(record.Verify(), 0);

    // Id 0 seals the newest published version; a version may have many seals.
    Record again = record;
    // Seal returns the new seal's id, 4. Id 0 picks version 3, the newest published one, which
    // already carries a seal.
    EXPECT_EQ(again.Seal(0, L"responsible", L"release", L"alice@example.com", Key("alice")), 4);
    EXPECT_EQ(again.Seals().back().entryId, 3);
    EXPECT_EQ(Verdicts(again, &trust), std::vector<V>(4, V::Valid));
}

TEST_F(SealTest, RefusesWhatCannotBeSealedAndChangesNothing) {
    Record record(PathOf("record.nvk"), true);
    record.Save({1, 2, 3});
    record.Publish();  // version 1; the working copy is 2
    // Bytes and event count are taken before the refusals, so the checks below can show that no
    // refusal wrote or logged anything.
    const auto bytes = test::ReadBytes(FileOf("record.nvk"));
    const std::size_t events = Events().size();
    struct Case {
        const char* name;
        std::int64_t id;
        std::wstring meaning, reason, principal;
        const char* code;
    };
    // 1905 covers meaning, reason and principal text that is refused; 1915 covers a version that
    // cannot be sealed, whether missing (7) or the working copy (2).
    const Case cases[] = {
        {"no meaning", 1, L"", L"why", L"alice", "NorvakProxy:1905"},
        {"a meaning of two words", 1, L"approved by", L"why", L"alice", "NorvakProxy:1905"},
        {"a meaning too long", 1, std::wstring(33, L'a'), L"why", L"alice", "NorvakProxy:1905"},
        {"a meaning not in ASCII", 1, L"gepr\u00fcft", L"why", L"alice", "NorvakProxy:1905"},
        {"no reason", 1, L"approved", L"", L"alice", "NorvakProxy:1905"},
        {"a reason of two lines", 1, L"approved", L"why\nnot", L"alice", "NorvakProxy:1905"},
        {"no principal", 1, L"approved", L"why", L"", "NorvakProxy:1905"},
        {"a principal with a blank", 1, L"approved", L"why", L"alice smith", "NorvakProxy:1905"},
        {"no such version", 7, L"approved", L"why", L"alice", "NorvakProxy:1915"},
        {"the working copy", 2, L"approved", L"why", L"alice", "NorvakProxy:1915"},
    };
    const SigningKey alice = Key("alice");
    for (const Case& c : cases) {
        EXPECT_EQ(ThrownText([&] { record.Seal(c.id, c.meaning, c.reason, c.principal, alice); }),
                  c.code)
            << c.name;
    }
    EXPECT_EQ(test::ReadBytes(FileOf("record.nvk")), bytes);
    EXPECT_EQ(Events().size(), events);
    // A refused first seal does not even create the Seal table.
    EXPECT_EQ(SchemaNames(record.Path).count("Seal"), 0u);

    // A record file with no published version has nothing to seal.
    Record blank(PathOf("blank.nvk"), true);
    // A file with nothing published gets the same 1915 as a missing version, even for id 0.
    EXPECT_EQ(ThrownText([&] { blank.Seal(0, L"approved", L"why", L"alice", alice); }),
              "NorvakProxy:1915");
}

TEST_F(SealTest, OpensKeysAndRefusesThoseAndTrustListsThatCannotBeRead) {
    const fs::path protectedKey = keys_->path() / "protected";
    int asked = 0;
    // The callback is counted to show the passphrase is asked exactly once.
    const SigningKey opened = SigningKey::Open(protectedKey, [&] {
        ++asked;
        return std::string("open sesame");
    });
    EXPECT_EQ(asked, 1);
    // PublicKeyLine has no comment field; the .pub file ends with " protected@example" and a
    // newline.
    EXPECT_EQ(opened.PublicKeyLine() + " protected@example\n",
              test::ReadText(protectedKey.string() + ".pub"));

    // A copy of alice's private key made readable by its group; Open refuses it with 2100, like a
    // wrong passphrase or a missing file.
    test::WriteText(FileOf("open-key"), test::ReadText(keys_->path() / "alice"));
    fs::permissions(FileOf("open-key"), fs::perms::owner_read | fs::perms::group_read);
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] { SigningKey::Open(protectedKey, [] { return std::string("wrong"); }); },
         "NorvakProxy:2100"},
        {[&] { SigningKey::Open(FileOf("missing"), {}); }, "NorvakProxy:2100"},
        {[&] { SigningKey::Open(FileOf("open-key"), {}); }, "NorvakProxy:2100"},
        {[&] { SigningKey::Open(FileOf("missing.pub"), {}); }, "NorvakProxy:2100"},
        {[&] { TrustList::Open(FileOf("missing")); }, "NorvakProxy:2110"},
    };
    for (const auto& [open, code] : cases) {
        EXPECT_EQ(ThrownText(open), code);
    }
    // Checks that the refusal of the group-readable key carries a finding text.
    try {
        SigningKey::Open(FileOf("open-key"), {});
    } catch (const Exception& refused) {
        EXPECT_FALSE(refused.Finding().empty());
    }
}

// The statement and signature a seal stores are what ssh-keygen -Y verify
// checks, with nothing of Norvak installed.
TEST_F(SealTest, SshKeygenVerifiesASealTheLibraryMade) {
    // Seal 2 of a fresh record, written out as two files for ssh-keygen.
    const SealInfo seal = Sealed().Seals()[1];
    test::WriteText(FileOf("seal.statement"), seal.statement);
    test::WriteText(FileOf("seal.sig"), seal.signature);
    const fs::path allowed = TrustFile();
    EXPECT_EQ(test::SshKeygenVerify(allowed, kPrincipal, kSealNamespace, FileOf("seal.sig"),
                                    FileOf("seal.statement")),
              0);
    // The same signature fails for another principal, for the "git" namespace, and for a changed
    // statement.
    EXPECT_NE(test::SshKeygenVerify(allowed, "bob@example.com", kSealNamespace, FileOf("seal.sig"),
                                    FileOf("seal.statement")),
              0);
    EXPECT_NE(test::SshKeygenVerify(allowed, kPrincipal, "git", FileOf("seal.sig"),
                                    FileOf("seal.statement")),
              0);
    std::string changed = seal.statement;
    // Flips the low bit of the statement's last byte.
    changed.back() ^= 1;
    test::WriteText(FileOf("changed.statement"), changed);
    EXPECT_NE(test::SshKeygenVerify(allowed, kPrincipal, kSealNamespace, FileOf("seal.sig"),
                                    FileOf("changed.statement")),
              0);
}

// What an insider holding the database key (but not alice's signing key)
// can do to a record file after it was sealed. Verify, which checks the
// unkeyed digests, passes every one; the seals find each.
TEST_F(SealTest, FindsEveryInsiderChangeMadeAfterSealing) {
    const std::vector<unsigned char> rewritten = {0xab, 0xcd};
    // Field digest for a forged entry 1 with 2020 times, so the inserted row matches its own
    // stored digest.
    std::array<unsigned char, kDigestSize> backdated{};
    DigestEntry(backdated.data(), 1, L"2020-01-01 00:00:00", L"2020-01-01 00:00:00", L"alice",
                L"Published");
    // The SET clause that copies seal 2 of another record, signed by the same key, into this one.
    const std::string otherSeal = [&] {
        const SealInfo seal = Sealed("other.nvk").Seals()[1];
        return "Statement=" + BlobLiteral(seal.statement) + ", Signature='" + seal.signature + "'";
    }();
    struct Attack {
        const char* name;
        std::function<void(Record&)> run;
        std::vector<V> verdicts;
    };
    // Each expected vector shows that a seal covers its own version and the history before it:
    // changing entry 2 leaves seal 1 Valid, marks seal 2 EntryChanged and seal 3 HistoryChanged. A
    // row with id 0 sits before all three, so every seal reads HistoryChanged.
    const Attack attacks[] = {
        {"rewrite published content and its digest",
         [&](Record& r) {
             Sql(r, "UPDATE Entry SET Content=" + BlobLiteral(rewritten) +
                        ", ContentDigitalSignature=" + BlobLiteral(Sha256Of(rewritten)) +
                        " WHERE id=2");
         },
         {V::Valid, V::EntryChanged, V::HistoryChanged}},
        {"add a backdated published version with a lower id",
         [&](Record& r) {
             Sql(r,
                 "INSERT INTO Entry VALUES (0, " + BlobLiteral(rewritten) + ", " +
                     BlobLiteral(Sha256Of(rewritten)) +
                     ", 1, '2020-01-01 00:00:00', '2020-01-01 00:00:00', 'alice', "
                     "'Published', " +
                     BlobLiteral(std::vector<unsigned char>(backdated.begin(), backdated.end())) +
                     ")");
         },
         {V::HistoryChanged, V::HistoryChanged, V::HistoryChanged}},
        {"remove a published version",
         [&](Record& r) { Sql(r, "DELETE FROM Entry WHERE id=2"); },
         {V::Valid, V::HistoryChanged, V::HistoryChanged}},
        {"re-split Name and Action (same field digest)",
         [&](Record& r) { Sql(r, "UPDATE Entry SET Action=Name||Action, Name='' WHERE id=2"); },
         {V::Valid, V::EntryChanged, V::HistoryChanged}},
        {"remove a seal in the middle",
         [&](Record& r) { Sql(r, "DELETE FROM Seal WHERE id=2"); },
         {V::Valid, V::ChainBroken}},
        {"replace a seal with one from another record",
         [&](Record& r) { Sql(r, "UPDATE Seal SET " + otherSeal + " WHERE id=2"); },
         {V::Valid, V::OtherRecord, V::ChainBroken}},
        {"change the reason a seal gives",
         [&](Record& r) {
             Sql(r,
                 "UPDATE Seal SET Statement=CAST(replace(CAST(Statement AS TEXT), 'reason 2', "
                 "'reason X') AS BLOB) WHERE id=2");
         },
         {V::Valid, V::BadSignature, V::ChainBroken}},
        {"seal with a key the list does not trust",
         [&](Record& r) { r.Seal(3, L"approved", L"mine", L"alice@example.com", Key("mallory")); },
         {V::Valid, V::Valid, V::Valid, V::Untrusted}},
    };
    const TrustList trust = TrustList::Open(TrustFile());
    int n = 0;
    for (const Attack& attack : attacks) {
        // A fresh file per attack, named by its number, so attacks never stack.
        Record record = Sealed("attacked-" + std::to_string(++n) + ".nvk");
        attack.run(record);
        // The digests alone miss each attack; only the seals find it.
        EXPECT_EQ(record.Verify(), 0) << attack.name;
        EXPECT_EQ(Verdicts(record, &trust), attack.verdicts) << attack.name;
        // A finding always carries a detail, and a verdict that is not a finding carries none.
        for (const SealCheck& check : record.CheckSeals(&trust)) {
            // Every finding says what it found.
            EXPECT_EQ(check.detail.empty(), !IsSealFinding(check.verdict))
                << attack.name << ": " << check.detail;
        }
    }
}

// These are ssh-keygen allowed_signers options. A namespace other than the seal's, a valid-before
// date earlier than the signing time, and cert-authority (which makes the key sign only
// certificates) each make the plain key untrusted.
TEST_F(SealTest, TrustListsLimitKeysByPrincipalNamespaceAndTime) {
    const Record record = Sealed();
    const struct {
        std::string options;
        V verdict;
    } cases[] = {
        {"", V::Valid},
        {"namespaces=\"norvak-seal@norvak\"", V::Valid},
        {"namespaces=\"git\"", V::Untrusted},
        {"valid-after=\"20200101\"", V::Valid},
        {"valid-before=\"20200101\"", V::Untrusted},
        {"cert-authority", V::Untrusted},
    };
    for (const auto& c : cases) {
        const TrustList trust = TrustList::Open(TrustFile(c.options));
        EXPECT_EQ(Verdicts(record, &trust), std::vector<V>(3, c.verdict)) << c.options;
    }
    // Alice's key listed under bob's name: trust is bound to the principal, so none of alice's
    // seals is trusted.
    test::WriteText(FileOf("bob"), "bob@example.com " + Key("alice").PublicKeyLine() + "\n");
    const TrustList bob = TrustList::Open(FileOf("bob"));
    EXPECT_EQ(Verdicts(record, &bob), std::vector<V>(3, V::Untrusted));
}

TEST_F(SealTest, SealsTravelWithExportCopyAndImport) {
    const Record record = Sealed();
    const TrustList trust = TrustList::Open(TrustFile());
    // The export holds all three seals, as SurveyFile counts them.
    record.Export(PathOf("export.nvk"));
    EXPECT_EQ(SurveyFile(PathOf("export.nvk")).seals, 3u);

    const Record copy(PathOf("copy.nvk"), record);
    EXPECT_EQ(Verdicts(copy, &trust), std::vector<V>(3, V::Valid));
    ASSERT_EQ(copy.Seals().size(), 3u);
    // The copy keeps each statement byte for byte.
    EXPECT_EQ(copy.Seals()[2].statement, record.Seals()[2].statement);

    // An import keeps the newest published version only: the seals of the
    // others read as not kept, not as findings, and new seals chain on.
    Record imported(PathOf("imported.nvk"), true);
    imported.Import(PathOf("export.nvk"));
    EXPECT_EQ(Verdicts(imported, &trust),
              (std::vector<V>{V::EntryMissing, V::EntryMissing, V::Valid}));
    // A new version sealed after the import gets seal 4, and it is Valid.
    imported.Save({9});
    imported.Publish();
    imported.Seal(0, L"approved", L"after the import", L"alice@example.com", Key("alice"));
    EXPECT_EQ(Verdicts(imported, &trust),
              (std::vector<V>{V::EntryMissing, V::EntryMissing, V::Valid, V::Valid}));
    // Imported into a place with no record file, the same.
    Record placed;
    placed.Path = PathOf("placed.nvk");
    // An empty file at the destination, which Import then fills from the export.
    test::WriteBytes(FileOf("placed.nvk"), {});
    placed.Import(PathOf("export.nvk"));
    EXPECT_EQ(Verdicts(placed, &trust),
              (std::vector<V>{V::EntryMissing, V::EntryMissing, V::Valid}));

    // A version removed after the import is a finding again.
    Sql(imported, "DELETE FROM Entry WHERE id=3");
    EXPECT_EQ(Verdicts(imported, &trust)[2], V::HistoryChanged);

    // An unsealed file imported over a sealed one leaves no seal table.
    Record plain(PathOf("plain.nvk"), true);
    plain.Save({1});
    plain.Publish();
    plain.Export(PathOf("plain-export.nvk"));
    // Importing an unsealed export over this sealed file takes its schema, with no seal table
    // left.
    imported.Import(PathOf("plain-export.nvk"));
    EXPECT_TRUE(imported.Seals().empty());
    EXPECT_EQ(SchemaNames(imported.Path), SchemaNames(plain.Path));
}

// Files never sealed stay exactly as they were: reading their seals writes
// nothing, and the schema check takes the old schema and the sealed one,
// nothing between.
TEST_F(SealTest, AnUnsealedFileStaysAsItWasAndTheSchemaCheckTakesBothForms) {
    Record plain(PathOf("plain.nvk"), true);
    plain.Save({1, 2});
    plain.Publish();
    // The bytes taken here show that calling Seals and CheckSeals writes nothing.
    const auto bytes = test::ReadBytes(FileOf("plain.nvk"));
    EXPECT_TRUE(plain.Seals().empty());
    EXPECT_TRUE(plain.CheckSeals(nullptr).empty());
    EXPECT_EQ(test::ReadBytes(FileOf("plain.nvk")), bytes);
    // The exact names of the unsealed schema; sealing adds to these.
    EXPECT_EQ(SchemaNames(plain.Path),
              (std::set<std::string>{"DBVersion", "ComputerID", "Owner", "Entry", "sqlite_sequence",
                                     "EntryPublished"}));

    // A stored legacy vector: it has no seals, and both CheckSeals and SurveyFile read it without
    // error.
    fs::copy_file(test::VectorsDir() / "legacy-1024.nvk", FileOf("vector.nvk"));
    Record vector;
    vector.Path = PathOf("vector.nvk");
    EXPECT_TRUE(vector.CheckSeals(nullptr).empty());
    EXPECT_EQ(SurveyFile(vector.Path).seals, 0u);

    const Record sealed = Sealed();
    EXPECT_EQ(SurveyFile(sealed.Path).seals, 3u);
    fs::copy_file(FileOf("record.nvk"), FileOf("half.nvk"));
    // Dropping RecordIdentity from a sealed file leaves a schema that is neither form, so
    // SurveyFile refuses it with 1830.
    test::Execute(PathOf("half.nvk"), GetKey(), "DROP TABLE RecordIdentity");
    EXPECT_EQ(ThrownText([&] { (void)SurveyFile(PathOf("half.nvk")); }), "NorvakProxy:1830");
}

}  // namespace
}  // namespace Norvak
