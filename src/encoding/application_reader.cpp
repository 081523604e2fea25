#include <tarn_package/package_header.hpp>
#include <tarn_package/records.hpp>

#include <functional>
#include <istream>

#include "application.capnp.h"
#include "checked.hpp"
#include "encoding/capnp_errors.hpp"
#include "encoding/field_conversion.hpp"
#include "encoding/message_io.hpp"
#include "encoding/record_builder.hpp"
#include "encoding/step_conversion.hpp"
#include "model/event_emit.hpp"

// Each record takes its fields that can fail in a fixed order, and lists go element by element,
// so a message with several faults always reports the same one. Numbers cannot fail and are
// read alongside.

namespace tarn_package {
namespace {

namespace wire = schema::application;
using detail::RecordBuilder;

void read_segment(RecordBuilder& build, wire::Segment::Reader input, Segment& segment) {
    segment.address = input.getAddress();
    segment.memory_size = input.getMemorySize();
    segment.flags = input.getFlags();
    build.data(segment.data, input.getData());
}

void read_tile(RecordBuilder& build, wire::TileImage::Reader input, TileImage& tile) {
    tile.physical_tile = input.getPhysicalTile();
    tile.entry_point = input.getEntryPoint();
    tile.command_address = input.getCommandAddress();
    tile.diagnostic_address = input.getDiagnosticAddress();
    build.plain_list(tile.segments, input.getSegments(),
                     [&](auto segment, Segment& out) { read_segment(build, segment, out); });
}

void read_region_slice(wire::RegionSlice::Reader input, RegionSlice& slice) {
    slice = RegionSlice{.tile = input.getTile(),
                        .tile_address = input.getTileAddress(),
                        .file_offset = input.getFileOffset(),
                        .size = input.getSize()};
}

Result<void> read_binding(RecordBuilder& build, wire::Binding::Reader input, Binding& binding) {
    if (auto name = build.text(binding.name, input.getName()); !name) {
        return name;
    }
    if (auto dtype = build.text(binding.dtype, input.getDtype()); !dtype) {
        return dtype;
    }
    build.numbers(binding.shape, input.getShape());
    build.plain_list(binding.slices, input.getSlices(), read_region_slice);
    return {};
}

Result<void> read_bindings(RecordBuilder& build, capnp::List<wire::Binding>::Reader input,
                           std::vector<Binding>& bindings) {
    return build.list(bindings, input,
                      [&](auto binding, Binding& out) { return read_binding(build, binding, out); });
}

void read_host_slices(RecordBuilder& build, capnp::List<wire::HostSlice>::Reader input,
                      std::vector<HostSlice>& slices) {
    build.plain_list(slices, input, [](auto slice, HostSlice& out) {
        out = HostSlice{.page = slice.getPage(),
                        .page_offset = slice.getPageOffset(),
                        .file_offset = slice.getFileOffset(),
                        .size = slice.getSize()};
    });
}

Result<void> read_host_call(RecordBuilder& build, wire::HostCall::Reader input, HostCall& call) {
    call.command = input.getCommand();
    call.phases = input.getPhases();
    call.invocations = input.getInvocations();
    if (auto name = build.text(call.name, input.getName()); !name) {
        return name;
    }
    read_host_slices(build, input.getInputs(), call.inputs);
    read_host_slices(build, input.getOutputs(), call.outputs);
    build.numbers(call.input_batch_ends, input.getInputBatchEnds());
    build.numbers(call.output_batch_ends, input.getOutputBatchEnds());
    return {};
}

Result<void> read_host_exchange(RecordBuilder& build, wire::HostExchange::Reader input, HostExchange& host) {
    host.startup_mark = input.getStartupMark();
    host.command_page = input.getCommandPage();
    host.command_offset = input.getCommandOffset();
    build.plain_list(host.pages, input.getPages(), [](auto page, HostPage& out) {
        out = HostPage{.index = page.getIndex(), .size = page.getSize()};
    });
    build.numbers(host.attach_order, input.getAttachOrder());
    return build.list(host.calls, input.getCalls(),
                      [&](auto call, HostCall& out) { return read_host_call(build, call, out); });
}

Result<void> read_profile_tile(RecordBuilder& build, wire::TileProfilePlan::Reader input,
                               TileProfilePlan& plan) {
    plan.physical_tile = input.getPhysicalTile();
    return build.list(plan.steps, input.getSteps(),
                      [&](auto step, ProfileStep& out) { return detail::read_step(build, step, out); });
}

Result<void> read_entry_point(RecordBuilder& build, wire::EntryPoint::Reader input, EntryPoint& entry) {
    entry.command = input.getCommand();
    entry.external_syncs = input.getExternalSyncs();
    return build.text(entry.name, input.getName());
}

Result<void> read_debug_symbol(RecordBuilder& build, wire::DebugSymbol::Reader input, DebugSymbol& symbol) {
    symbol.address = input.getAddress();
    return build.text(symbol.name, input.getName());
}

Result<void> read_debug_region(RecordBuilder& build, wire::DebugRegion::Reader input, DebugRegion& region) {
    region.physical_tile = input.getPhysicalTile();
    region.address = input.getAddress();
    region.size = input.getSize();
    return build.text(region.name, input.getName());
}

// The header comes first, field by field; nothing of the body is looked at before it passed.
Result<void> check_header(wire::Application::Reader root) {
    if (root.getSchemaVersion() != package_schema_version) {
        return detail::invalid("incompatible package header");
    }
    const auto target = root.getTarget();
    const std::string_view target_text(target.begin(), target.size());
    if (auto fault = detail::utf8_fault(target_text)) {
        return std::unexpected(std::move(*fault));
    }
    if (target_text != package_target || root.getTileMemoryBase() != tile_memory_base ||
        root.getTileMemorySize() != tile_memory_size) {
        return detail::invalid("incompatible package header");
    }
    return {};
}

/// The body's parts in reading order; the first failure ends the read.
Result<void> read_body(RecordBuilder& build, wire::Application::Reader root, Application& app) {
    const std::function<Result<void>()> parts[] = {
        [&] { return build.text(app.compiler_version, root.getCompilerVersion()); },
        [&]() -> Result<void> {
            build.plain_list(app.tiles, root.getTiles(),
                             [&](auto tile, TileImage& out) { read_tile(build, tile, out); });
            return {};
        },
        [&] { return read_bindings(build, root.getInputs(), app.inputs); },
        [&] { return read_bindings(build, root.getOutputs(), app.outputs); },
        [&] { return read_bindings(build, root.getWeights(), app.weights); },
        [&] { return read_host_exchange(build, root.getHostExchange(), app.host_exchange); },
        [&] {
            return build.list(app.entry_points, root.getEntryPoints(), [&](auto entry, EntryPoint& out) {
                return read_entry_point(build, entry, out);
            });
        },
        [&]() -> Result<void> {
            build.plain_list(app.device_config_writes, root.getDeviceConfigWrites(),
                             [](auto write, DeviceConfigWrite& out) {
                                 out = DeviceConfigWrite{.offset = write.getOffset(),
                                                         .value = write.getValue()};
                             });
            return {};
        },
        [&] {
            return build.list(
                app.profile_tiles, root.getProfileTiles(),
                [&](auto tile, TileProfilePlan& out) { return read_profile_tile(build, tile, out); });
        },
        [&] {
            return build.list(app.debug_symbols, root.getDebugSymbols(), [&](auto symbol, DebugSymbol& out) {
                return read_debug_symbol(build, symbol, out);
            });
        },
        [&] {
            return build.list(app.debug_regions, root.getDebugRegions(), [&](auto region, DebugRegion& out) {
                return read_debug_region(build, region, out);
            });
        },
    };
    for (const auto& part : parts) {
        if (auto done = part(); !done) {
            return done;
        }
    }
    return {};
}

template <class Source>
Result<Application> read_package(Source& input) {
    if (detail::events_enabled()) {
        detail::emit(EventLevel::Info, "reading application package");
    }
    auto app = detail::capnp_barrier([&]() -> Result<Application> {
        detail::FramedMessage message(input);
        const auto root = message.root<wire::Application>();
        if (auto header = check_header(root); !header) {
            return std::unexpected(std::move(header.error()));
        }
        Application package;
        RecordBuilder build(message.words());
        if (auto body = read_body(build, root, package); !body) {
            return std::unexpected(std::move(body.error()));
        }
        return package;
    });
    if (!app) {
        return app;
    }
    if (auto valid = detail::capnp_barrier([&] { return app->validate(); }); !valid) {
        return std::unexpected(std::move(valid.error()));
    }
    if (detail::events_enabled()) {
        detail::emit(
            EventLevel::Info, "application package read",
            {{"tiles", static_cast<std::uint64_t>(app->tiles.size())}, {"compiler", app->compiler_version}});
    }
    return app;
}

} // namespace

Result<Application> Application::read(std::span<const std::uint8_t> input) {
    return read_package(input);
}

Result<Application> Application::read(std::istream& input) {
    return read_package(input);
}

} // namespace tarn_package
