// Internal header of the tool: frequencies as people write them on a command line.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tarn_package::tool {

/// A frequency in whole hertz from "1500000000", hexadecimal "0x59682f00",
/// "1.5e9", "1.5GHz", "1500MHz", "1500000kHz" or "32768Hz" (the unit's case aside; a space may
/// stand before it). The value is exact: a decimal fraction is kept as written, never rounded
/// through a binary float, and one that leaves a fraction of a hertz is refused, as are negative
/// values and values beyond 64 bits. The error says what was wrong.
[[nodiscard]] std::expected<std::uint64_t, std::string> parse_frequency(std::string_view text);

} // namespace tarn_package::tool
