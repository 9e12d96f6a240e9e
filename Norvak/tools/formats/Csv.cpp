#include "formats/Csv.h"

#include <norvak/Text.h>

namespace Norvak::cli {

std::string CsvField(std::string_view utf8, bool text) {
    // The characters a spreadsheet takes as the start of a formula (OWASP's
    // list for CSV injection).
    const bool formula = text && !utf8.empty() &&
                         std::string_view("=+-@\t\r").find(utf8.front()) != std::string_view::npos;
    const bool quoted = formula || utf8.find_first_of(",\"\r\n") != std::string_view::npos;
    if (!quoted) {
        return std::string(utf8);
    }
    std::string field = formula ? "\"'" : "\"";
    for (char c : utf8) {
        field += c;
        if (c == '"') {
            field += '"';
        }
    }
    return field + '"';
}

CsvWriter& CsvWriter::Field(const std::string& field) {
    if (rowStarted_) {
        out_ << ',';
    }
    rowStarted_ = true;
    out_ << field;
    return *this;
}

CsvWriter& CsvWriter::Text(std::string_view utf8) {
    // A file name need not be UTF-8; the CSV must stay UTF-8 all the same.
    return Text(FromUtf8(utf8));
}

CsvWriter& CsvWriter::Text(const std::wstring& text) {
    return Field(CsvField(ToUtf8(text), true));
}

CsvWriter& CsvWriter::Value(std::string_view utf8) {
    return Field(CsvField(utf8, false));
}

CsvWriter& CsvWriter::Number(std::int64_t number) {
    return Field(std::to_string(number));
}

CsvWriter& CsvWriter::Bool(bool value) {
    return Field(value ? "true" : "false");
}

void CsvWriter::EndRow() {
    out_ << "\r\n";
    rowStarted_ = false;
}

}  // namespace Norvak::cli
