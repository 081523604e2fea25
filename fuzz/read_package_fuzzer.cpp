// Feeds arbitrary bytes to the package reader from an aligned span, an unaligned span and a
// stream. All three must agree, and a package that reads must be valid, write, read back equal
// and write the same bytes again.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarn_package;
    const auto app = fuzzing::read_every_way<Application>(std::span(data, size));
    if (app) {
        fuzzing::require(app->validate().has_value(), "a package that reads is valid");
        fuzzing::require_stable_round_trip(*app);
    }
    return 0;
}
