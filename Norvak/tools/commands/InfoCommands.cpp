/*
 * Reports what a record file holds without importing it. RunInfo asks SurveyFile for the file's
 * key, page layout, page size, owner, computer id, seal count and entries, then prints them as
 * text or as one JSON document; the exit status comes from the entries' verdicts. RunOwner reads
 * only the owner, through the handle RecordAt builds. The name functions turn the library's enums
 * into the words both outputs use.
 */
#include "commands/InfoCommands.h"

#include <norvak/FileSurvey.h>
#include <norvak/Text.h>

#include <filesystem>
#include <iostream>

#include "cli/Failure.h"
#include "cli/OutputFormat.h"
#include "commands/RecordCommands.h"
#include "files/FileChecks.h"
#include "formats/EntryFields.h"
#include "formats/Json.h"
#include "formats/Printable.h"

namespace Norvak::cli {
namespace {

// Any value other than Database and KeyPrefix, None included, leaves the switch and yields "none".
// KindName and the two layout functions follow the same pattern with their own defaults.
const char* KeyName(FileKey key) {
    switch (key) {
        case FileKey::Database:
            return "database key";
        case FileKey::KeyPrefix:
            return "key prefix";
        case FileKey::None:
            break;
    }
    return "none";
}

const char* KindName(FileKey key) {
    switch (key) {
        case FileKey::Database:
            return "a record file of this installation";
        case FileKey::KeyPrefix:
            return "an export";
        case FileKey::None:
            break;
    }
    return "a plain record file";
}

const char* LayoutName(PageLayout layout) {
    switch (layout) {
        case PageLayout::Legacy:
            return "legacy";
        case PageLayout::Current:
            return "current";
        case PageLayout::Plain:
            break;
    }
    return "plain";
}

const char* LayoutText(PageLayout layout) {
    switch (layout) {
        case PageLayout::Legacy:
            return "legacy (page 1 encrypted whole)";
        case PageLayout::Current:
            return "current (page 1 header bytes 16 to 23 in the clear)";
        case PageLayout::Plain:
            break;
    }
    return "plain (not encrypted)";
}

// Why SurveyFile refused the file, for the steps a user can do something
// about.
std::string Reason(const std::wstring& step) {
    // Maps the library steps a user can act on to a sentence. Any other step gets an empty reason.
    if (step == L"NorvakProxy:1800") {
        return "not a regular file, or cannot be opened read-only (a journal beside it "
               "included)";
    }
    if (step == L"NorvakProxy:1810") {
        return "opens under none of the database key, the key prefix and no key";
    }
    if (step == L"NorvakProxy:1830") {
        return "not exactly a record file";
    }
    return "";
}

}  // namespace

int RunInfo(const Invocation& invocation) {
    const std::string& file = invocation.operands[0];
    // A failure of the survey itself is rethrown as a LibraryFailure with status kFailure and the
    // reason chosen by Reason.
    const FileSurvey survey = Attempt("cannot survey " + file, [&] {
        try {
            return SurveyFile(std::filesystem::path(file));
        } catch (const Exception& failure) {
            throw LibraryFailure("cannot survey " + file, failure, kFailure,
                                 Reason(failure.GetText()));
        }
    });
    // Computed once, before either output, so the JSON "passed" member and the return value agree.
    const int status = EntriesStatus(survey.entries);
    if (invocation.Has(kJsonOption.name)) {
        JsonWriter json(std::cout);
        json.BeginObject()
            .Key("file")
            .String(FromUtf8(file))
            .Key("key")
            .String(FromUtf8(KeyName(survey.key)))
            .Key("layout")
            .String(FromUtf8(LayoutName(survey.layout)))
            .Key("page_size")
            .Number(survey.pageSize)
            .Key("owner")
            .String(survey.owner)
            .Key("computer_id")
            .String(survey.computerId);
        // Only a sealed file has the member: the output of others stays.
        if (survey.seals != 0) {
            json.Key("seals").Number(static_cast<std::int64_t>(survey.seals));
        }
        json.Key("entries").BeginArray();
        for (const EntryInfo& entry : survey.entries) {
            WriteEntryJson(json, entry);
        }
        json.EndArray().Key("passed").Bool(status == kSuccess).EndObject();
    } else {
        std::cout << "key: " << KeyName(survey.key) << " (" << KindName(survey.key)
                  << ")\npage layout: " << LayoutText(survey.layout)
                  << "\npage size: " << survey.pageSize << "\nowner: " << Printable(survey.owner)
                  << "\ncomputer id: " << Printable(survey.computerId) << '\n';
        // An unsealed file prints no seals line, just as its JSON has no seals member.
        if (survey.seals != 0) {
            std::cout << "seals: " << survey.seals << " (seal list, verify --trust)\n";
        }
        PrintEntriesText(std::cout, survey.entries);
    }
    return status;
}

int RunOwner(const Invocation& invocation) {
    const std::string& file = invocation.operands[0];
    const std::wstring owner = Attempt(
        "cannot read the owner of " + file, [&] { return RecordAt(file).GetOwner(); }, file);
    std::cout << Printable(owner) << '\n';
    return kSuccess;
}

}  // namespace Norvak::cli
