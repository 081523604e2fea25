// Reads arbitrary bytes as a package and builds the image of every tile of a package that reads,
// checking each against a reference layout; a tile number that names no tile is refused.

#include <cstddef>
#include <cstdint>
#include <span>

#include "analysis_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarn_package;
    const auto app = Application::read(std::span(data, size));
    if (app) {
        fuzzing::check_tile_images(*app, true);
    }
    return 0;
}
