/*
 * Builds the SQL texts of the record and log tables and of their statements, and the wide-text
 * details of audit events, from fixed pieces. Texts without arguments are built once, on first
 * call, into function-local statics and returned by reference, so each caller sees the same string
 * for the program's life. InsertEvent and the event details take arguments and are built anew on
 * each call.
 */
#include "core/Compatibility.h"

#include <initializer_list>

namespace Norvak::compat {
namespace {

// `pieces` with `separator` between each two.
std::string Join(std::initializer_list<const char*> pieces, const std::string& separator) {
    // Join({"a", "b"}, ", ") gives "a, b"; an empty list gives "". An empty leading piece leaves
    // text empty, so the next piece gets no separator before it.
    std::string text;
    for (const char* piece : pieces) {
        if (!text.empty()) {
            text += separator;
        }
        text += piece;
    }
    return text;
}

// "CREATE TABLE <name> (" then each column definition after seven tabs and
// two blanks, separated by commas, then seven tabs, two blanks and ")".
std::string TableDefinition(const char* name, std::initializer_list<const char*> columns) {
    // TableDefinition("T", {"a", "b"}) gives "CREATE TABLE T (" + indent + "a," + indent + "b" +
    // indent + ")": the indent goes before the first column and before the closing parenthesis as
    // well as after each comma.
    const std::string indent = "\t\t\t\t\t\t\t  ";
    return std::string("CREATE TABLE ") + name + " (" + indent + Join(columns, "," + indent) +
           indent + ")";
}

}  // namespace

const std::string& CreateEntry() {
    // Nine columns; the table's defining text is this exact string.
    static const std::string text = TableDefinition(
        "Entry", {"id INTEGER PRIMARY KEY AUTOINCREMENT", "Content BLOB",
                  "ContentDigitalSignature BLOB", "Published INTEGER", "Created DATETIME",
                  "Modified DATETIME", "Name TEXT", "Action TEXT", "OtherDigitalSignature BLOB"});
    return text;
}

const std::string& CreateLog() {
    static const std::string text = TableDefinition(
        "Log", {"id INTEGER PRIMARY KEY AUTOINCREMENT", "Created DATETIME", "Name TEXT",
                "EventType INT", "EventDetail TEXT", "DigitalSignature BLOB"});
    return text;
}

const std::string& InsertBlankEntry() {
    // Eight columns and eight placeholders; id is left out so that AUTOINCREMENT assigns it.
    static const std::string text =
        "INSERT INTO Entry (Content, ContentDigitalSignature, Published, Created, Modified, Name, "
        "Action, OtherDigitalSignature) " +
        std::string(10, '\t') + "   VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
    return text;
}

const std::string& UpdateSaved() {
    // Each piece is joined with a blank and eleven tabs; nine placeholders, the last being the id
    // of the row.
    static const std::string text =
        Join({"UPDATE Entry SET", "Content=?,", "ContentDigitalSignature=?,", "Published=?,",
              "Created=?,", "Modified=?,", "Name=?,", "Action=?,", "OtherDigitalSignature=?",
              "WHERE id=?"},
             " " + std::string(11, '\t'));
    return text;
}

const std::string& UpdatePublished() {
    // Content and ContentDigitalSignature are left as they are; seven placeholders, the last being
    // id, joined with a blank and sixteen tabs.
    static const std::string text =
        Join({"UPDATE Entry SET", "Published=?,", "Created=?,", "Modified=?,", "Name=?,",
              "Action=?,", "OtherDigitalSignature=?", "WHERE id=?"},
             " " + std::string(16, '\t'));
    return text;
}

std::string InsertEvent(const char* schema) {
    // Two blanks follow the column list before the second gap.
    const std::string gap = std::string(10, '\t') + "   ";
    return std::string("INSERT INTO ") + schema + ".Log " + gap +
           "(EventType, EventDetail, Name, Created, DigitalSignature)  " + gap +
           "VALUES(?, ?, ?, ?, ?)";
}

std::wstring CreatedRecordEvent(const std::wstring& record) {
    return L"Created record file: " + record;
}

std::wstring CreatedBlankEvent(const std::wstring& record) {
    return L"Created blank unpublished record in: " + record;
}

std::wstring SavedEvent(const std::wstring& record) {
    return L"Updated unplublished record in: " + record;
}

std::wstring PublishedEvent(const std::wstring& record) {
    return L"Published record in: " + record;
}

std::wstring ExportedEvent(const std::wstring& record, const std::wstring& destination) {
    return L"Exported record file " + record + L" to " + destination;
}

std::wstring ImportedEvent(const std::wstring& computer, const std::wstring& source,
                           const std::wstring& record) {
    // The computer comes before the source file and the record comes last.
    return L"Imported Norvak file from computer " + computer + L" and file " + source + L" to " +
           record;
}

std::wstring ImportedForeignEvent(const std::wstring& source, const std::wstring& record) {
    return L"Imported NON-Norvak file from " + source + L" to " + record;
}

std::wstring SealedEvent(const std::wstring& version, const std::wstring& record,
                         const std::wstring& meaning, const std::wstring& principal) {
    // The version is placed before the record, and the principal last.
    return L"Sealed version " + version + L" of: " + record + L" as " + meaning + L" by " +
           principal;
}

}  // namespace Norvak::compat
