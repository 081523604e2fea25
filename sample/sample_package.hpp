// The sample package: the one fully populated package that the tool writes (`example`, `demo`),
// the tests start from and the fuzz corpus is seeded with. Internal to the project.
#pragma once

#include <cstdint>
#include <vector>

#include <tarn_package/records.hpp>

namespace tarn_package::sample {

/// The profile step of the sample: a compute step with metadata and two exchange activities.
[[nodiscard]] ProfileStep sample_step();

/// The fully populated sample: one tile (0) with one segment at 0x4c000 of memory size 8 holding
/// 1, 2, 3, 4, a profile plan with one step, a configuration write, the debug map, two host pages
/// and the batched host call "batched". Valid, although the call's output slice overlaps its
/// first input slice.
[[nodiscard]] Application sample_application();

/// The sample with an output binding "profile.cycles" that holds, for every profiled tile, the
/// counter readings of a profiling run: one word per planned step and one at the end.
[[nodiscard]] Application profiled_sample_application();

/// The bytes that a profiling run of `app` leaves in its outputs, back to back: zeros, except
/// for the cycle profile binding, whose words rise by a few hundred cycles per step. Meant for
/// the sample: the extents of the outputs are trusted to be small.
[[nodiscard]] std::vector<std::uint8_t> sample_run_output(const Application& app);

} // namespace tarn_package::sample
