// Internal header of the JSON form: the text encodings of byte strings written straight into a
// caller's buffer, for the writers that stream a document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarn_package::detail {

/// The length of the base64 text of `bytes` bytes, padding included.
[[nodiscard]] constexpr std::size_t base64_size(std::size_t bytes) noexcept {
    return (bytes + 2) / 3 * 4;
}

/// Writes the base64 text of `bytes` to `text`, which has room for `base64_size` characters, and
/// returns the end of what it wrote. Only the last call for a byte string may take a number of
/// bytes that is not a multiple of 3: the text ends with its padding.
char* write_base64(std::span<const std::uint8_t> bytes, char* text) noexcept;

/// Writes the two lowercase hexadecimal digits of every byte to `text` and returns the end.
char* write_hex(std::span<const std::uint8_t> bytes, char* text) noexcept;

} // namespace tarn_package::detail
