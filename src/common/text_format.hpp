// Internal header, not for clients: the number and count formats that the library's messages
// and the tool's texts share.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace tarn_package::detail {

/// Lowercase hexadecimal without leading zeros and without "0x": 0x4c000 gives "4c000".
[[nodiscard]] inline std::string hex(std::uint64_t value) {
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, value, 16);
    return std::string(digits, result.ptr);
}

/// As `hex`, with "0x" in front: 0x4c000 gives "0x4c000".
[[nodiscard]] inline std::string hex0x(std::uint64_t value) {
    return "0x" + hex(value);
}

/// `one` when `count` is 1, `many` otherwise.
[[nodiscard]] constexpr std::string_view plural(std::uint64_t count, std::string_view one,
                                                std::string_view many) noexcept {
    return count == 1 ? one : many;
}

/// "1 tile", "3 batches": the count and the noun in its number.
[[nodiscard]] inline std::string counted(std::uint64_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(plural(count, one, many));
}

/// "1 tile", "3 tiles": as above for nouns whose plural adds "s".
[[nodiscard]] inline std::string counted(std::uint64_t count, std::string_view noun) {
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

/// `value` with exactly `decimals` decimals: fixed(1.5, 3) gives "1.500".
[[nodiscard]] inline std::string fixed(double value, int decimals) {
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return std::string(text, static_cast<std::size_t>(std::clamp(length, 0, int{sizeof text} - 1)));
}

/// `value` with at most `max_decimals` decimals and no trailing zeros: compact(1.50, 2) gives "1.5".
[[nodiscard]] inline std::string compact(double value, int max_decimals) {
    std::string text = fixed(value, max_decimals);
    if (text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') {
            text.pop_back();
        }
    }
    return text == "-0" ? "0" : text;
}

/// The smallest of 1, 2 and 5 times a power of ten that is at least `needed`: a step between
/// labels that gives round labels to things numbered from 0.
[[nodiscard]] inline std::size_t round_stride(std::size_t needed) {
    for (std::size_t magnitude = 1;; magnitude *= 10) {
        for (const std::size_t factor : {1UL, 2UL, 5UL}) {
            if (factor * magnitude >= needed) {
                return factor * magnitude;
            }
        }
    }
}

} // namespace tarn_package::detail
