// Shared fixtures of the tests: the smallest valid package, a fully populated one and one made of
// segment data.
#pragma once

#include <tarn_package/tarn_package.hpp>

#include "sample_package.hpp"

namespace tarn_package::testing {

/// One tile (0) with one segment at 0x4c000 of memory size 8 holding 1, 2, 3, 4; nothing else:
/// the sample package's tile.
inline Application minimal_application() {
    Application app;
    app.tiles = sample::sample_application().tiles;
    return app;
}

/// The profile step of the populated package.
inline ProfileStep populated_step() {
    return sample::sample_step();
}

/// The sample package: the minimal package plus a profile plan, a configuration write, the debug
/// map and a host exchange with two pages and the batched call "batched". Valid, although the
/// call's output slice overlaps its first input slice.
inline Application populated_application() {
    return sample::sample_application();
}

/// The populated package plus a second tile with two segments, an input, an output and a weight
/// with shapes and slices, two entry points, a call of three invocations and a second debug
/// symbol: at least one of every record, and distinct numbers wherever they are stored.
inline Application every_record_application() {
    Application app = populated_application();
    app.compiler_version = "tarnc 2.4.1";
    app.tiles.push_back(TileImage{
        .physical_tile = 9,
        .entry_point = 0x4d000,
        .command_address = 0x4d100,
        .diagnostic_address = 0x4d200,
        .segments = {Segment{.address = 0x4d000, .memory_size = 0x100, .data = {9, 8, 7}, .flags = 1},
                     Segment{.address = 0x50000, .memory_size = 0x40, .data = {}, .flags = 2}},
    });
    app.inputs.push_back(Binding{
        .name = "input.image",
        .dtype = "f32",
        .shape = {1, 28, 28},
        .slices = {RegionSlice{.tile = 0, .tile_address = 0x4c010, .file_offset = 0x11, .size = 0x12},
                   RegionSlice{.tile = 9, .tile_address = 0x4d010, .file_offset = 0x21, .size = 0x22}},
    });
    app.outputs.push_back(Binding{
        .name = "output.logits",
        .dtype = "f16",
        .shape = {10},
        .slices = {RegionSlice{.tile = 9, .tile_address = 0x50000, .file_offset = 0, .size = 0x14}},
    });
    app.weights.push_back(Binding{
        .name = "weight.kernel",
        .dtype = "i8",
        .shape = {3, 3},
        .slices = {RegionSlice{.tile = 0, .tile_address = 0x4c400, .file_offset = 0, .size = 9}},
    });
    app.host_exchange.calls.front().invocations = 3;
    app.entry_points = {EntryPoint{.name = "main", .command = 0x31, .external_syncs = 0x32},
                        EntryPoint{.name = "reset", .command = 0x33, .external_syncs = 0}};
    app.debug_symbols.push_back(DebugSymbol{.name = "start", .address = 0x4d000});
    return app;
}

/// A package with `tiles` tiles, each filled with `segment_bytes` bytes of one segment: a message
/// whose size lies in its segment data.
inline Application filled_application(std::uint32_t tiles, std::uint32_t segment_bytes) {
    Application app;
    for (std::uint32_t tile = 0; tile < tiles; ++tile) {
        std::vector<std::uint8_t> data(segment_bytes);
        for (std::size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<std::uint8_t>(i * 31 + tile);
        }
        app.tiles.push_back(TileImage{
            .physical_tile = tile,
            .entry_point = 0x4c000,
            .command_address = 0,
            .diagnostic_address = 0,
            .segments = {Segment{
                .address = 0x4c000, .memory_size = segment_bytes, .data = std::move(data), .flags = tile}}});
    }
    return app;
}

} // namespace tarn_package::testing
