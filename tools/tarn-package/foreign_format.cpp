/*
 * Guesses, for a diagnostic, what an input that did not read as a message looks like. It tries
 * known magic prefixes first, then looks at the first 64 KiB for JSON or plain text. When the
 * bytes look binary, it returns nothing.
 */
#include "foreign_format.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace tarn_package::tool {
namespace {

// The look at an input covers its start only.
constexpr std::size_t examined_bytes = std::size_t{1} << 16;

} // namespace

std::optional<std::string> foreign_format(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return "empty";
    }
    const auto starts_with = [&](std::string_view magic) {
        return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
    };
    if (starts_with("\x7f"
                    "ELF")) {
        return "an ELF file";
    }
    if (starts_with("\x1f\x8b")) {
        return "gzip-compressed data";
    }
    if (starts_with("PK\x03\x04")) {
        return "a ZIP archive";
    }
    // Only the first 65,536 bytes are scanned, so a large input costs no more than that.
    const auto start = bytes.first(std::min(bytes.size(), examined_bytes));
    const auto first = std::ranges::find_if_not(start, [](std::uint8_t c) { return std::isspace(c) != 0; });
    // An input that is only whitespace does not count as JSON; it falls through to the text check
    // and is reported as "text".
    if (first != start.end() && (*first == '{' || *first == '[')) {
        return "JSON text";
    }
    // A message's words hold zero bytes and binary numbers; text holds neither.
    const bool text =
        std::ranges::all_of(start, [](std::uint8_t c) { return c >= 0x20 || std::isspace(c) != 0; });
    if (text) {
        return "text";
    }
    return std::nullopt;
}

} // namespace tarn_package::tool
