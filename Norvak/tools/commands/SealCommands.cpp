/*
 * Runs the seal subcommands: adding a seal to a published version of a record file, writing one
 * seal's statement and signature out for ssh-keygen, and listing a file's seals. Options are read
 * through Required, which turns a missing option into a UsageError. Library calls are wrapped in
 * Attempt so that failures name the file. RunSealAdd opens the key before it opens the record,
 * seals, then rereads the seals to find and print the new one by its returned id; RunSealShow and
 * RunSealList only read seals.
 */
#include "commands/SealCommands.h"

#include <norvak/Record.h>
#include <norvak/Text.h>
#include <norvak/UserProxy.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>

#include "cli/Failure.h"
#include "cli/OutputFormat.h"
#include "cli/Passphrase.h"
#include "cli/Progress.h"
#include "commands/RecordCommands.h"
#include "files/ByteStreams.h"
#include "formats/Printable.h"
#include "formats/SealFields.h"

namespace Norvak::cli {
namespace {

namespace fs = std::filesystem;

// The returned reference points into the invocation, so it is valid only while `invocation` lives.
// The error names the command, the option and its value name.
const std::string& Required(const Invocation& invocation, const Option& option) {
    const std::string* value = invocation.Value(option.name);
    if (value == nullptr) {
        throw UsageError(std::string(invocation.command->name) + " needs " + option.name + " " +
                         option.valueName);
    }
    return *value;
}

// Why a seal was refused, for the steps a user can act on.
Failure SealFailure(const std::string& file, const std::string* version, const Exception& failure) {
    // Stays empty for any other code, so LibraryFailure gets no added reason. Code 1905 gets the
    // rules on meaning, reason and principal, and 1915 gets the version that was asked for.
    std::string reason;
    if (failure.Code() == 1905) {
        reason =
            "the meaning must be one word of 1 to 32 letters, digits or '-'; the reason and "
            "the principal must not be empty nor hold control characters, the principal no "
            "blank";
    } else if (failure.Code() == 1915) {
        // With --id the user named a version, so the text names it; without --id there was no
        // published version to default to.
        reason = version != nullptr ? "no published version " + *version
                                    : std::string("nothing published yet");
    }
    return LibraryFailure("cannot seal " + file, failure, kFailure, reason, file);
}

// `text` as one word of a POSIX shell command line.
std::string ShellWord(const std::string& text) {
    // A word is left bare only when it is nonempty and each byte is a letter, a digit or one of
    // @%+=:,./-_. An empty text must become '' to stay a word. The cast to unsigned char keeps
    // isalnum defined for bytes above 127.
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("@%+=:,./-_").find(c) != std::string_view::npos;
    });
    if (plain) {
        return text;
    }
    // Anything else goes inside single quotes, where the shell expands nothing. An inner quote
    // closes the quoting, adds an escaped quote and reopens it, so it's becomes 'it'\''s'.
    std::string word = "'";
    for (char c : text) {
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return word + "'";
}

// The seal's time as ssh-keygen's verify-time takes it: "20261215070000Z".
std::string VerifyTime(const std::wstring& stored) {
    // Only ASCII digits are kept and a Z is appended, so a stored 2026-12-15T07:00:00 becomes
    // 20261215070000Z.
    std::string digits;
    for (wchar_t c : stored) {
        if (c >= L'0' && c <= L'9') {
            digits += static_cast<char>(c);
        }
    }
    return digits + "Z";
}

}  // namespace

// RequireFile runs first, so a missing key path fails before any prompt. The passphrase is not
// read up front: a callback that asks for it is handed to SigningKey::Open.
SigningKey OpenKey(const std::string& path) {
    RequireFile(path);
    return Attempt("cannot use the key " + path, [&] {
        return SigningKey::Open(fs::path(path), [&] {
            return ReadPassphrase("Enter passphrase for " + Printable(path) + ": ",
                                  "the key " + Printable(path));
        });
    });
}

