/*
 * Hand-written counterparts to the library's read, walk, image and write operations, using the
 * message runtime's readers and builders directly. Each public function opens its own reader over
 * the caller's bytes with `reader_of`. It then either converts the message into records, sums
 * fields read in place, copies segment bytes into a caller buffer, or builds a report message and
 * appends it framed to a vector. The `text`, `list` and `numbers` helpers and `convert_step` are
 * shared by the application and report converters. No state outlives a call, but the caller's
 * bytes must outlive the reader made from them.
 */
#include "baselines.hpp"

#include <cstring>
#include <limits>
#include <string>

#include <capnp/message.h>
#include <capnp/serialize.h>
#include <kj/io.h>

#include "application.capnp.h"
#include "profile.capnp.h"

namespace tarn_package::bench {
namespace {

namespace app_wire = schema::application;
namespace report_wire = schema::profile;

// No traversal limit: the baseline reads the trusted message once, as fast as it can.
capnp::FlatArrayMessageReader reader_of(std::span<const std::uint8_t> message) {
    capnp::ReaderOptions options;
    // The largest limit keeps the reader from stopping on word counts; the nesting limit still
    // caps pointer depth at 64 levels.
    options.traversalLimitInWords = std::numeric_limits<std::uint64_t>::max();
    options.nestingLimit = 64;
    // The byte count is divided down to whole words, so up to 7 trailing bytes are not seen (20
    // bytes give 2 words). The returned reader points into `message`, which must stay alive while
    // it is used.
    return capnp::FlatArrayMessageReader(kj::arrayPtr(reinterpret_cast<const capnp::word*>(message.data()),
                                                      message.size() / sizeof(capnp::word)),
                                         options);
}

std::string text(capnp::Text::Reader input) {
    // Copies exactly `size()` bytes, so the text's terminating NUL is not included.
    return std::string(input.begin(), input.size());
}

// Each element built in place by `convert(element, wire_element)`.
template <class T, class List, class Convert>
std::vector<T> list(List input, Convert convert) {
    // Sizing the vector first default-constructs every element, so `T` must be
    // default-constructible and each `convert` call only assigns into its slot.
    std::vector<T> output(input.size());
    for (unsigned i = 0; i < input.size(); ++i) {
        convert(output[i], input[i]);
    }
    return output;
}

template <class List>
std::vector<std::uint32_t> numbers(List input) {
    // Each wire element converts to `std::uint32_t` on assignment.
    std::vector<std::uint32_t> output(input.size());
    for (unsigned i = 0; i < input.size(); ++i) {
        output[i] = input[i];
    }
    return output;
}

template <class StepReader>
void convert_step(ProfileStep& step, StepReader input) {
    step.local_index = input.getLocalIndex();
    step.phase = input.getPhase();
    step.epoch = input.getEpoch();
    step.operation = text(input.getOperation());
    // The wire enumerant is cast by value with no range check, as the header says of these
    // baselines.
    step.kind = static_cast<ProfileStepKind>(input.getKind());
    step.kernel = text(input.getKernel());
    step.metadata = list<ProfileMetadata>(input.getMetadata(), [](ProfileMetadata& entry, auto wire) {
        entry.name = text(wire.getName());
        entry.value = text(wire.getValue());
    });
    step.exchange_activities = list<ProfileExchangeActivity>(
        input.getExchangeActivities(), [](ProfileExchangeActivity& activity, auto wire) {
            activity = {static_cast<ProfileExchangeActivityKind>(wire.getKind()), wire.getStartCycle(),
                        wire.getEndCycle()};
        });
    step.exchange_event_cycles = input.getExchangeEventCycles();
}

void convert_segment(Segment& segment, app_wire::Segment::Reader input) {
    const auto data = input.getData();
    // Aggregate order is address, memory size, data, flags; `data` holds only the stored bytes,
    // which can be fewer than the memory size.
    segment = {input.getAddress(), input.getMemorySize(), std::vector<std::uint8_t>(data.begin(), data.end()),
               input.getFlags()};
}

void convert_tile(TileImage& tile, app_wire::TileImage::Reader input) {
    tile.physical_tile = input.getPhysicalTile();
    tile.entry_point = input.getEntryPoint();
    tile.command_address = input.getCommandAddress();
    tile.diagnostic_address = input.getDiagnosticAddress();
    tile.segments = list<Segment>(input.getSegments(), convert_segment);
}

// Used alike for the inputs, outputs and weights lists.
std::vector<Binding> bindings(capnp::List<app_wire::Binding>::Reader input) {
    return list<Binding>(input, [](Binding& binding, app_wire::Binding::Reader wire) {
        binding.name = text(wire.getName());
        binding.dtype = text(wire.getDtype());
        binding.shape = numbers(wire.getShape());
        binding.slices = list<RegionSlice>(wire.getSlices(), [](RegionSlice& slice, auto s) {
            slice = {s.getTile(), s.getTileAddress(), s.getFileOffset(), s.getSize()};
        });
    });
}

std::vector<HostSlice> host_slices(capnp::List<app_wire::HostSlice>::Reader input) {
    return list<HostSlice>(input, [](HostSlice& slice, auto s) {
        slice = {s.getPage(), s.getPageOffset(), s.getFileOffset(), s.getSize()};
    });
}

HostExchange host_exchange(app_wire::HostExchange::Reader input) {
    // The three scalars fill the leading members in order; the lists are assigned after.
    HostExchange exchange{input.getStartupMark(), input.getCommandPage(), input.getCommandOffset()};
    exchange.pages = list<HostPage>(input.getPages(), [](HostPage& page, auto p) {
        page = {p.getIndex(), p.getSize()};
    });
    exchange.attach_order = numbers(input.getAttachOrder());
    exchange.calls = list<HostCall>(input.getCalls(), [](HostCall& call, app_wire::HostCall::Reader c) {
        // Member order of `HostCall` must match this brace list: name, command, phases, inputs,
        // outputs, invocations, then the two batch-end lists.
        call = {text(c.getName()),
                c.getCommand(),
                c.getPhases(),
                host_slices(c.getInputs()),
                host_slices(c.getOutputs()),
                c.getInvocations(),
                numbers(c.getInputBatchEnds()),
                numbers(c.getOutputBatchEnds())};
    });
    return exchange;
}

void convert_debug_map(Application& app, app_wire::Application::Reader root) {
    app.debug_symbols = list<DebugSymbol>(root.getDebugSymbols(), [](DebugSymbol& symbol, auto s) {
        symbol = {text(s.getName()), s.getAddress()};
    });
    app.debug_regions = list<DebugRegion>(root.getDebugRegions(), [](DebugRegion& region, auto r) {
        region = {r.getPhysicalTile(), r.getAddress(), r.getSize(), text(r.getName())};
    });
}

} // namespace

Application unchecked_application(std::span<const std::uint8_t> message) {
    // The reader lives only for this call, and every text and byte list is copied out before it
    // goes.
    auto reader = reader_of(message);
    const auto root = reader.getRoot<app_wire::Application>();
    Application app;
    app.compiler_version = text(root.getCompilerVersion());
    app.tiles = list<TileImage>(root.getTiles(), convert_tile);
    app.inputs = bindings(root.getInputs());
    app.outputs = bindings(root.getOutputs());
    app.weights = bindings(root.getWeights());
    app.host_exchange = host_exchange(root.getHostExchange());
    app.entry_points = list<EntryPoint>(root.getEntryPoints(), [](EntryPoint& entry, auto e) {
        entry = {text(e.getName()), e.getCommand(), e.getExternalSyncs()};
    });
    app.device_config_writes =
        list<DeviceConfigWrite>(root.getDeviceConfigWrites(), [](DeviceConfigWrite& write, auto w) {
            write = {w.getOffset(), w.getValue()};
        });
    app.profile_tiles = list<TileProfilePlan>(root.getProfileTiles(), [](TileProfilePlan& plan, auto p) {
        plan.physical_tile = p.getPhysicalTile();
        plan.steps =
            list<ProfileStep>(p.getSteps(), [](ProfileStep& step, auto s) { convert_step(step, s); });
    });
    convert_debug_map(app, root);
    return app;
}

namespace {

// Adds name lengths and the tile, tile address and size of each slice; the slice's file offset is
// not read.
std::uint64_t walk_bindings(capnp::List<app_wire::Binding>::Reader bindings) {
    std::uint64_t sum = 0;
    for (const auto binding : bindings) {
        sum += binding.getName().size();
        for (const auto slice : binding.getSlices()) {
            sum += slice.getTile() + slice.getTileAddress() + slice.getSize();
        }
    }
    return sum;
}

std::uint64_t walk_host_exchange(app_wire::HostExchange::Reader host) {
    // The startup mark is not read here.
    std::uint64_t sum = host.getCommandPage() + host.getCommandOffset();
    for (const auto page : host.getPages()) {
        sum += page.getIndex() + page.getSize();
    }
    for (const std::uint32_t index : host.getAttachOrder()) {
        sum += index;
    }
    for (const auto call : host.getCalls()) {
        sum += call.getName().size() + call.getInvocations();
        for (const std::uint32_t end : call.getInputBatchEnds()) {
            sum += end;
        }
        for (const std::uint32_t end : call.getOutputBatchEnds()) {
            sum += end;
        }
        // Walks the input and output slice lists with one loop body.
        for (const auto slices : {call.getInputs(), call.getOutputs()}) {
            for (const auto slice : slices) {
                sum += slice.getPage() + slice.getPageOffset() + slice.getSize();
            }
        }
    }
    return sum;
}

// The sum exists only so the reads cannot be dropped by the optimiser; its value matters only when
// `walk_and_copy_tile` tests it for zero. It accumulates in 64 bits and may wrap.
std::uint64_t walk(app_wire::Application::Reader root) {
    std::uint64_t sum = root.getSchemaVersion() + root.getTarget().size() + root.getTileMemoryBase() +
                        root.getTileMemorySize() + root.getCompilerVersion().size();
    for (const auto tile : root.getTiles()) {
        sum += tile.getPhysicalTile();
        for (const auto segment : tile.getSegments()) {
            sum += segment.getAddress() + segment.getMemorySize() + segment.getData().size();
        }
    }
    for (const auto write : root.getDeviceConfigWrites()) {
        sum += write.getOffset();
    }
    for (const auto plan : root.getProfileTiles()) {
        sum += plan.getPhysicalTile();
        for (const auto step : plan.getSteps()) {
            sum += step.getLocalIndex();
        }
    }
    for (const auto symbol : root.getDebugSymbols()) {
        sum += symbol.getName().size();
    }
    for (const auto region : root.getDebugRegions()) {
        sum += region.getPhysicalTile() + region.getAddress() + region.getSize() + region.getName().size();
    }
    sum +=
        walk_bindings(root.getInputs()) + walk_bindings(root.getOutputs()) + walk_bindings(root.getWeights());
    return sum + walk_host_exchange(root.getHostExchange());
}

void copy_tile(app_wire::TileImage::Reader tile, std::span<std::uint8_t> out) {
    const auto segments = tile.getSegments();
    // Offsets are taken from the first segment's address; with no segments the base is 0 and the
    // loop below does nothing.
    const std::uint32_t base = segments.size() == 0 ? 0 : segments[0].getAddress();
    for (const auto segment : segments) {
        const auto data = segment.getData();
        // For a base of 0x4c000 and a segment at 0x4d000 of 16 bytes, `at` is 0x1000 and the copy
        // needs `out` to hold 0x1010 bytes. A segment below the base wraps to a large offset.
        const std::size_t at = segment.getAddress() - base;
        // Segments that would run past `out` are skipped without any report.
        if (at + data.size() <= out.size()) {
            std::memcpy(out.data() + at, data.begin(), data.size());
        }
    }
}

} // namespace

std::uint64_t in_place_walk(std::span<const std::uint8_t> message) {
    auto reader = reader_of(message);
    return walk(reader.getRoot<app_wire::Application>());
}

void walk_and_copy_tile(std::span<const std::uint8_t> message, std::uint32_t physical_tile,
                        std::span<std::uint8_t> out) {
    auto reader = reader_of(message);
    const auto root = reader.getRoot<app_wire::Application>();
    // The walk runs first so its cost is in the timing; testing its sum keeps it from being
    // optimised away.
    if (walk(root) == 0) {
        return;
    }
    // Copies only the first tile with that number; if none matches, `out` is left untouched.
    for (const auto tile : root.getTiles()) {
        if (tile.getPhysicalTile() == physical_tile) {
            copy_tile(tile, out);
            return;
        }
    }
}

// Every tile is copied into the same `out` in turn, each overwriting the previous one. The count
// of tiles is returned.
std::uint64_t copy_every_tile(std::span<const std::uint8_t> message, std::span<std::uint8_t> out) {
    auto reader = reader_of(message);
    std::uint64_t tiles = 0;
    for (const auto tile : reader.getRoot<app_wire::Application>().getTiles()) {
        copy_tile(tile, out);
        // The empty assembly takes `out.data()` and clobbers memory, so the compiler must treat
        // each tile's copy as read. Without it, copies overwritten by the next tile could be
        // dropped as dead stores.
        asm volatile("" : : "r"(out.data()) : "memory");
        ++tiles;
    }
    return tiles;
}

ProfileReport unchecked_report(std::span<const std::uint8_t> message) {
    auto reader = reader_of(message);
    const auto root = reader.getRoot<report_wire::Profile>();
    // Designated initialiser for the clock; the tile list is filled next.
    ProfileReport report{.clock_hz = root.getClockHz()};
    report.tiles = list<TileProfile>(root.getTiles(), [](TileProfile& tile, auto t) {
        tile.physical_tile = t.getPhysicalTile();
        tile.samples = list<CycleSample>(t.getSamples(), [](CycleSample& sample, auto s) {
            // Each sample's step is converted by the same routine as a package's plan steps.
            convert_step(sample.step, s.getStep());
            sample.start_cycle = s.getStartCycle();
            sample.end_cycle = s.getEndCycle();
        });
    });
    return report;
}

namespace {

// Appends to a vector that already has room for the whole message.
class ReservedSink final : public kj::OutputStream {
  public:
    // Holds a reference, so the vector must outlive the sink.
    explicit ReservedSink(std::vector<std::uint8_t>& output) : output_(output) {}

