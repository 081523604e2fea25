// Runs arbitrary bytes through Application::read and PackageView::open, from an aligned and from
// an unaligned span: every outcome must be the same error, or equal records, equal images of
// every tile (as vectors and laid into caller memory) and equal profile reports of the run output
// that follows the message.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include <tarn_package/package_view.hpp>

#include "fuzz_checks.hpp"

namespace {

using namespace tarn_package;

// Enough tiles to reach every layout path without letting one input take seconds.
constexpr std::size_t max_tiles_compared = 16;

template <class T>
void require_equal(const Result<T>& a, const Result<T>& b, const char* invariant) {
    fuzzing::require(a.has_value() == b.has_value(), invariant);
    if (a) {
        fuzzing::require(*a == *b, invariant);
    } else {
        fuzzing::require(a.error().what() == b.error().what(), invariant);
    }
}

void require_view_matches(const PackageView& view, const Application& app,
                          std::span<const std::uint8_t> input) {
    fuzzing::require(view.to_application() == app, "the view's records equal the read ones");
    const std::size_t tiles = std::min(app.tiles.size(), max_tiles_compared);
    for (std::size_t i = 0; i < tiles; ++i) {
        const std::uint32_t number = app.tiles[i].physical_tile;
        const auto expected = app.tile_image(number);
        require_equal(view.tile_image(number), expected, "the view's tile images equal the records'");
        if (expected) {
            std::vector<std::uint8_t> out(expected->size(), 0xa5);
            fuzzing::require(view.tile_image_into(number, out).has_value() && out == *expected,
                             "an image laid into caller memory equals the records'");
        }
    }
    const auto output = input.subspan(std::min(view.message_size(), input.size()));
    require_equal(view.profile_report(output, 1'500'000'000), app.profile_report(output, 1'500'000'000),
                  "the view's profile report equals the records'");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint64_t> aligned((size + 7) / 8);
    std::vector<std::uint8_t> shifted(size + 1);
    if (size != 0) {
        std::memcpy(aligned.data(), data, size);
        std::memcpy(shifted.data() + 1, data, size);
    }
    const std::span<const std::uint8_t> input(reinterpret_cast<const std::uint8_t*>(aligned.data()), size);
    const auto app = Application::read(input);
    for (const auto bytes : {input, std::span<const std::uint8_t>(shifted).subspan(1)}) {
        const auto view = PackageView::open(bytes);
        fuzzing::require(app.has_value() == view.has_value(), "open fails exactly when read fails");
        if (!app) {
            fuzzing::require(app.error().what() == view.error().what(), "open fails with read's error");
            continue;
        }
        require_view_matches(*view, *app, bytes);
    }
    return 0;
}
