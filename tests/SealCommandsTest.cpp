// The tool's seals as a signer and an auditor use them: `seal add`, `show`
// and `list`, `verify --trust`, seals through export, import and copy, and
// the report. Keys are made by ssh-keygen, one held by ssh-agent; seals are
// checked by ssh-keygen itself; the insider's changes are made in SQL with
// the database key, as anyone who can open the file can make them.
#include <gtest/gtest.h>
#include <norvak/AuditLog.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/Records.h"
#include "support/SshTools.h"
#include "support/TestSupport.h"

namespace Norvak {
namespace {

namespace fs = std::filesystem;

const std::wstring kDatabaseKey = L"abcdefghij";

// `bytes` as an SQL blob literal.
std::string Blob(const unsigned char* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string literal = "x'";
    for (std::size_t at = 0; at < size; ++at) {
        literal += kDigits[bytes[at] >> 4];
        literal += kDigits[bytes[at] & 0xf];
    }
    return literal + "'";
}

class SealCommandsTest : public ::testing::Test {
  protected:
    // alice, bob and mallory without a passphrase, carol with one; an
    // ssh-agent holding bob's key, stopped after the last test.
    static void SetUpTestSuite() {
        keys_ = new test::TempFolder;
        for (const char* name : {"alice", "bob", "mallory"}) {
            ASSERT_TRUE(test::MakeSshKey(keys_->path() / name, "-t ed25519 -N ''"));
        }
        ASSERT_TRUE(test::MakeSshKey(keys_->path() / "carol", "-t ed25519 -N 'open sesame'"));
        // In the foreground under timeout: gone within ten minutes however
        // the tests end.
        ASSERT_EQ(
            test::Shell("cd '" + keys_->path().string() +
                        "' && { timeout 600 ssh-agent -D -a agent.sock >/dev/null 2>&1 & echo $! "
                        ">agent.pid; } && for i in $(seq 100); do [ -S agent.sock ] && break; "
                        "sleep 0.1; done && SSH_AUTH_SOCK=agent.sock ssh-add -q bob 2>/dev/null"),
            0);
    }
    static void TearDownTestSuite() {
        test::Shell("kill $(cat '" + Key("agent.pid") + "')");
        delete keys_;
    }

    // A record file with three published versions and a working copy, and
    // a trust list that trusts alice's and bob's keys.
    void SetUp() override {
        Initialize(L"hij", folder_.File("audit.log"));
        MakeRecord("r.nvk");
        Trust("allowed_signers", {"alice", "bob"});
    }

    static std::string Key(const std::string& name) { return (keys_->path() / name).string(); }

    void MakeRecord(const std::string& name) const {
        Record record(folder_.File(name), false);
        for (const char* content : {"first", "second", "third", "draft"}) {
            record.Save(std::vector<unsigned char>(content, content + std::strlen(content)));
            if (std::string_view(content) != "draft") {
                record.Publish();
            }
        }
    }

    // Writes the allowed_signers file `name` trusting each of `who` (a key
    // name, which is also the principal) to seal.
    void Trust(const std::string& name, const std::vector<std::string>& who) const {
        std::string lines;
        for (const std::string& principal : who) {
            const std::string pub = test::ReadText(Key(principal) + ".pub");
            lines += principal + " namespaces=\"norvak-seal@norvak\" " +
                     pub.substr(0, pub.find(' ', pub.find(' ') + 1)) + "\n";
        }
        test::WriteText(folder_.path() / name, lines);
    }

    // Runs `command` with sh in the folder (its output in "out" and "err"),
    // the tool's key, audit log, agent and the keys' folder ($KEYS) set.
    // Returns its exit status; nothing may take more than a minute.
    int Shell(const std::string& command) const {
        return test::Shell("cd '" + folder_.path().string() + "' && export NORVAK_APP_KEY=hij " +
                           "NORVAK_AUDIT_LOG=audit.log HOME='" + folder_.path().string() +
                           "' KEYS='" + keys_->path().string() + "' SSH_AUTH_SOCK='" +
                           Key("agent.sock") + "' N='" + NORVAK_CLI + "' && timeout 60 sh -c '" +
                           command + "' >out 2>err");
    }
    // The tool with `arguments` (Shell).
    int Norvak(const std::string& arguments) const { return Shell("$N " + arguments); }

    std::string Out() const { return test::ReadText(folder_.path() / "out"); }
    std::string Err() const { return test::ReadText(folder_.path() / "err"); }

