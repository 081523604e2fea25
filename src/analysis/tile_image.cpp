#include <tarn_package/package_view.hpp>
#include <tarn_package/records.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>
#include <new>
#include <ranges>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "checked.hpp"
#include "model/event_emit.hpp"
#include "out_of_memory.hpp"

namespace tarn_package {
namespace {

using detail::checked_add;
using detail::hex;
using detail::invalid;

// Every step below is a template over the tile kind: the records' `TileImage`, whose segments own
// their bytes, and the view's `TileView`, whose segments point into the message. Both lay their
// image out through the same steps, into a vector or into the caller's memory.

/// The run of tile memory that a tile's segments cover: `load_base` up to `end` (exclusive).
struct Extent {
    std::uint32_t load_base = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t end = 0;

    [[nodiscard]] std::uint32_t size() const noexcept { return end - load_base; }
};

template <class Tile, class SegmentOf>
std::unexpected<PackageError> malformed(const Tile& tile, const SegmentOf& segment) {
    return invalid("malformed segment on tile " + std::to_string(tile.physical_tile) + ": address=0x" +
                   hex(segment.address) + " memory_size=" + std::to_string(segment.memory_size) +
                   " data_size=" + std::to_string(segment.data.size()));
}

// Every segment counts, those of memory size 0 included. A segment whose end does not fit in 32
// bits is refused: the image would wrap around the address space.
template <class Tile>
Result<Extent> image_extent(const Tile& tile) {
    Extent extent;
    for (const auto& segment : tile.segments) {
        const auto end = checked_add(segment.address, segment.memory_size);
        if (!end) {
            return malformed(tile, segment);
        }
        extent.load_base = std::min(extent.load_base, segment.address);
        extent.end = std::max(extent.end, *end);
    }
    return extent;
}

// A segment's data may outgrow its memory size (a package that has not been validated) and still
// land inside the image, which is then laid out as usual; only data that would be written past
// the image's end is refused.
template <class Tile>
Result<void> check_data_in_image(const Tile& tile, const Extent& extent) {
    const std::size_t image_size = extent.size();
    for (const auto& segment : tile.segments) {
        const std::size_t destination = segment.address - extent.load_base;
        const auto data_end = checked_add(destination, segment.data.size());
        if (!data_end || *data_end > image_size) {
            return malformed(tile, segment);
        }
    }
    return {};
}

/// Finds the first tile numbered `physical_tile` and the extent of its image, with every check
/// that precedes laying it out.
template <class Tiles>
auto plan_image(const Tiles& tiles, std::uint32_t physical_tile)
    -> Result<std::pair<const std::ranges::range_value_t<Tiles>*, Extent>> {
    const auto tile =
        std::ranges::find(tiles, physical_tile, &std::ranges::range_value_t<Tiles>::physical_tile);
    if (tile == std::ranges::end(tiles)) {
        return invalid("unknown tile " + std::to_string(physical_tile));
    }
    if (tile->segments.empty()) {
        return invalid("tile has no loadable segments");
    }
    auto extent = image_extent(*tile);
    if (!extent) {
        return std::unexpected(std::move(extent.error()));
    }
    if (auto fits = check_data_in_image(*tile, *extent); !fits) {
        return std::unexpected(std::move(fits.error()));
    }
    return std::pair{&*tile, *extent};
}

// One allocation at the final size, reserved but not yet filled. The size stays below 4 GiB,
// but a package that has not been validated may still ask for more than the host can give.
Result<std::vector<std::uint8_t>> reserve_image(std::uint32_t physical_tile, std::uint32_t image_size) {
    const auto refuse = [&] {
        return std::unexpected(detail::out_of_memory(
            std::to_string(image_size) + " bytes for the image of tile " + std::to_string(physical_tile)));
    };
    if (std::uint64_t{image_size} > std::vector<std::uint8_t>().max_size()) {
        return refuse();
    }
    try {
        std::vector<std::uint8_t> image;
        image.reserve(static_cast<std::size_t>(image_size));
        return image;
    } catch (const std::bad_alloc&) {
        return refuse();
    }
}

/// Where an image is laid out: a vector reserved at the image's size and grown as it is filled,
/// so that each byte is written once.
class VectorImage {
  public:
    explicit VectorImage(std::vector<std::uint8_t>& image) : image_(image) {}
    void zeros_up_to(std::size_t end) { image_.resize(end); }
    void append(std::span<const std::uint8_t> bytes) {
        image_.insert(image_.end(), bytes.begin(), bytes.end());
    }
    std::uint8_t* zeroed(std::size_t size) {
        image_.resize(size);
        return image_.data();
    }

