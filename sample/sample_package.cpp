/*
 * Builds the sample package in code: a fully populated Application, a variant whose profile plans
 * gain a cycle-counter output binding, and the bytes a profiling run of that variant would leave.
 * profiled_sample_application extends sample_application. sample_run_output lays the outputs back
 * to back by binding_size and writes rising counter words only into the binding named
 * cycle_profile_binding_name.
 */
#include "sample_package.hpp"

#include "little_endian.hpp"

#include <tarn_package/package_header.hpp>
#include <tarn_package/profile_decoding.hpp>

#include <string>

namespace tarn_package::sample {

ProfileStep sample_step() {
    return ProfileStep{
        .local_index = 0,
        .phase = 7,
        .epoch = 0,
        .operation = "operation.0",
        .kind = ProfileStepKind::Compute,
        .kernel = "kernel",
        .metadata = {ProfileMetadata{.name = "reason", .value = "OperatorKernel"}},
        .exchange_activities =
            {
                ProfileExchangeActivity{
                    .kind = ProfileExchangeActivityKind::Receive, .start_cycle = 3, .end_cycle = 11},
                ProfileExchangeActivity{
                    .kind = ProfileExchangeActivityKind::PartnerBusy, .start_cycle = 1, .end_cycle = 3},
            },
        .exchange_event_cycles = 13,
    };
}

namespace {

// Where the sample's profiling run leaves each tile's counter readings: past the sample segment.
constexpr std::uint32_t cycle_words_address = 0x4c100;

HostExchange sample_host_exchange() {
    // Two pages of 0x1000 and 0x2000 bytes. The call's two 0x10-byte inputs sit at offsets 0 and
    // 0x1000 of page 1 and lie back to back in the file.
    return HostExchange{
        .startup_mark = 1,
        .command_page = 0,
        .command_offset = 0,
        .pages = {HostPage{.index = 0, .size = 0x1000}, HostPage{.index = 1, .size = 0x2000}},
        .attach_order = {0, 1},
        .calls = {HostCall{
            .name = "batched",
            .command = 2,
            .phases = 4,
            .inputs = {HostSlice{.page = 1, .page_offset = 0, .file_offset = 0, .size = 0x10},
                       HostSlice{.page = 1, .page_offset = 0x1000, .file_offset = 0x10, .size = 0x10}},
            .outputs = {HostSlice{.page = 1, .page_offset = 0, .file_offset = 0, .size = 0x20}},
            .invocations = 1,
            .input_batch_ends = {2},
            .output_batch_ends = {1},
        }},
    };
}

} // namespace

Application sample_application() {
    Application app;
    app.tiles.push_back(TileImage{
        .physical_tile = 0,
        .entry_point = 0x4c000,
        .command_address = 0x4c100,
        .diagnostic_address = 0x4c200,
        .segments = {Segment{.address = 0x4c000, .memory_size = 8, .data = {1, 2, 3, 4}, .flags = 5}},
    });
    app.profile_tiles.push_back(TileProfilePlan{.physical_tile = 0, .steps = {sample_step()}});
    app.device_config_writes.push_back(DeviceConfigWrite{.offset = 0x4018, .value = 0xc000000d});
    app.debug_symbols.push_back(DebugSymbol{.name = "kernel", .address = 0x4c000});
    app.debug_regions.push_back(
        DebugRegion{.physical_tile = any_tile, .address = 0x4c000, .size = 8, .name = "linked executable"});
    app.host_exchange = sample_host_exchange();
    return app;
}

Application profiled_sample_application() {
    Application app = sample_application();
    Binding cycles{
        .name = std::string(cycle_profile_binding_name), .dtype = "u32", .shape = {}, .slices = {}};
    std::uint64_t offset = 0;
    for (const auto& plan : app.profile_tiles) {
        // One word per planned step plus one at the end. For the sample's single tile with one
        // step, that is 2 words: 8 bytes at file offset 0.
        const auto words = static_cast<std::uint32_t>(plan.steps.size() + 1);
        cycles.slices.push_back(RegionSlice{.tile = plan.physical_tile,
                                            .tile_address = cycle_words_address,
                                            .file_offset = offset,
                                            .size = 4 * words});
        offset += 4 * words;
    }
    // The shape counts the words of all tiles together. The sample gives {2}.
    cycles.shape = {static_cast<std::uint32_t>(offset / 4)};
    app.outputs.push_back(std::move(cycles));
    return app;
}

std::vector<std::uint8_t> sample_run_output(const Application& app) {
    std::uint64_t total = 0;
    for (const auto& output : app.outputs) {
        total += binding_size(output);
    }
    // Every output starts as zeros, and only the cycle binding is overwritten below.
    std::vector<std::uint8_t> bytes(total, 0);
    std::uint64_t base = 0;
    for (const auto& output : app.outputs) {
        if (output.name == cycle_profile_binding_name) {
            for (const auto& slice : output.slices) {
                // Each tile starts a little later and spends a few hundred cycles per step.
                std::uint32_t cycle = 1000 + 50 * slice.tile;
                for (std::uint64_t word = 0; word < slice.size / 4; ++word) {
                    detail::store_le32(bytes.data() + base + slice.file_offset + 4 * word, cycle);
                    // The step between words repeats as 240, 257, 274, 291, 308 by word index
                    // modulo 5.
                    cycle += 240 + 17 * static_cast<std::uint32_t>(word % 5);
                }
            }
        }
        // `base` advances past every output, so each binding's slices are placed relative to where
        // that binding starts.
        base += binding_size(output);
    }
    return bytes;
}

} // namespace tarn_package::sample
