/*
 * Reads and writes SSH wire fields. WireReader walks a view with one offset, and every read goes
 * through Fixed, the single place that checks bounds and throws through Short. WireWriter appends
 * big-endian integers and length-prefixed strings to its own buffer and hands the buffer over with
 * Take.
 */
#include "identity/encoding/Wire.h"

#include <limits>
#include <stdexcept>

#include "identity/Error.h"

namespace Norvak::identity {

void WireReader::Short() const {
    throw Error(Failure::kMalformed, std::string("the ") + what_ + " is truncated or malformed");
}

std::uint8_t WireReader::Byte() {
    return Fixed(1)[0];
}

std::uint32_t WireReader::Uint32() {
    const ByteView bytes = Fixed(4);
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

std::uint64_t WireReader::Uint64() {
    // Read in a statement of its own because the operands of | may be evaluated in either order,
    // which could swap the two halves.
    const std::uint64_t high = Uint32();
    return (high << 32) | Uint32();
}

ByteView WireReader::Fixed(std::size_t size) {
    // Comparing against remaining(), rather than adding size to offset_, cannot overflow even for
    // a huge size.
    if (size > remaining()) {
        Short();
    }
    const ByteView bytes = data_.subspan(offset_, size);
    offset_ += size;
    return bytes;
}

ByteView WireReader::String() {
    // A claimed length beyond the bytes left throws here, before anything is sized by it.
    const std::uint32_t size = Uint32();
    return Fixed(size);
}

std::string_view WireReader::Text() {
    const ByteView bytes = String();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

ByteView WireReader::Rest() {
    return Fixed(remaining());
}

void WireReader::ExpectEnd() const {
    if (!AtEnd()) {
        throw Error(Failure::kMalformed,
                    std::string("the ") + what_ + " has unexpected bytes after its last field");
    }
}

WireWriter& WireWriter::Byte(std::uint8_t value) {
    bytes_.push_back(value);
    return *this;
}

WireWriter& WireWriter::Uint32(std::uint32_t value) {
    // 258 becomes 00 00 01 02, most significant byte first.
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes_.push_back(static_cast<unsigned char>(value >> shift));
    }
    return *this;
}

WireWriter& WireWriter::Uint64(std::uint64_t value) {
    return Uint32(static_cast<std::uint32_t>(value >> 32))
        .Uint32(static_cast<std::uint32_t>(value));
}

WireWriter& WireWriter::Raw(ByteView bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

WireWriter& WireWriter::String(ByteView bytes) {
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("an SSH string field is longer than 4 GiB");
    }
    return Uint32(static_cast<std::uint32_t>(bytes.size())).Raw(bytes);
}

}  // namespace Norvak::identity
