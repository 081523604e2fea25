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

/// Walks the package message in `message` (8-byte aligned) in place with the runtime's readers,
/// reading every field that validation reads (tile and segment numbers, data sizes, every
/// binding, page, call and debug entry, every step's index) but checking nothing and building
/// nothing. Returns a sum of what it read, so that nothing is left out.
[[nodiscard]] std::uint64_t in_place_walk(std::span<const std::uint8_t> message);

/// The walk, then one copy of the segments of the tile numbered `physical_tile` into `out`, each
/// at its offset from the tile's first segment's address (the image of a tile whose segments are
/// filled and contiguous).
void walk_and_copy_tile(std::span<const std::uint8_t> message, std::uint32_t physical_tile,
                        std::span<std::uint8_t> out);

/// Copies the segments of every tile of `message` into `out` in turn, as a loader that stages
/// each tile's image in one buffer: no walk beyond finding the segments.
std::uint64_t copy_every_tile(std::span<const std::uint8_t> message, std::span<std::uint8_t> out);

/// Builds the records of the report message in `message` (8-byte aligned) without checks.
[[nodiscard]] ProfileReport unchecked_report(std::span<const std::uint8_t> message);

/// Builds the report's message directly with the message runtime and appends it, framed, to
/// `output`: no checks, one copy of the message into the reserved vector.
void raw_report_write(const ProfileReport& report, std::vector<std::uint8_t>& output);

} // namespace tarn_package::bench
