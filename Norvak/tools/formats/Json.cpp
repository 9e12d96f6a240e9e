/*
 * Writes JSON straight to the stream as calls arrive. Each value method first calls BeforeValue,
 * which uses the stack empty_ and the flag afterKey_ to decide whether a comma goes before the
 * value. Open pushes a level and Close pops it; once the outermost level closes, Close ends the
 * document with a newline. Calls must nest properly, and in an object Key must come before each
 * member's value.
 */
#include "formats/Json.h"

#include <norvak/Text.h>

#include <cstdio>

namespace Norvak::cli {
namespace {

// `text` (UTF-8) as a JSON string literal, quotes included.
std::string JsonQuoted(std::string_view text) {
    std::string quoted = "\"";
    for (char c : text) {
        switch (c) {
            case '"':
                quoted += "\\\"";
                break;
            case '\\':
                quoted += "\\\\";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '\r':
                quoted += "\\r";
                break;
            case '\t':
                quoted += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                    quoted += escape;
                } else {
                    quoted += c;
                }
        }
    }
    return quoted + "\"";
}

}  // namespace

void JsonWriter::BeforeValue() {
    // A value right after its key needs no comma, because Key already placed any comma the member
    // needed.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!empty_.empty()) {
        // After BeginObject, Key("a") and Number(1), the object is no longer empty, so Key("b")
        // writes the comma and the output reads {"a":1,"b":.
        if (!empty_.back()) {
            out_ << ',';
        }
        empty_.back() = false;
    }
}

JsonWriter& JsonWriter::Open(char bracket) {
    BeforeValue();
    out_ << bracket;
    empty_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::Close(char bracket) {
    out_ << bracket;
    empty_.pop_back();
    if (empty_.empty()) {
        out_ << '\n';
    }
    return *this;
}

JsonWriter& JsonWriter::BeginObject() {
    return Open('{');
}

JsonWriter& JsonWriter::EndObject() {
    return Close('}');
}

JsonWriter& JsonWriter::BeginArray() {
    return Open('[');
}

JsonWriter& JsonWriter::EndArray() {
    return Close(']');
}

JsonWriter& JsonWriter::Key(std::string_view name) {
    BeforeValue();
    out_ << JsonQuoted(name) << ':';
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::String(const std::wstring& text) {
    BeforeValue();
    out_ << JsonQuoted(ToUtf8(text));
    return *this;
}

JsonWriter& JsonWriter::Number(std::int64_t number) {
    BeforeValue();
    out_ << number;
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
    BeforeValue();
    out_ << (value ? "true" : "false");
    return *this;
}

JsonWriter& JsonWriter::Null() {
    BeforeValue();
    out_ << "null";
    return *this;
}

}  // namespace Norvak::cli
