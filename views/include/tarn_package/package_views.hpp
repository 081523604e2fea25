#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <tarn_package/json.hpp>
#include <tarn_package/records.hpp>
#include <tarn_package/tile_selection.hpp>

namespace tarn_package {

/// What the views of a package show of its tiles.
struct PackageViewOptions {
    /// The tiles that the sections listing tiles show (tiles, profile plans, debug regions of one
    /// tile, memory use) and that the memory summary counts; without it, every tile.
    std::optional<TileSelection> tiles;
    /// Rows of each section that lists tiles: the first in package order, or the fullest for
    /// the memory use; without it, every row. The memory summary still counts every tile shown.
    std::optional<std::size_t> top;
};

/// A summary of a package that was read (so its header held exactly the values this library
/// writes): header, tiles, bindings, host exchange, entry points, configuration writes,
/// profile plans, debug map and memory use. Addresses and offsets are in hexadecimal, sizes and
/// counts in decimal; texts of the package have control characters, bidirectional marks and
/// bytes that are not UTF-8 escaped. Written a line at a time; a failing stream is left in its
/// failed state for the caller to check.
void write_inspect_text(std::ostream& out, const Application& app, const PackageViewOptions& options = {});
[[nodiscard]] std::string inspect_text(const Application& app, const PackageViewOptions& options = {});

/// The bytes of one tile's memory window that its segments take, by their memory sizes.
struct TileMemory {
    std::uint32_t tile = 0;
    std::uint64_t used = 0;
    std::uint64_t free = 0;
};

/// Every tile's use, fullest first (ties in tile order), and the tiles of least, median and
/// most use. A package that was read has no overlapping segments and none outside the window,
/// so the sum of memory sizes is exactly the bytes taken.
struct MemoryUse {
    std::vector<TileMemory> tiles;
    TileMemory minimum;
    TileMemory median; // of an even count, the lower of the two middle tiles
    TileMemory maximum;
};

/// The memory use of the tiles of `options.tiles` (every tile without it); `options.top` is for
/// the views that list it.
[[nodiscard]] MemoryUse memory_use(const Application& app, const PackageViewOptions& options = {});

/// The "Memory use" section that ends the summary, `top` tiles at most.
void write_memory_text(std::ostream& out, const MemoryUse& use,
                       std::optional<std::size_t> top = std::nullopt);

/// The whole summary as JSON: the window, every tile fullest first (`top` at most), and the
/// summary.
[[nodiscard]] Json memory_json(const MemoryUse& use, std::optional<std::size_t> top = std::nullopt);

/// A picture of the window of every tile of `options.tiles` (every tile without it), one column
/// per tile in package order, segments at their addresses. All those tiles are drawn: `top`
/// does not apply to a picture.
void write_memory_svg(std::ostream& out, const Application& app, const PackageViewOptions& options = {});

} // namespace tarn_package
