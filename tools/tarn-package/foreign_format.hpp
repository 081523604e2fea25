// Internal header of the tool: what an input that is no message looks like, for diagnostics.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tarn_package::tool {

/// What `bytes`, the start of an input that did not read as a message, look like to a person, when
/// they look like something else: "empty", "JSON text", "an ELF file", "gzip-compressed data",
/// "a ZIP archive" or "text"; nothing otherwise (a damaged message, say).
[[nodiscard]] std::optional<std::string> foreign_format(std::span<const std::uint8_t> bytes);

} // namespace tarn_package::tool