int RunSealAdd(const Invocation& invocation) {
    const std::string& file = invocation.operands[0];
    const std::string& meaning = Required(invocation, kMeaningOption);
    const std::string& reason = Required(invocation, kReasonOption);
    const std::string& keyPath = Required(invocation, kKeyOption);
    const std::string* version = invocation.Value(kSealVersionOption.name);
    const std::string* as = invocation.Value(kAsOption.name);
    const std::wstring principal = as != nullptr ? FromUtf8(*as) : UserProxy().UserName;
    // The key is opened before RecordAt, so a wrong key or passphrase fails before the record file
    // is touched.
    const SigningKey key = OpenKey(keyPath);
    Record record = RecordAt(file);
    // Without --id, 0 is passed as the version. The inner catch rewords a library Exception
    // through SealFailure before Attempt sees it.
    const std::int64_t id = Attempt("cannot seal " + file, [&] {
        try {
            return record.Seal(version != nullptr ? std::stoll(*version) : 0, FromUtf8(meaning),
                               FromUtf8(reason), principal, key);
        } catch (const Exception& failure) {
            throw SealFailure(file, version, failure);
        }
    });
    const std::vector<SealInfo> seals = Attempt(
        "cannot read the seals of " + file, [&] { return record.Seals(); }, file);
    const auto made = std::find_if(seals.begin(), seals.end(),
                                   [&](const SealInfo& seal) { return seal.id == id; });
    if (made != seals.end()) {
        std::cout << Printable(file) << ": seal " << id << " on version " << made->entryId << ": "
                  << SealWords(*made) << " (key " << made->fingerprint << ")\n";
    }
    return kSuccess;
}

// The seal is looked up before the folder is made, so an unknown id leaves no folder behind.
int RunSealShow(const Invocation& invocation) {
    const std::string& file = invocation.operands[0];
    const std::string& wanted = Required(invocation, kSealIdOption);
    const std::string& folder = Required(invocation, kOutDirOption);
    const std::vector<SealInfo> seals = Attempt(
        "cannot read the seals of " + file, [&] { return RecordAt(file).Seals(); }, file);
    const std::int64_t id = std::stoll(wanted);
    const auto seal =
        std::find_if(seals.begin(), seals.end(), [&](const SealInfo& s) { return s.id == id; });
    if (seal == seals.end()) {
        throw Failure(kFailure, file + " has no seal " + wanted + " (see seal list)");
    }
    std::error_code error;
    // An existing folder is not an error for create_directory. The symlink_status test then
    // refuses a link, even one to a folder.
    fs::create_directory(folder, error);
    if (error || !fs::is_directory(fs::symlink_status(folder))) {
        throw Failure(kFailure, "cannot make the folder " + folder +
                                    (error ? ": " + error.message() : ": not a folder"));
    }
    // The file name uses the id text as typed, so --id 007 finds seal 7 but writes seal-007.
    const std::string statement = (fs::path(folder) / ("seal-" + wanted)).string();
    const std::string signature = statement + ".sig";
    Progress progress;
    WriteOutput(&statement,
                std::vector<unsigned char>(seal->statement.begin(), seal->statement.end()),
                progress);
    WriteOutput(&signature,
                std::vector<unsigned char>(seal->signature.begin(), seal->signature.end()),
                progress);
    // The principal and both paths go through ShellWord so that the printed line can be pasted
    // into a shell as it stands.
    std::cout << "seal " << id << " on version " << seal->entryId << ": " << SealWords(*seal)
              << " (key " << seal->fingerprint << ")\n"
              << "wrote " << Printable(statement) << " (the statement signed) and "
              << Printable(signature) << " (its signature)\n"
              << "check it with a trust list (allowed_signers) that names "
              << Printable(seal->principal) << " with that key:\n"
              << "ssh-keygen -Y verify -f allowed_signers -I " << ShellWord(ToUtf8(seal->principal))
              << " -n " << kSealNamespace << " -O verify-time=" << VerifyTime(seal->time) << " -s "
              << ShellWord(signature) << " < " << ShellWord(statement) << '\n';
    return kSuccess;
}

// JSON and CSV are written even when there are no seals: an empty array, or a header row alone.
// Only the text form says "no seals".
int RunSealList(const Invocation& invocation) {
    const std::string& file = invocation.operands[0];
    const Format format = ChosenFormat(invocation);
    const std::vector<SealInfo> seals = Attempt(
        "cannot read the seals of " + file, [&] { return RecordAt(file).Seals(); }, file);
    if (format == Format::Json) {
        JsonWriter json(std::cout);
        json.BeginObject().Key("file").String(FromUtf8(file)).Key("seals").BeginArray();
        for (const SealInfo& seal : seals) {
            WriteSealJson(json, seal);
        }
        json.EndArray().EndObject();
    } else if (format == Format::Csv) {
        CsvWriter csv(std::cout);
        csv.Value("path");
        WriteSealCsvHeader(csv);
        csv.EndRow();
        for (const SealInfo& seal : seals) {
            csv.Text(file);
            WriteSealCsv(csv, seal);
            csv.EndRow();
        }
    } else if (seals.empty()) {
        std::cout << Printable(file) << ": no seals\n";
    } else {
        PrintSealList(std::cout, seals);
    }
    return kSuccess;
}

}  // namespace Norvak::cli
