#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The SSH wire encoding (RFC 4251, section 5) that keys, signatures and
// agent messages are made of: uint32 and uint64 big-endian, and string as
// a uint32 length followed by that many bytes.
namespace Norvak::identity {

using Bytes = std::vector<unsigned char>;
using ByteView = std::span<const unsigned char>;

// The bytes of `text`, as a view.
inline ByteView ViewOf(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Reads fields in order from bytes it does not own (they must outlive it).
// Every read is bounds-checked: a field that the remaining bytes cannot hold
// (a short uint32, a string whose length runs past the end) throws
// Error(kMalformed) naming `what`, and nothing is read past the end.
// What a read returns is a view into the bytes, never a copy, so secret
// bytes are not spread through memory. Not for use by two threads at once.
class WireReader {
  public:
    // `what` names the structure read, for messages ("signature",
    // "private key"); it must outlive the reader.
    WireReader(ByteView data, const char* what) : data_(data), what_(what) {}

    std::uint8_t Byte();
    std::uint32_t Uint32();
    std::uint64_t Uint64();
    // The next `size` bytes as they are.
    ByteView Fixed(std::size_t size);
    // A string field's bytes.
    ByteView String();
    // A string field as text (its bytes as they are).
    std::string_view Text();
    // Everything not read yet; the reader is then at its end.
    ByteView Rest();

    bool AtEnd() const { return offset_ == data_.size(); }
    std::size_t remaining() const { return data_.size() - offset_; }
    // Throws Error(kMalformed) when bytes are left after the last field.
    void ExpectEnd() const;

  private:
    [[noreturn]] void Short() const;

    ByteView data_;
    const char* what_;
    std::size_t offset_ = 0;
};

// Appends fields to a growing buffer. Throws std::length_error for a
// string longer than a uint32 can count.
class WireWriter {
  public:
    WireWriter& Byte(std::uint8_t value);
    WireWriter& Uint32(std::uint32_t value);
    WireWriter& Uint64(std::uint64_t value);
    // Bytes as they are, with no length before them.
    WireWriter& Raw(ByteView bytes);
    WireWriter& String(ByteView bytes);
    WireWriter& String(std::string_view text) { return String(ViewOf(text)); }

    const Bytes& bytes() const { return bytes_; }
    Bytes Take() { return std::move(bytes_); }

  private:
    Bytes bytes_;
};

}  // namespace Norvak::identity
