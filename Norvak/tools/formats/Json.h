#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace Norvak::cli {

// Writes one JSON document to a stream as it is built, on one line; commas
// between members and elements are placed by the writer.
class JsonWriter {
  public:
    explicit JsonWriter(std::ostream& out) : out_(out) {}

    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    // The name of the next object member.
    JsonWriter& Key(std::string_view name);
    // Text, written as UTF-8.
    JsonWriter& String(const std::wstring& text);
    JsonWriter& Number(std::int64_t number);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();

  private:
    // Puts the comma that separates this value from the one before it.
    void BeforeValue();
    JsonWriter& Open(char bracket);
    JsonWriter& Close(char bracket);

    std::ostream& out_;
    // One entry per open object or array: whether it holds nothing yet.
    std::vector<bool> empty_;
    bool afterKey_ = false;
};

}  // namespace Norvak::cli
