// Internal header, not for clients: conversions of single fields and lists between the records
// and the message, shared by the package and the profile report codecs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <capnp/blob.h>
#include <capnp/list.h>
#include <kj/debug.h>
#include <utf8.h>

#include <tarn_package/fields.hpp>
#include <tarn_package/records.hpp>

namespace tarn_package::detail {

/// The text as the message stores it; the string must outlive the call that copies it.
[[nodiscard]] inline capnp::Text::Reader text_of(const std::string& text) {
    return capnp::Text::Reader(text.c_str(), text.size());
}

/// A record list's length as a message list count. The runtime refuses lists beyond its own
/// limit; a length that does not even fit the count is refused here rather than truncated.
[[nodiscard]] inline unsigned list_count(std::size_t size) {
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        KJ_FAIL_REQUIRE("list too long for a message", size);
    }
    return static_cast<unsigned>(size);
}

/// The length of the longest prefix of `text` made of whole 8-byte blocks of ASCII bytes. Every
/// ASCII byte is a complete UTF-8 sequence on its own, so a check of the rest from there finds
/// the same first fault as a check of the whole text.
[[nodiscard]] inline std::size_t ascii_blocks(std::string_view text) {
    constexpr std::uint64_t high_bits = 0x8080808080808080;
    std::size_t done = 0;
    for (; text.size() - done >= sizeof(std::uint64_t); done += sizeof(std::uint64_t)) {
        std::uint64_t block;
        std::memcpy(&block, text.data() + done, sizeof block);
        if ((block & high_bits) != 0) {
            break;
        }
    }
    return done;
}

/// The length of the longest prefix of `text` that is UTF-8: the whole length when all of it
/// is. ASCII is taken 8 bytes at a time; the full check starts at the first block that holds
/// another byte.
[[nodiscard]] inline std::size_t valid_utf8_prefix(std::string_view text) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* rest = begin + ascii_blocks(text);
    while (rest != end && static_cast<unsigned char>(*rest) < 0x80) {
        ++rest; // the few ASCII bytes after the last whole block
    }
    if (rest == end) {
        return text.size();
    }
    return static_cast<std::size_t>(utf8::find_invalid(rest, end) - begin);
}

/// `Utf8` with the length of the valid prefix when `text` is not UTF-8. The one check of both
/// directions: a writer refuses exactly what its reader would.
[[nodiscard]] inline std::optional<PackageError> utf8_fault(std::string_view text) {
    const std::size_t valid = valid_utf8_prefix(text);
    if (valid != text.size()) {
        return PackageError::Utf8{valid};
    }
    return std::nullopt;
}

/// Fills a number list that was created with the vector's length.
inline void write_numbers(capnp::List<std::uint32_t>::Builder list,
                          const std::vector<std::uint32_t>& numbers) {
    for (unsigned i = 0; i < list.size(); ++i) {
        list.set(i, numbers[i]);
    }
}

/// The enumerant whose number is `number`, or `SchemaEnum` for a number the field tables do not
/// list.
template <DescribedEnum Enum>
[[nodiscard]] Result<Enum> enumerant_from(std::uint16_t number) {
    if (const auto value = enumerant_numbered<Enum>(number)) {
        return *value;
    }
    return std::unexpected(PackageError::SchemaEnum{number});
}

/// The message enumerant of a record enumerant: both carry the same numbers.
template <class WireEnum, class RecordEnum>
[[nodiscard]] WireEnum to_wire(RecordEnum kind) {
    return static_cast<WireEnum>(static_cast<std::uint16_t>(kind));
}

} // namespace tarn_package::detail
