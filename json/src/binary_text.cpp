#include <tarn_package/json.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "binary_text.hpp"

namespace tarn_package {
namespace {

constexpr std::string_view base64_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view hex_digits = "0123456789abcdef";
constexpr int not_a_digit = -1;

constexpr std::array<int, 256> base64_values() {
    std::array<int, 256> values{};
    values.fill(not_a_digit);
    for (std::size_t i = 0; i < base64_alphabet.size(); ++i) {
        values[static_cast<unsigned char>(base64_alphabet[i])] = static_cast<int>(i);
    }
    return values;
}

constexpr auto base64_value = base64_values();

// The two base64 digits of every 12-bit value and the two hexadecimal digits of every byte, so
// that the encoders look up one pair of characters at a time.
using DigitPair = std::array<char, 2>;

constexpr std::array<DigitPair, 4096> base64_pairs() {
    std::array<DigitPair, 4096> pairs{};
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        pairs[i] = {base64_alphabet[i >> 6], base64_alphabet[i & 0x3f]};
    }
    return pairs;
}

constexpr std::array<DigitPair, 256> hex_pairs() {
    std::array<DigitPair, 256> pairs{};
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        pairs[i] = {hex_digits[i >> 4], hex_digits[i & 0xf]};
    }
    return pairs;
}

constexpr auto base64_pair = base64_pairs();
constexpr auto hex_pair = hex_pairs();

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return not_a_digit;
}

std::unexpected<PackageError> refuse(std::string message) {
    return std::unexpected(PackageError::invalid(std::move(message)));
}

// The number of padding characters at the end of a base64 text of a length divisible by 4.
Result<std::size_t> base64_padding(std::string_view text) {
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    if (text.substr(0, text.size() - padding).find('=') != std::string_view::npos) {
        return refuse("misplaced base64 padding");
    }
    return padding;
}

} // namespace

namespace detail {

char* write_base64(std::span<const std::uint8_t> bytes, char* text) noexcept {
    constexpr std::size_t prefetch_distance = 2048;
    std::size_t i = 0;
    // Two groups of 3 bytes at a time from one 8-byte load, whose last 2 bytes are not used. The
    // bytes 2 KiB ahead are asked for early: without it the encoder waits on memory at every
    // page, and takes twice as long on large segments.
    for (; i + 8 <= bytes.size(); i += 6) {
        __builtin_prefetch(bytes.data() + std::min(i + prefetch_distance, bytes.size()));
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + i, sizeof word);
        if constexpr (std::endian::native == std::endian::little) {
            word = std::byteswap(word);
        }
        std::memcpy(text, base64_pair[word >> 52].data(), 2);
        std::memcpy(text + 2, base64_pair[(word >> 40) & 0xfff].data(), 2);
        std::memcpy(text + 4, base64_pair[(word >> 28) & 0xfff].data(), 2);
        std::memcpy(text + 6, base64_pair[(word >> 16) & 0xfff].data(), 2);
        text += 8;
    }
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group =
            std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        std::memcpy(text, base64_pair[group >> 12].data(), 2);
        std::memcpy(text + 2, base64_pair[group & 0xfff].data(), 2);
        text += 4;
    }
    const std::size_t rest = bytes.size() - i;
    if (rest != 0) {
        const std::uint32_t group =
            std::uint32_t{bytes[i]} << 16 | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0U);
        std::memcpy(text, base64_pair[group >> 12].data(), 2);
        text[2] = rest == 2 ? base64_alphabet[(group >> 6) & 0x3f] : '=';
        text[3] = '=';
        text += 4;
    }
    return text;
}

char* write_hex(std::span<const std::uint8_t> bytes, char* text) noexcept {
    for (const std::uint8_t byte : bytes) {
        std::memcpy(text, hex_pair[byte].data(), 2);
        text += 2;
    }
    return text;
}

} // namespace detail

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    // The size the callback returns is computed, not taken from its second argument, which
    // libstdc++ 12 sets to the capacity rather than to the size asked for.
    std::string text;
    text.resize_and_overwrite(detail::base64_size(bytes.size()), [&](char* data, std::size_t) {
        return static_cast<std::size_t>(detail::write_base64(bytes, data) - data);
    });
    return text;
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return refuse("base64 length " + std::to_string(text.size()) + " is not a multiple of 4");
    }
    const auto padding = base64_padding(text);
    if (!padding) {
        return std::unexpected(padding.error());
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    const std::size_t digits = text.size() - *padding;
    for (std::size_t i = 0; i < digits; ++i) {
        const int value = base64_value[static_cast<unsigned char>(text[i])];
        if (value == not_a_digit) {
            return refuse("invalid base64 character at offset " + std::to_string(i));
        }
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (i % 4 == 3) {
            bytes.insert(bytes.end(),
                         {static_cast<std::uint8_t>(group >> 16), static_cast<std::uint8_t>(group >> 8),
                          static_cast<std::uint8_t>(group)});
            group = 0;
        }
    }
    // The last group: 2 or 3 digits carry 1 or 2 bytes; the bits beyond them must be zero so
    // that every byte string has exactly one encoding.
    if (*padding == 2) {
        if ((group & 0xf) != 0) {
            return refuse("nonzero trailing bits in base64");
        }
        bytes.push_back(static_cast<std::uint8_t>(group >> 4));
    } else if (*padding == 1) {
        if ((group & 0x3) != 0) {
            return refuse("nonzero trailing bits in base64");
        }
        bytes.push_back(static_cast<std::uint8_t>(group >> 10));
        bytes.push_back(static_cast<std::uint8_t>(group >> 2));
    }
    return bytes;
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.resize_and_overwrite(bytes.size() * 2, [&](char* data, std::size_t) {
        return static_cast<std::size_t>(detail::write_hex(bytes, data) - data);
    });
    return text;
}

Result<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
    if (text.size() % 2 != 0) {
        return refuse("hexadecimal length " + std::to_string(text.size()) + " is odd");
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_value(text[i]);
        const int low = hex_value(text[i + 1]);
        if (high == not_a_digit || low == not_a_digit) {
            return refuse("invalid hexadecimal digit at offset " +
                          std::to_string(high == not_a_digit ? i : i + 1));
        }
        bytes.push_back(static_cast<std::uint8_t>((high << 4) | low));
    }
    return bytes;
}

} // namespace tarn_package
