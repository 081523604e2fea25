// Internal header, not for clients: the segment table that opens a message in the standard
// stream framing. It holds the segment count less one, then each segment's size in words, as
// 32-bit little-endian numbers padded to whole words; the segments follow in order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "little_endian.hpp"

namespace tarn_package::detail {

inline constexpr std::size_t word_bytes = 8;

/// The most segments a message may declare, as many as the runtime's own readers accept. A
/// message of this library's writer has a few dozen at most, since each new segment is at least
/// as large as all before it.
inline constexpr std::uint64_t max_segments = 512;

/// The segment count that the table opening with the word at `first_word` declares; it may
/// exceed `max_segments`.
[[nodiscard]] inline std::uint64_t declared_segments(const std::uint8_t* first_word) noexcept {
    return std::uint64_t{load_le32(first_word)} + 1;
}

/// The words of the table of a message of `segments` segments.
[[nodiscard]] constexpr std::uint64_t table_words(std::uint64_t segments) noexcept {
    return (segments + 2) / 2;
}

/// The size in words of segment `index` of the table at `table`.
[[nodiscard]] inline std::uint64_t segment_size(const std::uint8_t* table, std::uint64_t index) noexcept {
    return load_le32(table + 4 + 4 * index);
}

/// The words of all `segments` segments of the table at `table`. Cannot overflow: at most
/// `max_segments` sizes below 2^32 each.
[[nodiscard]] inline std::uint64_t segment_words(const std::uint8_t* table, std::uint64_t segments) noexcept {
    std::uint64_t words = 0;
    for (std::uint64_t i = 0; i < segments; ++i) {
        words += segment_size(table, i);
    }
    return words;
}

/// The first segment of the message that opens `bytes`, cut to whole words where `bytes` end;
/// nothing when they end before the segment's first word or the table is impossible.
[[nodiscard]] inline std::optional<std::span<const std::uint8_t>>
first_segment(std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.size() < word_bytes) {
        return std::nullopt;
    }
    const std::uint64_t segments = declared_segments(bytes.data());
    const std::uint64_t available = bytes.size() / word_bytes;
    if (segments > max_segments || table_words(segments) >= available) {
        return std::nullopt;
    }
    const std::uint64_t words = std::min(segment_size(bytes.data(), 0), available - table_words(segments));
    return bytes.subspan(static_cast<std::size_t>(table_words(segments) * word_bytes),
                         static_cast<std::size_t>(words * word_bytes));
}

} // namespace tarn_package::detail
