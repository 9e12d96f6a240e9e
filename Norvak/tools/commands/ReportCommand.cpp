#include "commands/ReportCommand.h"

#include <norvak/AuditReview.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>
#include <norvak/Text.h>
#include <norvak/UserProxy.h>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <optional>

#include "cli/Failure.h"
#include "cli/Progress.h"
#include "cli/Settings.h"
#include "commands/SealCommands.h"
#include "files/ByteStreams.h"
#include "files/CrossChecks.h"
#include "files/FileChecks.h"
#include "files/ParallelChecks.h"
#include "files/SealChecks.h"
#include "formats/EntryFields.h"
#include "formats/HtmlReport.h"
#include "formats/IsoTime.h"
#include "formats/Printable.h"

namespace Norvak::cli {
namespace {

namespace fs = std::filesystem;

// Why a library read failed, in words the report's reader can use.
template <typename Read>
std::wstring Failed(Read&& read) {
    try {
        Attempt("cannot be read", std::forward<Read>(read));
    } catch (const std::exception& failure) {
        // One file must not end the report on the others.
        return FromUtf8(failure.what());
    }
    return L"";
}

ExaminedFile Examine(const std::string& path, const FileCheck& check) {
    ExaminedFile file{
        .path = path, .entries = std::nullopt, .failure = L"", .readAs = L"", .seals = {}};
    if (check.status == FileStatus::Unreadable) {
        file.failure = FromUtf8("cannot be read: " + check.reason);
    } else {
        file.entries = check.entries;
        file.readAs = FromUtf8(check.readAs);
        file.seals = check.seals;
    }
    return file;
}

// The SHA-256 of `bytes` in lower-case hex, as sha256sum prints it.
std::string Sha256Hex(const std::string& bytes) {
    std::array<unsigned char, kDigestSize> digest{};
    DigestBuffer(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return HexDigest(digest);
}

void WriteText(const std::string& path, const std::string& text) {
    Progress quiet;
    WriteOutput(&path, std::vector<unsigned char>(text.begin(), text.end()), quiet);
}

// `path` is UTF-8: Parse and ConfiguredAuditLog refuse any other name.
ExaminedLog ExamineLog(const std::string& path) {
    ExaminedLog log{.path = FromUtf8(path), .review = std::nullopt, .failure = L""};
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        log.failure = L"no such file";
        return log;
    }
    log.failure = Failed([&] { log.review = ReviewAuditLog(fs::path(path)); });
    return log;
}

}  // namespace

int RunReport(const Invocation& invocation) {
    const std::string* out = invocation.Value(kHtmlOption.name);
    if (out == nullptr || out->empty()) {
        throw UsageError("report needs --html OUT");
    }
    RefuseSpecialOutput(*out);
    const std::string& target = invocation.operands[0];
    std::error_code error;
    // The operand is taken as named, a link to a folder included; inside a
    // folder no link is followed.
    const fs::file_status status = fs::status(target, error);
    if (!fs::exists(status) && !fs::is_symlink(fs::symlink_status(target, error))) {
        throw Failure(kNoInput, target + ": no such file or folder");
    }

    // The key first: its passphrase is asked before the work, not after.
    std::optional<SigningKey> key;
    if (const std::string* keyPath = invocation.Value(kSignOption.name)) {
        key = OpenKey(*keyPath);
    }
    const SealPolicy policy(invocation);

    ReportModel model;
    model.madeAt = FromUtf8(IsoUtcNow());
    model.madeBy = UserProxy().UserName;
#ifdef NORVAK_TOOL_VERSION
    model.toolVersion = FromUtf8(NORVAK_TOOL_VERSION);
#endif
    model.examined.push_back(FromUtf8(target));
    if (const std::string* trust = invocation.Value(kTrustOption.name)) {
        model.trustList = FromUtf8(*trust);
    }

    const std::vector<FileToCheck> files = CollectFiles({target}, true);
    const std::string logPath = ConfiguredAuditLog(invocation).value_or("");
    // The report must not take the place of what it is evidence of.
    if (!logPath.empty() && SameFile(*out, logPath)) {
        throw UsageError(*out + " is the audit log " + logPath +
                         ", which the report would replace");
    }
    for (const FileToCheck& file : files) {
        if (SameFile(*out, file.path)) {
            throw UsageError(*out + " is " + file.path + ", a file the report examines");
        }
    }

    CheckInOrder(files, DefaultJobs(), policy,
                 [&](const FileToCheck& file, const FileCheck& check) {
                     model.files.push_back(Examine(file.path, check));
                 });
    if (!logPath.empty()) {
        model.log = ExamineLog(logPath);
        if (model.log->review) {
            model.crossCheck = CrossCheckFolders(*model.log->review, {target}, logPath);
        }
    }

    const std::string html = RenderHtmlReport(model);
    WriteText(*out, html);
    // Its digest, for the record of where the report went, on standard
    // error as every other word of the command.
    const std::string digest = Sha256Hex(html);
    WriteText(*out + ".sha256", digest + "  " + *out + "\n");
    std::cerr << "norvak: " << Printable(*out) << ": sha256 " << digest << '\n';
    if (key) {
        const std::string signature = Attempt("cannot sign the report " + *out,
                                              [&] { return key->SignMessage("file", html); });
        WriteText(*out + ".sig", signature);
        std::cerr << "norvak: " << Printable(*out) << ": signed into " << Printable(*out)
                  << ".sig (ssh-keygen -Y verify -n file)\n";
    }
    if (model.HasFindings()) {
        std::cerr << "norvak: findings; see " << Printable(*out) << '\n';
        return kFindings;
    }
    return kSuccess;
}

}  // namespace Norvak::cli
