/*
 * Builds the CREATE TABLE texts for the Entry and Log tables by joining column definitions with a
 * fixed indent. Each text is built on the first call into a function-local static and returned by
 * reference after that.
 */
#include "Schema.h"

namespace Norvak::schema {
namespace {

const std::string kColumnIndent = "\t\t\t\t\t\t\t  ";

}  // namespace

std::string TableDefinition(const char* name, std::initializer_list<const char*> columns) {
    std::string text = std::string("CREATE TABLE ") + name + " (";
    const char* separator = "";
    for (const char* column : columns) {
        // For example, name "T" with columns "a" and "b" gives "CREATE TABLE T (", indent, "a", a
        // comma, indent, "b", then the closing indent and ")".
        text += separator + kColumnIndent + column;
        separator = ",";
    }
    return text + kColumnIndent + ")";
}

const std::string& CreateEntry() {
    // Initialization of a function-local static runs once, even under concurrent first calls.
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

}  // namespace Norvak::schema
