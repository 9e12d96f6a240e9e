/*
 * Builds the library's failure values and the text behind each step code. A failure is made from
 * its code text: what() and the shared wide text both hold the prefix and that text, and the
 * number the text spells is kept as the code. Two further constructors copy a failure and add
 * either a reason code or a finding, sharing the text so a step's failure can be copied again and
 * again without allocating. DescribeCode turns a code back into a sentence naming the step and
 * what can fail there.
 */
#include <norvak/Exception.h>

#include <climits>
#include <type_traits>

#include "platform/Text.h"

namespace Norvak {
namespace {

// Put before the code text in both what() and the wide text, so code 720 reads as NorvakProxy:720.
constexpr const wchar_t* kPrefix = L"NorvakProxy:";

// The number the decimal digits `code` spell; 0 when they are none, or
// spell a number an int cannot hold.
int CodeOf(const std::wstring& code) {
    // An empty text spells no number, so it is treated as 0, like any other text that is not a
    // code.
    if (code.empty()) {
        return 0;
    }
    long long value = 0;
    for (const wchar_t digit : code) {
        if (digit < L'0' || digit > L'9') {
            return 0;
        }
        value = value * 10 + (digit - L'0');
        // Checking after each digit keeps the value below about 2.2e10, far inside long long;
        // L"2147483648" goes over INT_MAX on its last digit and gives 0, while L"715" gives 7, 71
        // and then 715.
        if (value > INT_MAX) {
            return 0;
        }
    }
    return static_cast<int>(value);
}

}  // namespace

// A step failure is thrown as a copy of a value made once: the copy may not
// throw or allocate.
static_assert(std::is_nothrow_copy_constructible_v<Exception>);

// The text is built twice, once as UTF-8 for what() and once as the wide text that copies share;
// the code number comes from the bare code text, without the prefix.
Exception::Exception(const std::wstring& code)
    : std::runtime_error(platform::ToUtf8(kPrefix + code)),
      text_(std::make_shared<const std::wstring>(kPrefix + code)),
      code_(CodeOf(code)) {}

// Nothing here allocates: the base is copied and both texts are shared, which lets this be
// noexcept; a finding already on the step is kept along with the new reason.
Exception::Exception(const Exception& step, std::error_code reason) noexcept
    : std::runtime_error(step),
      text_(step.text_),
      code_(step.code_),
      reason_(reason),
      finding_(step.finding_) {}

// Unlike the reason constructor, this one allocates the finding and may throw; the new failure
// keeps the default reason.
Exception::Exception(const Exception& step, const std::wstring& finding)
    : std::runtime_error(step),
      text_(step.text_),
      code_(step.code_),
      finding_(std::make_shared<const std::wstring>(finding)) {}

// A failure without a finding gives a reference to a static empty string, so the result never
// dangles.
const std::wstring& Exception::Finding() const noexcept {
    static const std::wstring none;
    return finding_ ? *finding_ : none;
}

// Codes are grouped by step in hundreds: 100s create the audit log, 200s write an event, 300s
// create a record file, 400s and 500s verify, 600s save, 700s load, 800s publish, 1000s make a
// blank entry, 1100s export and import, 1200s import, 1400s read the owner, 1500s history, 1600s
// load one entry, 1700s review the audit log and 1800s survey a file. A code used by two
// operations names both.
const char* DescribeCode(int code) noexcept {
    switch (code) {
        // CreateAuditLog opens the new log under 100; the same code serves copying a record file,
        // so the text covers both.
        case 100:
            return "create the audit log: a folder is at its path, the key is refused, or the "
                   "new log cannot be made, opened or put in place; copy a record file: the "
                   "destination is a link, the source itself or too long, or the source cannot "
                   "be opened or copied, or the copy put in place";
        case 105:
            return "create the audit log: the new log cannot be written to or its version table "
                   "made";
        case 110:
            return "create the audit log: its computer table cannot be made; copy a record "
                   "file: the copy cannot be opened";
        case 115:
            return "create the audit log: its event table cannot be made";
        case 120:
            return "create the audit log: its version cannot be written; copy a record file: "
                   "the source does not read under the key, or the copy cannot be claimed for "
                   "this computer";
        case 130:
            return "create the audit log: its computer cannot be written; copy a record file: "
                   "the copy cannot be claimed for this user or committed";
        // LogEvent uses 200 to open the log, 210 to prepare the insert and 220 to run it.
        case 200:
            return "write an event: the audit log cannot be opened or attached, or is the "
                   "record file itself";
        case 210:
            return "write an event: the audit log does not read under the key, or the event "
                   "cannot be prepared";
        case 220:
            return "write an event: the audit log may only be read, or the event or the change "
                   "cannot be written or committed";
        // Record::Create fails at 300 for a link at the path, for a failure while rolling back or
        // placing an existing file, and when no new file can be made beside a file it replaces.
        case 300:
            return "create a record file: the path is a link, or the file there cannot be "
                   "replaced";
        // For a path with no file yet, failing to make the new file beside it falls here instead
        // of 300.
        case 305:
            return "create a record file: a folder, pipe or device is at the path, the path is "
                   "too long, or no new file can be made or opened beside it";
        case 310:
            return "create a record file: the new file cannot be written to or its version "
                   "table made";
        case 312:
            return "create a record file: its computer table cannot be made";
        case 314:
            return "create a record file: its owner table cannot be made";
        case 320:
            return "create a record file: its entry table or index cannot be made";
        case 330:
            return "create a record file: its version cannot be written";
        case 335:
            return "create a record file: its computer cannot be written";
        case 337:
            return "create a record file: its owner cannot be written";
        case 400:
            return "verify: the record file cannot be opened";
        case 410:
            return "verify: the entries cannot be read";
        case 415:
            return "verify: the record file is damaged (its structure fails the check)";
        case 500:
            return "verify an entry: the record file cannot be opened";
        case 510:
            return "verify an entry: the entry cannot be read";
        case 515:
            return "verify an entry: the record file is damaged (its structure fails the check)";
        // Record::Save opens under 600 and 610 through AuditedWrite; the texts also name importing
        // a file of another kind, which shares these codes.
        case 600:
            return "save, or import a file of another kind: the record file cannot be opened";
        case 610:
            return "save, or import a file of another kind: the record file does not read "
                   "under the key, stays locked by another writer, or its working copy cannot "
                   "be read";
        case 615:
            return "save, or import a file of another kind: the record file has no working "
                   "copy";
        case 620:
            return "save, or import a file of another kind: the change cannot be prepared";
        case 630:
            return "save, or import a file of another kind: the content is too large to "
                   "publish, or cannot be written";
        case 640:
            return "save a file: it cannot be opened, is not a regular file, cannot be read "
                   "whole, or changed while read";
        // Record::Load uses 700 to open, 710 or 715 for the published or unpublished query, 720
        // when that query has no row, 730 for NULL content and 740 for a digest mismatch.
        case 700:
            return "load: the record file cannot be opened";
        case 705:
            return "load: the record file is damaged (its structure fails the check)";
        case 710:
            return "load: the published versions cannot be read";
        case 715:
            return "load: the working copy cannot be read";
        case 720:
            return "load: there is no such entry (nothing published, or no working copy)";
        case 730:
            return "load: no content was ever saved in the entry";
        case 740:
            return "load: the content does not match its digest";
        case 750:
            return "load into a file: the destination is a link or the record file itself, or "
                   "cannot be made, written or put in place";
        // Record::Publish uses 800 and 810 to open, 815 when no row is unpublished, 850 and 860
        // for marking it published, and 875 and 880 for copying its content into the next working
        // copy.
        case 800:
            return "publish: the record file cannot be opened";
        case 810:
            return "publish: the record file does not read under the key, stays locked by "
                   "another writer, or its working copy cannot be read";
        case 815:
            return "publish: there is no working copy to publish";
        case 850:
            return "publish: the change cannot be prepared";
        case 860:
            return "publish: the working copy cannot be marked published";
        case 875:
            return "publish: the copy of the content into the next working copy cannot be "
                   "prepared";
        case 880:
            return "publish: the content cannot be copied into the next working copy";
        case 1000:
            return "create a blank entry: the record file cannot be opened";
        case 1030:
            return "create a blank entry: the record file does not read under the key, stays "
                   "locked by another writer, or the entry cannot be prepared";
        // Shared by making a blank entry and publishing, since Publish also inserts a blank entry
        // for the next working copy.
        case 1050:
            return "create a blank entry, or publish: the entry cannot be written, or its id "
                   "would pass the largest int";
        // Import and export share 1100 and 1110, with each text giving each operation's part.
        case 1100:
            return "export: the destination is a link or the record file itself, no file can "
                   "be made beside it, the record file cannot be opened, or the export cannot "
                   "be put in place; import: the record path is a link, or the source is "
                   "missing or cannot be opened";
        case 1105:
            return "import: the source fails to read under the key prefix for another reason "
                   "than a wrong key";
        case 1110:
            return "export: the re-keyed copy cannot be written; import: the source fails to "
                   "read without a key for another reason than being no database";
        case 1200:
            return "import: the source cannot be copied, or changed while it was copied";
        case 1201:
            return "import: no file can be made beside the record file";
        case 1215:
            return "import: the copy of the source cannot be opened";
        case 1230:
            return "import: the source is not exactly a record file (a table, index or column "
                   "more or less, a trigger, a view, an entry id out of range), or cannot be "
                   "read";
        case 1232:
            return "import: the source is damaged (its structure fails the check)";
        case 1235:
            return "import: the older published versions cannot be dropped from the copy";
        case 1240:
            return "import: the source's computer cannot be read";
        case 1250:
            return "import: the copy cannot be claimed for this computer";
        case 1255:
            return "import: the copy cannot be claimed for this user or committed";
        case 1260:
            return "import: the record file cannot take the copy's rows (its entry columns are "
                   "not a record file's, or a write failed), or the copy cannot be put in its "
                   "place";
        case 1290:
            return "import a file of another kind: it is not a regular file, cannot be read "
                   "whole or changed while read, or is too large to store";
        case 1400:
            return "read the owner: the record file cannot be opened";
        case 1415:
            return "read the owner: the file does not read under the key, or holds no owner";
        case 1500:
            return "history: the record file cannot be opened";
        case 1505:
            return "history: the file does not read under the key";
        case 1507:
            return "history: the file is damaged (its structure fails the check)";
        case 1510:
            return "history: the entries cannot be read";
        case 1600:
            return "load an entry: the record file cannot be opened";
        case 1605:
            return "load an entry: the record file is damaged (its structure fails the check)";
        case 1610:
            return "load an entry: the entry cannot be read";
        case 1620:
            return "load an entry: no entry has that id";
        case 1630:
            return "load an entry: no content was ever saved in it";
        case 1640:
            return "load an entry: the content does not match its digest";
        case 1650:
            return "load an entry into a file: the destination is a link or the record file "
                   "itself, or cannot be made, written or put in place";
        case 1700:
            return "review the audit log: it cannot be opened";
        case 1705:
            return "review the audit log: it does not read under the key";
        case 1707:
            return "review the audit log: it is damaged (its structure fails the check)";
        case 1710:
            return "review the audit log: the events cannot be read";
        // Surveying tries the database key, the key prefix and no key before failing at 1810.
        case 1800:
            return "survey a file: no database key is set, it is not a regular file, or it "
                   "cannot be opened read-only (a journal left beside it included)";
        case 1810:
            return "survey a file: it reads under none of the database key, the key prefix "
                   "and no key";
        case 1830:
            return "survey a file: it is not exactly a record file";
        case 1835:
            return "survey a file: it is damaged (its structure fails the check)";
        case 1840:
            return "survey a file: its rows cannot be read";
        // Any other number, including the 0 that CodeOf gives for a text that is not a code, lands
        // here.
        default:
            return "no step of the library has this code";
    }
}

}  // namespace Norvak
