// The baselines the library's operations are measured against: what the same work costs when
// it is done by hand, without the library's checks.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <tarn_package/records.hpp>

namespace tarn_package::bench {

/// Builds the records of the package message in `message` (8-byte aligned) without checking
/// its header, texts, enumerants or counts.
[[nodiscard]] Application unchecked_application(std::span<const std::uint8_t> message);

/// Builds the records of the report message in `message` (8-byte aligned) without checks.
[[nodiscard]] ProfileReport unchecked_report(std::span<const std::uint8_t> message);

/// Builds the report's message directly with the message runtime and appends it, framed, to
/// `output`: no checks, one copy of the message into the reserved vector.
void raw_report_write(const ProfileReport& report, std::vector<std::uint8_t>& output);

} // namespace tarn_package::bench