    // Seals versions 1, 2 and 3 of `file` as alice, "authored", "reviewed"
    // and "approved".
    void SealAll(const std::string& file) const {
        int version = 0;
        for (const char* meaning : {"authored", "reviewed", "approved"}) {
            ASSERT_EQ(
                Norvak("seal add " + file + " --id " + std::to_string(++version) + " --meaning " +
                       meaning + " --reason \"as planned\" --key " + "$KEYS/alice --as alice"),
                0)
                << Err();
        }
    }

    void Sql(const std::string& file, const std::string& sql) const {
        test::Execute(folder_.File(file), kDatabaseKey, sql);
    }

    static test::TempFolder* keys_;
    test::TempFolder folder_;
};

test::TempFolder* SealCommandsTest::keys_ = nullptr;

TEST_F(SealCommandsTest, AddsShowsAndListsSeals) {
    struct Case {
        const char* command;
        int status;
        std::string shown;  // in standard output, or for a failure in standard error
    };
    const Case cases[] = {
        {"seal add r.nvk --meaning approved --reason \"Release 1\" --key $KEYS/alice --as alice", 0,
         "r.nvk: seal 1 on version 3: approved by alice, "},
        // A key that ssh-agent holds, named by its public key.
        {"seal add r.nvk --id 1 --meaning reviewed --reason Read --key $KEYS/bob.pub --as bob", 0,
         "r.nvk: seal 2 on version 1: reviewed by bob, "},
        {"seal add r.nvk --meaning \"two words\" --reason x --key $KEYS/alice", 1,
         "the meaning must be one word"},
        {"seal add r.nvk --id 4 --meaning approved --reason x --key $KEYS/alice", 1,
         "no published version 4"},
        {"seal add r.nvk --reason x --key $KEYS/alice", 2, "seal add needs --meaning WORD"},
        {"seal add r.nvk --meaning approved --reason x --key $KEYS/mallory.pub", 1,
         "cannot use the key"},
        // No terminal to ask the passphrase on: refused, never read from stdin.
        {"echo \"open sesame\" | setsid -w $N seal add r.nvk --meaning approved --reason x "
         "--key $KEYS/carol",
         2, "no terminal to ask it on"},
        {"seal", 2, "'seal' needs one of: add, show, list"},
        {"seal list r.nvk", 0, "seal\tversion\ttime\tmeaning\tprincipal\tkey\treason\n1\t3\t"},
        {"seal show r.nvk --id 9 --out shown", 1, "r.nvk has no seal 9"},
        // The tool names the file by its canonical path.
        {"audit", 0,
         "Sealed version 1 of: " + (fs::weakly_canonical(folder_.path()) / "r.nvk").string() +
             " as reviewed by bob"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const bool builtIn = std::string_view(c.command).find("$N") == std::string_view::npos;
        EXPECT_EQ(builtIn ? Norvak(c.command) : Shell(c.command), c.status) << Err();
        EXPECT_NE((c.status == 0 ? Out() : Err()).find(c.shown), std::string::npos)
            << Out() << Err();
    }

    ASSERT_EQ(Norvak("seal list r.nvk --json"), 0);
    const nlohmann::json list = nlohmann::json::parse(Out());
    ASSERT_EQ(list["seals"].size(), 2u);
    EXPECT_EQ(list["seals"][1]["version"], 1);
    EXPECT_EQ(list["seals"][1]["principal"], "bob");
    EXPECT_EQ(list["seals"][1]["reason"], "Read");
    EXPECT_EQ(list["seals"][0]["fingerprint"].get<std::string>().rfind("SHA256:", 0), 0u);
    ASSERT_EQ(Norvak("seal list r.nvk --csv"), 0);
    EXPECT_EQ(Out().substr(0, Out().find('\r')),
              "path,seal,version,time,time_stored,meaning,principal,fingerprint,reason");

    // ssh-keygen checks the seal from the two files, by the command line
    // that seal show prints, with no Norvak involved.
    ASSERT_EQ(Norvak("seal show r.nvk --id 1 --out shown"), 0) << Err();
    const std::string shown = Out();
    const std::string check = shown.substr(shown.rfind("ssh-keygen"));
    EXPECT_EQ(check.rfind("ssh-keygen -Y verify -f allowed_signers -I alice -n norvak-seal@norvak "
                          "-O verify-time=",
                          0),
              0u)
        << check;
    EXPECT_EQ(Shell(check.substr(0, check.size() - 1)), 0) << Err();
    EXPECT_EQ(
        Out().rfind("Good \"norvak-seal@norvak\" signature for alice with ED25519 key SHA256:", 0),
        0u)
        << Out();
    // Another principal's name, or a changed statement, does not check.
    std::string asBob = check.substr(0, check.size() - 1);
    EXPECT_NE(Shell(asBob.replace(asBob.find("-I alice") + 3, 5, "bob")), 0);
    test::WriteText(folder_.path() / "shown" / "seal-1", "x");
    EXPECT_NE(Shell(check.substr(0, check.size() - 1)), 0);
}

// The passphrase of an encrypted key is asked on the terminal, with echo
// off; a signal while it is asked leaves the terminal as it was.
TEST_F(SealCommandsTest, AsksThePassphraseOnTheTerminal) {
    const std::string add =
        "$N seal add r.nvk --meaning authored --reason x --key $KEYS/carol --as carol";
    // script(1) gives the command a terminal, whose input is the pipe.
    EXPECT_EQ(Shell("(sleep 1; echo \"open sesame\") | script -qec \"" + add + "\" /dev/null"), 0)
        << Err();
    EXPECT_NE(Out().find("seal 1 on version 3: authored by carol"), std::string::npos) << Out();

    test::WriteText(folder_.path() / "stopped.sh",
                    add +
                        " & sleep 1; stty -a | grep -o -- \"-echo \"; kill -TERM $!; wait $!; "
                        "echo status $?; stty -a | grep -o -- \" echo \"\n");
    // The terminal's input stays open, with nothing typed, until the end.
    EXPECT_EQ(Shell("sleep 4 | script -qec \"sh stopped.sh\" /dev/null"), 0) << Err();
    const std::string out = Out();
    EXPECT_NE(out.find("-echo"), std::string::npos) << out;       // off while asked
    EXPECT_NE(out.find("status 143"), std::string::npos) << out;  // stopped by SIGTERM
    EXPECT_NE(out.find(" echo ", out.find("status")), std::string::npos) << out;  // then on
    // The seal stopped while its passphrase was asked was not made.
    EXPECT_EQ(Norvak("seal list r.nvk"), 0);
    const std::string list = Out();
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 2) << list;
}

TEST_F(SealCommandsTest, VerifyWithATrustListFindsWhatTheSealsDoNotCover) {
    EXPECT_EQ(Norvak("verify r.nvk --trust allowed_signers"), 0) << Err();
    EXPECT_NE(Out().find("0 seals, 0 valid, 0 with findings; 3 published versions unsealed"),
              std::string::npos)
        << Out();
    // Without a trust list, an unsealed file is verified as it always was.
    EXPECT_EQ(Norvak("verify r.nvk"), 0);
    EXPECT_EQ(Out(),
              "entry 1: ok\nentry 2: ok\nentry 3: ok\nentry 4: ok\nr.nvk: every entry verified\n");

    ASSERT_EQ(Norvak("seal add r.nvk --id 2 --meaning approved --reason ok --key $KEYS/alice --as "
                     "alice"),
              0);
    ASSERT_EQ(
        Norvak("seal add r.nvk --id 3 --meaning reviewed --reason ok --key $KEYS/bob.pub --as "
               "bob"),
        0);
    Trust("alice_only", {"alice"});
    struct Case {
        const char* arguments;
        int status;
        const char* shown;
    };
    const Case cases[] = {
        {"verify r.nvk", 0, "seal 1 on version 2: approved by alice, "},
        {"verify r.nvk", 0, "reason: ok: not-checked\n"},
        {"verify r.nvk --trust allowed_signers", 0,
         "2 seals, 2 valid, 0 with findings; 1 published version unsealed"},
        {"verify r.nvk --trust allowed_signers", 0, "version 1: no seal\n"},
        {"verify r.nvk --trust alice_only", 3, "reviewed by bob, "},
        {"verify r.nvk --trust alice_only", 3, "FINDING untrusted"},
        {"verify r.nvk --trust allowed_signers --require approved", 3,
         "version 1: FINDING no valid seal of the required meaning\nversion 3: FINDING"},
        {"verify r.nvk --trust allowed_signers --id 2 --require approved", 0, "1 seal, 1 valid"},
        {"verify r.nvk r.nvk --trust alice_only", 3, "r.nvk: 1 seal finding\n  seal 1 on"},
        {"verify r.nvk --trust allowed_signers --json", 0, "\"unsealed\":[1],\"seal_findings\":0"},
        {"verify r.nvk --trust allowed_signers --csv", 0, ",#1 approved by alice at "},
        {"history r.nvk", 0, "r.nvk: 2 seals not checked against a trust list (--trust)"},
        {"history r.nvk --csv", 0, ",verified,seals\r\n"},
        {"info r.nvk", 0, "\nseals: 2 (seal list, verify --trust)\n"},
        {"verify r.nvk --require approved", 2, "--require needs --trust"},
        {"verify r.nvk --trust missing", 66, "missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(Norvak(c.arguments), c.status) << Err();
        EXPECT_NE((Out() + Err()).find(c.shown), std::string::npos) << Out() << Err();
    }
}

// What an insider who can open the file does after sealing, each with the
// exit status of verify --trust before and after.
TEST_F(SealCommandsTest, VerifyFindsEveryInsiderChange) {
    SealAll("r.nvk");
    MakeRecord("other.nvk");
    SealAll("other.nvk");
    const std::vector<unsigned char> rewritten = {'f', 'o', 'r', 'g', 'e', 'd'};
    std::array<unsigned char, kDigestSize> content{}, fields{};
    DigestBuffer(content.data(), rewritten.data(), rewritten.size());
    DigestEntry(fields.data(), 1, L"2020-01-01 00:00:00", L"2020-01-01 00:00:00", L"alice",
                L"Published");
    const std::string forged =
        Blob(rewritten.data(), rewritten.size()) + ", " + Blob(content.data(), content.size());
    Record other;
    other.Path = folder_.File("other.nvk");
    const SealInfo otherSeal = other.Seals().at(1);
    struct Attack {
        const char* name;
        std::string change;  // SQL, or a command line of the tool when it starts with "seal"
        const char* found;
    };
    const Attack attacks[] = {
        {"rewrite published content and its digest",
         "UPDATE Entry SET Content=" + forged.substr(0, forged.find(',')) +
             ", ContentDigitalSignature=" + forged.substr(forged.find(',') + 2) + " WHERE id=2",
         "FINDING entry-changed"},
        {"add a backdated published version (2020, alice)",
         "INSERT INTO Entry VALUES (0, " + forged +
             ", 1, '2020-01-01 00:00:00', '2020-01-01 00:00:00', 'alice', 'Published', " +
             Blob(fields.data(), fields.size()) + ")",
         "FINDING history-changed"},
        {"remove the middle seal", "DELETE FROM Seal WHERE id=2", "FINDING chain-broken"},
        {"re-split Name and Action", "UPDATE Entry SET Action=Name||Action, Name='' WHERE id=1",
         "FINDING entry-changed"},
        {"seal with an untrusted key as alice",
         "seal add attacked.nvk --meaning approved --reason mine --key $KEYS/mallory --as alice",
         "FINDING untrusted"},
        {"replace a seal with one of another record",
         "UPDATE Seal SET Statement=" +
             Blob(reinterpret_cast<const unsigned char*>(otherSeal.statement.data()),
                  otherSeal.statement.size()) +
             ", Signature='" + otherSeal.signature + "' WHERE id=2",
         "FINDING other-record"},
    };
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.name);
        fs::copy_file(folder_.path() / "r.nvk", folder_.path() / "attacked.nvk",
                      fs::copy_options::overwrite_existing);
        ASSERT_EQ(Norvak("verify attacked.nvk --trust allowed_signers"), 0) << Out();
        if (attack.change.rfind("seal", 0) == 0) {
            ASSERT_EQ(Norvak(attack.change), 0) << Err();
        } else {
            Sql("attacked.nvk", attack.change);
        }
        // The digests alone do not see it.
        Record attacked;
        attacked.Path = folder_.File("attacked.nvk");
        EXPECT_EQ(attacked.Verify(), 0);
        EXPECT_EQ(Norvak("verify attacked.nvk --trust allowed_signers"), 3) << Out();
        EXPECT_NE(Out().find(attack.found), std::string::npos) << Out();
    }
}

TEST_F(SealCommandsTest, SealsTravelWithExportImportAndCopy) {
    SealAll("r.nvk");
    ASSERT_EQ(Norvak("copy r.nvk copied.nvk"), 0) << Err();
    ASSERT_EQ(Norvak("export r.nvk exported.nvk"), 0) << Err();
    MakeRecord("imported.nvk");
    ASSERT_EQ(Norvak("import imported.nvk exported.nvk"), 0) << Err();
    for (const char* file : {"copied.nvk", "imported.nvk"}) {
        SCOPED_TRACE(file);
        ASSERT_EQ(Norvak(std::string("seal list ") + file), 0) << Err();
        EXPECT_EQ(Out().find("\n1\t1\t"), Out().find('\n')) << Out();
        EXPECT_NE(Out().find("\tapproved\talice\t"), std::string::npos) << Out();
    }
    EXPECT_EQ(Norvak("verify copied.nvk --trust allowed_signers --require approved"), 3);
    EXPECT_EQ(Norvak("verify copied.nvk --trust allowed_signers"), 0) << Out();
    // An export from elsewhere is checked by its digests: its seals are not
    // read, so a required meaning is not found there.
    EXPECT_EQ(Norvak("verify exported.nvk --trust allowed_signers"), 0) << Out();
    EXPECT_NE(Out().find("exported.nvk: seals not read"), std::string::npos) << Out();
    EXPECT_EQ(Norvak("verify exported.nvk --trust allowed_signers --require approved"), 3);
    // The import keeps the newest published version only: the seals of the
    // others are shown as such, not as findings.
    EXPECT_EQ(Norvak("verify imported.nvk --trust allowed_signers"), 0) << Out();
    EXPECT_NE(Out().find("seal 1 on version 1: authored by alice, "), std::string::npos) << Out();
    EXPECT_NE(Out().find(": entry-missing"), std::string::npos) << Out();
}

TEST_F(SealCommandsTest, TheReportShowsEachSealAndWhatItChecked) {
    SealAll("r.nvk");
    ASSERT_EQ(Norvak("seal add r.nvk --id 3 --meaning responsible --reason mine --key "
                     "$KEYS/mallory --as mallory"),
              0);
    fs::create_directories(folder_.path() / "records");
    fs::rename(folder_.path() / "r.nvk", folder_.path() / "records" / "r.nvk");

    ASSERT_EQ(Norvak("report --html plain.html records"), 0) << Err();
    EXPECT_NE(Err().find("norvak: plain.html: sha256 "), std::string::npos) << Err();
    EXPECT_EQ(Shell("sha256sum -c plain.html.sha256"), 0) << Out();
    const std::string plain = test::ReadText(folder_.path() / "plain.html");
    EXPECT_NE(test::HtmlFragment(plain, "scope").find("add <code>report --trust FILE</code>"),
              std::string::npos);
    EXPECT_NE(test::HtmlFragment(plain, "file-1-seal-4").find("not-checked"), std::string::npos);

    ASSERT_EQ(
        Norvak("report --html report.html --trust allowed_signers --sign $KEYS/alice records"), 3)
        << Err();
    EXPECT_EQ(Shell("sha256sum -c report.html.sha256"), 0) << Out();
    Trust("report_signers", {"alice"});
    EXPECT_EQ(Shell("sed \"s/namespaces=[^ ]* //\" report_signers >file_signers && ssh-keygen -Y "
                    "verify -f file_signers -I alice -n file -s report.html.sig <report.html"),
              0)
        << Err();

    ASSERT_EQ(Shell("chromium --headless --no-sandbox --disable-gpu --user-data-dir=profile "
                    "--dump-dom file://$PWD/report.html"),
              0)
        << Err();
    const std::string dom = Out();
    struct Case {
        const char* id;
        const char* marks;
    };
    const Case cases[] = {
        {"scope", "its key against the trust list <code>allowed_signers</code>"},
        {"scope", "Every published version carries a seal."},
        {"file-1-seal-1", "Signed: authored"},
        {"file-1-seal-1", "<dt>signer</dt><dd>alice</dd>"},
        {"file-1-seal-1", " UTC</dd><dt>meaning</dt><dd>authored</dd>"},
        {"file-1-seal-1", "\u2713 seal 1 valid"},
        {"file-1-seal-4", "<dt>signer</dt><dd>mallory</dd>"},
        {"file-1-seal-4", "\u2717 seal 4 untrusted: "},
        {"file-1-entry-3", "class=\"entry published bad\""},
        {"file-1-entry-4", "class=\"entry working\""},
        {"files", "findings: 1 seal finding"},
    };
    for (const Case& c : cases) {
        EXPECT_NE(test::HtmlFragment(dom, c.id).find(c.marks), std::string::npos)
            << c.id << ": " << c.marks;
    }
}

}  // namespace
}  // namespace Norvak