  private:
    std::vector<std::uint8_t>& image_;
};

/// The caller's memory, exactly the image's size.
class SpanImage {
  public:
    explicit SpanImage(std::span<std::uint8_t> out) : out_(out) {}
    void zeros_up_to(std::size_t end) {
        std::fill(out_.begin() + static_cast<std::ptrdiff_t>(filled_),
                  out_.begin() + static_cast<std::ptrdiff_t>(end), std::uint8_t{0});
        filled_ = end;
    }
    void append(std::span<const std::uint8_t> bytes) {
        if (!bytes.empty()) {
            std::memcpy(out_.data() + filled_, bytes.data(), bytes.size());
        }
        filled_ += bytes.size();
    }
    std::uint8_t* zeroed(std::size_t size) {
        std::fill_n(out_.data(), size, std::uint8_t{0});
        return out_.data();
    }

  private:
    std::span<std::uint8_t> out_;
    std::size_t filled_ = 0;
};

// Whether the segments' data, in list order, lies at ascending addresses without overlap, as a
// toolchain lays out a tile. Only then can the image be filled front to back; any other order
// takes the general path.
template <class Tile>
bool ascending_data(const Tile& tile) {
    std::uint64_t data_end = 0;
    for (const auto& segment : tile.segments) {
        if (segment.data.empty()) {
            continue; // places no bytes, wherever it lies
        }
        if (segment.address < data_end) {
            return false;
        }
        data_end = std::uint64_t{segment.address} + segment.data.size();
    }
    return true;
}

// Lays the image out. In bounds: every segment's data ends inside the image, as checked by
// `plan_image`. With ascending data the image is filled front to back, each byte written once:
// zeros for every gap, the data of each segment as one block. Any other layout zeroes the whole
// image, then copies the segments in list order, so that where data overlaps (never in a valid
// package) the later segment's bytes remain.
template <class Tile, class Image>
void lay_out(const Tile& tile, const Extent& extent, Image& image) {
    if (ascending_data(tile)) {
        for (const auto& segment : tile.segments) {
            if (!segment.data.empty()) {
                image.zeros_up_to(segment.address - extent.load_base);
                image.append(std::span<const std::uint8_t>(segment.data));
            }
        }
        image.zeros_up_to(extent.size());
        return;
    }
    std::uint8_t* const bytes = image.zeroed(extent.size());
    for (const auto& segment : tile.segments) {
        std::ranges::copy(segment.data, bytes + (segment.address - extent.load_base));
    }
}

void emit_reconstruction(std::uint32_t physical_tile, std::uint32_t load_base, std::size_t image_bytes) {
    // The address text is built only for a listener.
    if (!detail::events_enabled()) {
        return;
    }
    const std::string base = "0x" + hex(load_base);
    detail::emit(EventLevel::Trace, "reconstructing tile image",
                 {{"physical_tile", std::uint64_t{physical_tile}},
                  {"load_base", std::string_view(base)},
                  {"image_bytes", std::uint64_t{image_bytes}}});
}

template <class Tiles>
Result<std::vector<std::uint8_t>> image_of(const Tiles& tiles, std::uint32_t physical_tile) {
    const auto plan = plan_image(tiles, physical_tile);
    if (!plan) {
        return std::unexpected(plan.error());
    }
    const auto& [tile, extent] = *plan;
    auto image = reserve_image(physical_tile, extent.size());
    if (!image) {
        return image;
    }
    emit_reconstruction(physical_tile, extent.load_base, extent.size());
    VectorImage out(*image);
    lay_out(*tile, extent, out);
    return image;
}

} // namespace

Result<std::vector<std::uint8_t>> Application::tile_image(std::uint32_t physical_tile) const {
    return image_of(tiles, physical_tile);
}

Result<std::vector<std::uint8_t>> PackageView::tile_image(std::uint32_t physical_tile) const {
    return image_of(tiles(), physical_tile);
}

Result<std::size_t> PackageView::tile_image_size(std::uint32_t physical_tile) const {
    const auto plan = plan_image(tiles(), physical_tile);
    if (!plan) {
        return std::unexpected(plan.error());
    }
    return std::size_t{plan->second.size()};
}

Result<void> PackageView::tile_image_into(std::uint32_t physical_tile, std::span<std::uint8_t> out) const {
    const auto plan = plan_image(tiles(), physical_tile);
    if (!plan) {
        return std::unexpected(plan.error());
    }
    const auto& [tile, extent] = *plan;
    if (out.size() != extent.size()) {
        return invalid("the image of tile " + std::to_string(physical_tile) + " has " +
                       std::to_string(extent.size()) + " bytes, but the buffer given for it has " +
                       std::to_string(out.size()));
    }
    emit_reconstruction(physical_tile, extent.load_base, extent.size());
    SpanImage image(out);
    lay_out(*tile, extent, image);
    return {};
}

} // namespace tarn_package
