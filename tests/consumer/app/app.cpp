// A program that uses the installed library, its JSON form, its views and its ELF files, as a
// client project would: the road of a one-tile package with a cycle profile, end to end.
#include <tarn_package/elf.hpp>
#include <tarn_package/json.hpp>
#include <tarn_package/package_views.hpp>
#include <tarn_package/report_views.hpp>
#include <tarn_package/tarn_package.hpp>

#include <cstdio>
#include <vector>

int main() {
    using namespace tarn_package;
    Application app;
    // The segment holds 4 data bytes in 8 bytes of memory; the views check below expects the
    // maximum use to be 8, the memory size and not the data length.
    app.tiles.push_back(TileImage{
        .physical_tile = 0,
        .entry_point = 0x4c000,
        .segments = {Segment{.address = 0x4c000, .memory_size = 8, .data = {1, 2, 3, 4}, .flags = 5}},
    });
    app.profile_tiles.push_back(TileProfilePlan{
        .physical_tile = 0, .steps = {ProfileStep{.operation = "gemm", .kind = ProfileStepKind::Compute}}});
    // A single 8-byte slice at file offset 0 holds the binding's shape {2} of u32, which matches
    // the 8-byte run decoded below.
    app.outputs.push_back(Binding{
        .name = "profile.cycles",
        .dtype = "u32",
        .shape = {2},
        .slices = {RegionSlice{.tile = 0, .tile_address = 0x4c100, .file_offset = 0, .size = 8}},
    });

    std::vector<std::uint8_t> bytes;
    const auto written = app.write(bytes);
    const auto read = Application::read(bytes);
    // The package passes only if writing and reading both succeed and the read package equals the
    // one built, field for field.
    if (!written || !read || *read != app) {
        std::fprintf(stderr, "consumer: the package does not read back\n");
        return 1;
    }
    const auto from_json = application_from_json(application_to_json(*read));
    if (!from_json || *from_json != app) {
        std::fprintf(stderr, "consumer: the JSON form does not read back\n");
        return 1;
    }
    const MemoryUse use = memory_use(*read);
    if (use.tiles.size() != 1 || use.maximum.used != 8 || inspect_text(*read).empty()) {
        std::fprintf(stderr, "consumer: the package views are wrong\n");
        return 1;
    }
    const auto elf = tile_elf(*read, 0);
    // The import runs only when the export succeeded; otherwise the export's error is carried on,
    // so one check reports either failure.
    const auto from_elf = elf ? tile_from_elf(*elf, "tile-0.elf") : std::unexpected(elf.error());
    if (!from_elf || from_elf->segments != app.tiles[0].segments) {
        std::fprintf(stderr, "consumer: the tile does not read back from ELF\n");
        return 1;
    }
    // Read as two little-endian u32 words, as the dtype and shape describe, these bytes are 100
    // and 300 (44 + 1·256).
    const std::vector<std::uint8_t> run = {100, 0, 0, 0, 44, 1, 0, 0};
    const auto report = read->profile_report(run, 1'000'000'000);
    if (!report || render_report_table(*report).empty()) {
        std::fprintf(stderr, "consumer: the profile does not decode\n");
        return 1;
    }
    std::printf("consumer: %zu bytes, gemm took %u cycles\n", bytes.size(),
                report->tiles[0].samples[0].end_cycle - report->tiles[0].samples[0].start_cycle);
    return 0;
}