    using kj::OutputStream::write;
    void write(const void* buffer, std::size_t size) override {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        // Appends after any bytes already in the vector; with the capacity reserved in
        // `raw_report_write`, no reallocation happens during the write.
        output_.insert(output_.end(), bytes, bytes + size);
    }

  private:
    std::vector<std::uint8_t>& output_;
};

capnp::Text::Reader text_of(const std::string& text) {
    // The reader points into the string's own buffer, so the string must live as long as the
    // reader is used.
    return capnp::Text::Reader(text.c_str(), text.size());
}

template <class StepBuilder>
void build_step(StepBuilder output, const ProfileStep& step) {
    output.setLocalIndex(step.local_index);
    output.setPhase(step.phase);
    output.setEpoch(step.epoch);
    output.setOperation(text_of(step.operation));
    output.setKind(static_cast<report_wire::StepKind>(step.kind));
    output.setKernel(text_of(step.kernel));
    output.setExchangeEventCycles(step.exchange_event_cycles);
    // The list is sized from the vector, narrowed to `unsigned` as the runtime's list sizes are.
    auto metadata = output.initMetadata(static_cast<unsigned>(step.metadata.size()));
    for (unsigned i = 0; i < metadata.size(); ++i) {
        metadata[i].setName(text_of(step.metadata[i].name));
        metadata[i].setValue(text_of(step.metadata[i].value));
    }
    auto activities = output.initExchangeActivities(static_cast<unsigned>(step.exchange_activities.size()));
    for (unsigned i = 0; i < activities.size(); ++i) {
        const ProfileExchangeActivity& source = step.exchange_activities[i];
        activities[i].setKind(static_cast<report_wire::ExchangeActivityKind>(source.kind));
        activities[i].setStartCycle(source.start_cycle);
        activities[i].setEndCycle(source.end_cycle);
    }
}

} // namespace

void raw_report_write(const ProfileReport& report, std::vector<std::uint8_t>& output) {
    capnp::MallocMessageBuilder message;
    auto root = message.initRoot<report_wire::Profile>();
    // `check_baselines` in the goals program compares this output byte for byte with the
    // library's. This version number and the order of the init calls, which places the lists in
    // the segment, must therefore match what the library writes.
    root.setSchemaVersion(5);
    root.setClockHz(report.clock_hz);
    auto tiles = root.initTiles(static_cast<unsigned>(report.tiles.size()));
    for (unsigned i = 0; i < tiles.size(); ++i) {
        const TileProfile& source = report.tiles[i];
        tiles[i].setPhysicalTile(source.physical_tile);
        auto samples = tiles[i].initSamples(static_cast<unsigned>(source.samples.size()));
        for (unsigned j = 0; j < samples.size(); ++j) {
            samples[j].setStartCycle(source.samples[j].start_cycle);
            samples[j].setEndCycle(source.samples[j].end_cycle);
            build_step(samples[j].initStep(), source.samples[j].step);
        }
    }
    const auto segments = message.getSegmentsForOutput();
    // The serialised size counts the segment table too; 100 words reserve 800 bytes beyond the
    // vector's current size, so earlier contents are kept.
    output.reserve(output.size() + capnp::computeSerializedSizeInWords(segments) * sizeof(capnp::word));
    ReservedSink sink(output);
    // Writes the segment table and then each segment through `ReservedSink::write`, appending to
    // `output`.
    capnp::writeMessage(sink, segments);
}

} // namespace tarn_package::bench
