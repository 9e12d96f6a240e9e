/*
 * Carries out the commands that make, fill, read and publish a record file. Each handler gets its
 * Record through RecordAt, so the library sees the canonical path, and runs the library call
 * inside Attempt with a message naming the file. Save and load either stream a named file with
 * percent progress or hold standard input or output in memory. For loads, LoadFailure turns the
 * library's failing step into a reason and a status.
 */
#include "commands/RecordCommands.h"

#include <norvak/Text.h>

#include <filesystem>
#include <optional>

#include "cli/Failure.h"
#include "cli/Progress.h"
#include "files/ByteStreams.h"
#include "files/CrossChecks.h"

namespace Norvak::cli {
namespace {

// The size of the file at `path`, or 0 when it cannot be had: it only
// decides whether progress is worth showing.
std::uint64_t FileSize(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // Any error, such as a missing file, yields 0 instead of an exception.
    return error ? 0 : size;
}

// Why a load of the record file failed, for the steps a user can do
// something about; `output` is the file it was to be written to, if any.
Failure LoadFailure(const std::string& file, bool published, const std::string* output,
                    const Exception& failure) {
    const std::wstring& step = failure.GetText();
    // Either of these steps means the content's digest did not match. Status kFindings keeps that
    // refusal apart from an ordinary failure.
    if (step == L"NorvakProxy:740" || step == L"NorvakProxy:1640") {
        return LibraryFailure("refusing to load " + file, failure, kFindings,
                              "the content's digest does not match");
    }
    std::string reason;
    if (step == L"NorvakProxy:720") {
        // The same step reads "nothing published yet" with --published and "no working copy"
        // otherwise.
        reason = published ? "nothing published yet" : "no working copy";
    } else if (step == L"NorvakProxy:730" || step == L"NorvakProxy:1630") {
        reason = "no content saved yet";
    } else if (step == L"NorvakProxy:1620") {
        reason = "no such entry";
    } else if (output != nullptr && (step == L"NorvakProxy:750" || step == L"NorvakProxy:1650")) {
        reason = "cannot write " + *output + " (never through a symbolic link)";
    }
    return LibraryFailure("cannot load " + file, failure, kFailure, reason, file);
}

}  // namespace

Record RecordAt(const std::string& file) {
    Record record;
    record.Path = FromUtf8(CanonicalPath(file));
    return record;
}

int RunCreate(const Invocation& invocation) {
    const std::string& file = invocation.operands[0];
    Record record;
    const int made = Attempt("cannot create " + file, [&] {
        return record.Create(std::filesystem::path(CanonicalPath(file)),
                             invocation.Has(kForceOption.name));
    });
    // A nonzero result from Create is reported as the file already existing.
    if (made != 0) {
        throw Failure(kFailure, file + " already exists (--force replaces it)");
    }
    return kSuccess;
}

int RunSave(const Invocation& invocation) {
    const std::string& file = invocation.operands[0];
    // Without an INPUT operand, or with "-", content comes from standard input.
    const std::string input = invocation.operands.size() > 1 ? invocation.operands[1] : "-";
    std::optional<std::wstring> action;
    if (const std::string* text = invocation.Value(kActionOption.name)) {
        action = FromUtf8(*text);
    }
    Progress progress;
    if (input != "-") {
        // Read in pieces as it is stored, never held whole.
        Attempt(
            "cannot save into " + file,
            [&] {
                RecordAt(file).SaveFile(input, action ? &*action : nullptr,
                                        progress.Percent("saving " + input + " into " + file));
            },
            file);
        return kSuccess;
    }
    // Standard input is read whole, up to Record::LargestContent(), before the phase is shown with
    // its size and Save runs once.
    const auto content = ReadStandardInput(Record::LargestContent(), progress);
    progress.Phase("saving into " + file, content.size());
    Attempt(
        "cannot save into " + file,
        [&] { RecordAt(file).Save(content, action ? &*action : nullptr); }, file);
    return kSuccess;
}

int RunLoad(const Invocation& invocation) {
    const std::string& file = invocation.operands[0];
    const bool published = invocation.Has(kPublishedOption.name);
    const std::string* id = invocation.Value(kEntryOption.name);
    if (id != nullptr && published) {
        throw UsageError("--id and --published exclude each other");
    }
    const std::string* output = invocation.Value(kOutputOption.name);
    const Record record = RecordAt(file);
    // Every load goes through LoadFailure, so a library exception gets the reason and status of
    // its step. The published flag and the output path steer that mapping.
    const auto load = [&](auto&& call) {
        return Attempt("cannot load " + file, [&] {
            try {
                return call();
            } catch (const Exception& failure) {
                throw LoadFailure(file, published, output, failure);
            }
        });
    };
    Progress progress;
    if (output != nullptr) {
        // Written beside OUTPUT as it is read, and moved there once its
        // digest matched.
        const ProgressCallback shown = progress.Percent("loading " + file + " into " + *output);
        load([&] {
            id != nullptr ? record.LoadEntryToFile(std::stoi(*id), *output, shown)
                          : record.LoadToFile(*output, published, shown);
        });
        return kSuccess;
    }
    // The phase is sized by the record file on disk; FileSize gives 0 when that size cannot be
    // read.
    progress.Phase("loading " + file, FileSize(file));
    const auto content = load(
        [&] { return id != nullptr ? record.LoadEntry(std::stoi(*id)) : record.Load(published); });
    WriteOutput(nullptr, content, progress);
    return kSuccess;
}

int RunPublish(const Invocation& invocation) {
    const std::string& file = invocation.operands[0];
    Progress progress;
    Attempt(
        "cannot publish " + file,
        [&] { RecordAt(file).Publish(progress.Percent("publishing " + file)); }, file);
    return kSuccess;
}

}  // namespace Norvak::cli
