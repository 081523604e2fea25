// The workloads of the benchmarks, generated deterministically so that every run and every
// machine measures the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <tarn_package/tarn_package.hpp>

namespace tarn_package::bench {

/// A package whose size lies in its segment data: `mebibytes` / 0.5 tiles of 8 segments of
/// 64 KiB each, filled with pseudo-random bytes.
[[nodiscard]] Application data_heavy(std::size_t mebibytes);

/// The shape of a package whose size lies in its many small records.
struct RecordShape {
    std::uint32_t tiles = 1472;
    std::uint32_t segments_per_tile = 64;
    std::uint32_t bindings = 20'000;
    std::uint32_t steps_per_tile = 200;
};

/// The full record-heavy shape: 1,472 tiles × 64 segments, 20,000 bindings and 294,400 planned
/// steps.
inline constexpr RecordShape full_records{};

/// A sixteenth of it in tiles and bindings, small enough to run under an instruction counter.
inline constexpr RecordShape small_records{.tiles = 92, .bindings = 1250};

/// A package of many small records: segments of 16 initialised bytes, bindings with one slice
/// each, and one profile plan per tile whose steps carry texts, metadata and activities. Its
/// first output is the cycle profile binding, one slice per plan.
[[nodiscard]] Application record_heavy(const RecordShape& shape);

/// The smallest valid package plus `count` host pages whose indices are `i * stride` for i from 0,
/// each attached once: with a stride of the page map's bucket count (62,233 for 60,000 pages),
/// keys that an unkeyed hash of the number puts all in one bucket.
[[nodiscard]] Application host_pages(std::uint32_t count, std::uint32_t stride);

/// What a profiling run of `app` leaves behind: the contents of all its outputs back to back,
/// with rising counter readings in the cycle profile binding.
[[nodiscard]] std::vector<std::uint8_t> profile_run(const Application& app);

/// The bytes a record holds: its own size plus everything its texts and lists own.
[[nodiscard]] std::size_t record_bytes(const Application& app);
[[nodiscard]] std::size_t record_bytes(const ProfileReport& report);

/// The total number of segment data bytes of a package.
[[nodiscard]] std::size_t segment_bytes(const Application& app);

} // namespace tarn_package::bench
