#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace Norvak::cli {

// One field of a CSV row as RFC 4180 writes it: quoted when it holds a
// comma, a quote, CR or LF, with its quotes doubled. A text field (`text`
// true) that begins with =, +, -, @, a tab or CR also gets a leading
// apostrophe and quotes, so that a spreadsheet shows it as text instead of
// running it as a formula; numbers and fixed words are written as they are.
std::string CsvField(std::string_view utf8, bool text);

// Writes CSV rows to a stream as they are built, fields separated by commas
// and rows ended by CR LF. Not for use by more than one thread at a time.
class CsvWriter {
  public:
    explicit CsvWriter(std::ostream& out) : out_(out) {}

    // A field from a file or a user: guarded against formulas; bytes that
    // are not UTF-8 become U+FFFD.
    CsvWriter& Text(std::string_view utf8);
    CsvWriter& Text(const std::wstring& text);
    // A number, a verdict or a word of the tool's own: written unguarded.
    CsvWriter& Value(std::string_view utf8);
    CsvWriter& Number(std::int64_t number);
    CsvWriter& Bool(bool value);
    // Ends the row.
    void EndRow();

  private:
    CsvWriter& Field(const std::string& field);

    std::ostream& out_;
    bool rowStarted_ = false;
};

}  // namespace Norvak::cli
