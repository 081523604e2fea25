// Feeds arbitrary bytes to the profile report reader from an aligned span, an unaligned span and
// a stream. All three must agree, and a report that reads must write, read back equal and write
// the same bytes again.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarn_package;
    const auto report = fuzzing::read_every_way<ProfileReport>(std::span(data, size));
    if (report) {
        fuzzing::require_stable_round_trip(*report);
    }
    return 0;
}
