/*
 * Turns a package message into an Application. The root's header is checked against this build's
 * constants first. A RecordBuilder then walks the body in one fixed order, charging each list and
 * byte string to a budget before storing it. The small In structs map schema fields to wire
 * offsets, and ListOf iterates their lists. Tiles go to a sink chosen by the caller: RecordTiles
 * copies segment bytes into owned records for Application::read, while ViewTileSink keeps spans
 * into the message for parse_view. read_package runs framing and conversion inside capnp_barrier,
 * then validates the records before returning them.
 */
#include <tarn_package/package_header.hpp>
#include <tarn_package/records.hpp>

#include <algorithm>
#include <functional>
#include <istream>
#include <utility>

#include "checked.hpp"
#include "encoding/capnp_errors.hpp"
#include "encoding/field_conversion.hpp"
#include "encoding/message_io.hpp"
#include "encoding/package_parse.hpp"
#include "encoding/record_builder.hpp"
#include "encoding/step_conversion.hpp"
#include "encoding/wire_reader.hpp"
#include "model/event_emit.hpp"

// Each record takes its fields that can fail in a fixed order, and lists go element by element,
// so a message with several faults always reports the same one. Numbers cannot fail and are
// read alongside. The message is read through the wire reader, which loads every pointer once,
// so the conversion holds while the bytes change underneath it.

namespace tarn_package {

namespace {

using detail::RecordBuilder;
using detail::wire::StructRef;

// The schema's structs as the wire reader sees them: each field at its offset (counted in units
// of the field's own size) or pointer index. The getters carry the schema's names so that the
// step conversion serves this reader and the report's alike.

/// A list of schema structs whose elements read as `In`.
template <class In>
class ListOf {
  public:
    // Holds the list by value. Its iterators keep a pointer to this copy, so they must not outlive
    // the ListOf that produced them.
    explicit ListOf(detail::wire::StructList list) : list_(list) {}

    class iterator {
      public:
        // The iterator is a position in the list. Each dereference wraps the element at that index
        // in a new In.
        iterator(const detail::wire::StructList* list, std::uint32_t index) : list_(list), index_(index) {}
        In operator*() const { return In{(*list_)[index_]}; }
        iterator& operator++() {
            ++index_;
            return *this;
        }
        // Only indexes are compared. For an empty list begin and end are both 0, so a range-for
        // over it runs no iterations.
        bool operator!=(const iterator& other) const { return index_ != other.index_; }

      private:
        const detail::wire::StructList* list_;
        std::uint32_t index_;
    };

    [[nodiscard]] std::uint32_t size() const noexcept { return list_.size(); }
    // end is at index size(), one past the last element.
    [[nodiscard]] iterator begin() const { return {&list_, 0}; }
    [[nodiscard]] iterator end() const { return {&list_, list_.size()}; }

  private:
    detail::wire::StructList list_;
};

// Offsets count in the field's own width, so the three u32 fields sit at bytes 0, 4 and 8. The
// data is pointer 0.
struct SegmentIn {
    StructRef in;
    std::uint32_t getAddress() const { return in.field<std::uint32_t>(0); }
    std::uint32_t getMemorySize() const { return in.field<std::uint32_t>(1); }
    std::uint32_t getFlags() const { return in.field<std::uint32_t>(2); }
    std::span<const std::uint8_t> getData() const { return in.bytes(0); }
};

struct TileIn {
    StructRef in;
    std::uint32_t getPhysicalTile() const { return in.field<std::uint32_t>(0); }
    std::uint32_t getEntryPoint() const { return in.field<std::uint32_t>(1); }
    std::uint32_t getCommandAddress() const { return in.field<std::uint32_t>(2); }
    std::uint32_t getDiagnosticAddress() const { return in.field<std::uint32_t>(3); }
    ListOf<SegmentIn> getSegments() const { return ListOf<SegmentIn>(in.list(0)); }
};

struct RegionSliceIn {
    StructRef in;
    // Mixed widths share the data section. tile and tile_address are u32 slots 0 and 1, bytes 0 to
    // 7. The u64 file_offset at slot 1 therefore starts at byte 8, and size at slot 2 starts at
    // byte 16.
    RegionSlice record() const {
        return RegionSlice{.tile = in.field<std::uint32_t>(0),
                           .tile_address = in.field<std::uint32_t>(1),
                           .file_offset = in.field<std::uint64_t>(1),
                           .size = in.field<std::uint64_t>(2)};
    }
};

struct BindingIn {
    StructRef in;
    std::string_view getName() const { return in.text(0); }
    std::string_view getDtype() const { return in.text(1); }
    // Shape comes back as a number list, read by build.numbers, which has no failure path.
    detail::wire::NumberList getShape() const { return in.numbers(2); }
    ListOf<RegionSliceIn> getSlices() const { return ListOf<RegionSliceIn>(in.list(3)); }
};

struct HostSliceIn {
    StructRef in;
    // page is u32 slot 0, bytes 0 to 3. The u64 slots start at 1, which is byte 8, so bytes 4 to 7
    // are not read here.
    HostSlice record() const {
        return HostSlice{.page = in.field<std::uint32_t>(0),
                         .page_offset = in.field<std::uint64_t>(1),
                         .file_offset = in.field<std::uint64_t>(2),
                         .size = in.field<std::uint64_t>(3)};
    }
};

struct HostPageIn {
    StructRef in;
    // index takes bytes 0 to 3, and size is the u64 at byte 8.
    HostPage record() const {
        return HostPage{.index = in.field<std::uint32_t>(0), .size = in.field<std::uint64_t>(1)};
    }
};

// invocations is XOR-ed with 1 on read. A stored 0 gives 1 and a stored 3 gives 2, so a zeroed
// slot yields the schema default.
struct HostCallIn {
    StructRef in;
    std::string_view getName() const { return in.text(0); }
    std::uint32_t getCommand() const { return in.field<std::uint32_t>(0); }
    std::uint32_t getPhases() const { return in.field<std::uint32_t>(1); }
    ListOf<HostSliceIn> getInputs() const { return ListOf<HostSliceIn>(in.list(1)); }
    ListOf<HostSliceIn> getOutputs() const { return ListOf<HostSliceIn>(in.list(2)); }
    // Stored as its difference from the schema's default, 1.
    std::uint32_t getInvocations() const { return in.field<std::uint32_t>(2) ^ 1u; }
    detail::wire::NumberList getInputBatchEnds() const { return in.numbers(3); }
    detail::wire::NumberList getOutputBatchEnds() const { return in.numbers(4); }
};

struct HostExchangeIn {
    StructRef in;
    std::uint32_t getStartupMark() const { return in.field<std::uint32_t>(0); }
    std::uint32_t getCommandPage() const { return in.field<std::uint32_t>(1); }
    // Both getters use slot 1 but name different bytes: command_page is the u32 at byte 4, and
    // command_offset is the u64 at byte 8.
    std::uint64_t getCommandOffset() const { return in.field<std::uint64_t>(1); }
    ListOf<HostPageIn> getPages() const { return ListOf<HostPageIn>(in.list(0)); }
    detail::wire::NumberList getAttachOrder() const { return in.numbers(1); }
    ListOf<HostCallIn> getCalls() const { return ListOf<HostCallIn>(in.list(2)); }
};

struct MetadataIn {
    StructRef in;
    std::string_view getName() const { return in.text(0); }
    std::string_view getValue() const { return in.text(1); }
};

struct ActivityIn {
    StructRef in;
    // kind is the u16 at bytes 0 to 1. The u32 slots 1 and 2 start at bytes 4 and 8.
    std::uint16_t getKind() const { return in.field<std::uint16_t>(0); }
    std::uint32_t getStartCycle() const { return in.field<std::uint32_t>(1); }
    std::uint32_t getEndCycle() const { return in.field<std::uint32_t>(2); }
};

struct StepIn {
    StructRef in;
    std::uint32_t getLocalIndex() const { return in.field<std::uint32_t>(0); }
    std::uint32_t getPhase() const { return in.field<std::uint32_t>(1); }
    std::uint32_t getEpoch() const { return in.field<std::uint32_t>(2); }
    std::string_view getOperation() const { return in.text(0); }
    // u16 slot 6 is byte 12, just past the three u32 fields at bytes 0 to 11. The exchange event
    // cycles, u32 slot 4, sit at byte 16.
    std::uint16_t getKind() const { return in.field<std::uint16_t>(6); }
    std::string_view getKernel() const { return in.text(1); }
    ListOf<MetadataIn> getMetadata() const { return ListOf<MetadataIn>(in.list(2)); }
    ListOf<ActivityIn> getExchangeActivities() const { return ListOf<ActivityIn>(in.list(3)); }
    std::uint32_t getExchangeEventCycles() const { return in.field<std::uint32_t>(4); }
};

struct PlanIn {
    StructRef in;
    std::uint32_t getPhysicalTile() const { return in.field<std::uint32_t>(0); }
    ListOf<StepIn> getSteps() const { return ListOf<StepIn>(in.list(0)); }
};

struct EntryPointIn {
    StructRef in;
    std::string_view getName() const { return in.text(0); }
    std::uint32_t getCommand() const { return in.field<std::uint32_t>(0); }
    std::uint32_t getExternalSyncs() const { return in.field<std::uint32_t>(1); }
};

struct DeviceConfigWriteIn {
    StructRef in;
    DeviceConfigWrite record() const {
        return DeviceConfigWrite{.offset = in.field<std::uint32_t>(0), .value = in.field<std::uint32_t>(1)};
    }
};

struct DebugSymbolIn {
    StructRef in;
    std::string_view getName() const { return in.text(0); }
    std::uint32_t getAddress() const { return in.field<std::uint32_t>(0); }
};

struct DebugRegionIn {
    StructRef in;
    std::uint32_t getPhysicalTile() const { return in.field<std::uint32_t>(0); }
    std::uint32_t getAddress() const { return in.field<std::uint32_t>(1); }
    std::uint32_t getSize() const { return in.field<std::uint32_t>(2); }
    std::string_view getName() const { return in.text(0); }
};

// Pointers 0 and 1 are texts, pointer 6 is the host exchange struct, and the rest are lists. The
// data section holds the schema version at byte 0, and tile memory base and size at bytes 4 and 8.
struct ApplicationIn {
    StructRef in;
    std::uint32_t getSchemaVersion() const { return in.field<std::uint32_t>(0); }
    std::string_view getCompilerVersion() const { return in.text(0); }
    std::string_view getTarget() const { return in.text(1); }
    std::uint32_t getTileMemoryBase() const { return in.field<std::uint32_t>(1); }
    std::uint32_t getTileMemorySize() const { return in.field<std::uint32_t>(2); }
    ListOf<TileIn> getTiles() const { return ListOf<TileIn>(in.list(2)); }
    ListOf<BindingIn> getInputs() const { return ListOf<BindingIn>(in.list(3)); }
    ListOf<BindingIn> getOutputs() const { return ListOf<BindingIn>(in.list(4)); }
    ListOf<BindingIn> getWeights() const { return ListOf<BindingIn>(in.list(5)); }
    HostExchangeIn getHostExchange() const { return HostExchangeIn{in.child(6)}; }
    ListOf<EntryPointIn> getEntryPoints() const { return ListOf<EntryPointIn>(in.list(7)); }
    ListOf<DeviceConfigWriteIn> getDeviceConfigWrites() const {
        return ListOf<DeviceConfigWriteIn>(in.list(8));
    }
    ListOf<PlanIn> getProfileTiles() const { return ListOf<PlanIn>(in.list(9)); }
    ListOf<DebugSymbolIn> getDebugSymbols() const { return ListOf<DebugSymbolIn>(in.list(10)); }
    ListOf<DebugRegionIn> getDebugRegions() const { return ListOf<DebugRegionIn>(in.list(11)); }
};

// Where tiles go: records that own their segments' bytes, or views of the bytes in the message.
// Both are charged against the record budget alike, so both refuse the same messages.

class RecordTiles {
  public:
    // Keeps a reference to the caller's vector, which must outlive the sink.
    explicit RecordTiles(std::vector<TileImage>& tiles) : tiles_(tiles) {}
    void reserve(std::size_t count) { tiles_.reserve(count); }
    // Has nothing to do here, because every TileImage owns its own segment vector and add_tile
    // reserves that exactly.
    void expect_segments(std::uint64_t) {}
    void add_tile(const TileIn& tile, std::size_t segments) {
        tiles_.push_back(TileImage{.physical_tile = tile.getPhysicalTile(),
                                   .entry_point = tile.getEntryPoint(),
                                   .command_address = tile.getCommandAddress(),
                                   .diagnostic_address = tile.getDiagnosticAddress(),
                                   .segments = {}});
        tiles_.back().segments.reserve(segments);
    }
    void add_segment(const SegmentIn& segment, std::span<const std::uint8_t> data) {
        Segment& out = tiles_.back().segments.emplace_back();
        out.address = segment.getAddress();
        out.memory_size = segment.getMemorySize();
        out.flags = segment.getFlags();
        // The bytes are copied, so these records stay usable after the message is released.
        out.data.assign(data.begin(), data.end());
    }
    void finish() {}

  private:
    std::vector<TileImage>& tiles_;
};

// Keeps every tile's segments in one flat vector and records where each tile's run starts. Tiles
// receive their spans only in finish. Segment data spans point into the message's bytes, so the
// message must outlive the views.
class ViewTileSink {
  public:
    explicit ViewTileSink(detail::ViewTiles& out) : out_(out) {}
    void reserve(std::size_t count) {
        out_.tiles.reserve(count);
        // first_segment_ gets one entry per tile, so it is reserved to the same count.
        first_segment_.reserve(count);
    }
    // A toolchain gives its tiles alike numbers of segments, so the first tile's count times the
    // tiles is a good guess at the total. It is capped by the segments the record budget still
    // allows, and pages of the list that are never filled cost nothing.
    void expect_segments(std::uint64_t count) { out_.segments.reserve(static_cast<std::size_t>(count)); }
    void add_tile(const TileIn& tile, std::size_t segments) {
        out_.tiles.push_back(TileView{.physical_tile = tile.getPhysicalTile(),
                                      .entry_point = tile.getEntryPoint(),
                                      .command_address = tile.getCommandAddress(),
                                      .diagnostic_address = tile.getDiagnosticAddress(),
                                      .segments = {}});
        // The one segment list grows geometrically: an exact reserve per tile would copy it each time.
        static_cast<void>(segments);
        // The start is taken before this tile's segments are appended, so it is the index of its
        // first one.
        first_segment_.push_back(out_.segments.size());
    }
    void add_segment(const SegmentIn& segment, std::span<const std::uint8_t> data) {
        out_.segments.push_back(SegmentView{.address = segment.getAddress(),
                                            .memory_size = segment.getMemorySize(),
                                            .data = data,
                                            .flags = segment.getFlags()});
    }
    // The segment list no longer moves: point each tile at its run.
    void finish() {
        // Spans are taken only after the last push_back. An earlier span would be left dangling if
        // a later push_back reallocated the vector.
        const std::span<const SegmentView> all(out_.segments);
        for (std::size_t i = 0; i < out_.tiles.size(); ++i) {
            // Each run ends where the next tile's run begins, and the last one ends at the
            // vector's end. With 2, 0 and 3 segments, the starts {0, 2, 2} give [0,2), an empty
            // [2,2) and [2,5).
            const std::size_t end = i + 1 < out_.tiles.size() ? first_segment_[i + 1] : all.size();
            out_.tiles[i].segments = all.subspan(first_segment_[i], end - first_segment_[i]);
        }
    }

  private:
    detail::ViewTiles& out_;
    std::vector<std::size_t> first_segment_;
};

// Each charge comes before the reserve or push it covers, so the budget sees every count before
// memory is taken. Tiles are charged by sizeof(TileImage), segments by sizeof(Segment) and data at
// one unit per byte. These rates apply to both sinks.
template <class Tiles>
void read_tiles(RecordBuilder& build, ListOf<TileIn> input, Tiles& out) {
    build.charge(input.size(), sizeof(TileImage));
    out.reserve(input.size());
    bool first = true;
    for (const TileIn tile : input) {
        const auto segments = tile.getSegments();
        build.charge(segments.size(), sizeof(Segment));
        if (first) {
            // Example: 100 tiles whose first has 4 segments guess 400, unless the budget left
            // after charging those 4 allows fewer Segments. The product is taken in 64 bits, so
            // two 32-bit sizes cannot wrap.
            out.expect_segments(std::min<std::uint64_t>(std::uint64_t{input.size()} * segments.size(),
                                                        build.remaining_bytes() / sizeof(Segment)));
            first = false;
        }
        out.add_tile(tile, segments.size());
        for (const SegmentIn segment : segments) {
            const auto data = segment.getData();
            // The whole byte string is charged before it is copied or viewed.
            build.charge(data.size(), 1);
            out.add_segment(segment, data);
        }
    }
    out.finish();
}

/// A list whose elements convert to records without a fault.
template <class Record, class In>
void read_plain(RecordBuilder& build, std::vector<Record>& target, ListOf<In> input) {
    // The lambda needs no failure path, since record() only reads numbers.
    build.plain_list(target, input, [](const In element, Record& out) { out = element.record(); });
}

Result<void> read_binding(RecordBuilder& build, const BindingIn input, Binding& binding) {
    // The name is taken before the dtype, so a binding bad in both reports its name. The shape and
    // slices cannot fail and are read only when both texts passed.
    if (auto name = build.text(binding.name, input.getName()); !name) {
        return name;
    }
    if (auto dtype = build.text(binding.dtype, input.getDtype()); !dtype) {
        return dtype;
    }
    build.numbers(binding.shape, input.getShape());
    read_plain(build, binding.slices, input.getSlices());
    return {};
}

Result<void> read_bindings(RecordBuilder& build, ListOf<BindingIn> input, std::vector<Binding>& bindings) {
    return build.list(bindings, input, [&](const BindingIn binding, Binding& out) {
        return read_binding(build, binding, out);
    });
}

Result<void> read_host_call(RecordBuilder& build, const HostCallIn input, HostCall& call) {
    // The numeric fields are set first because they cannot fail. The name is this call's only
    // fallible field, and the lists after it are read only if it passed.
    call.command = input.getCommand();
    call.phases = input.getPhases();
    call.invocations = input.getInvocations();
    if (auto name = build.text(call.name, input.getName()); !name) {
        return name;
    }
    read_plain(build, call.inputs, input.getInputs());
    read_plain(build, call.outputs, input.getOutputs());
    build.numbers(call.input_batch_ends, input.getInputBatchEnds());
    build.numbers(call.output_batch_ends, input.getOutputBatchEnds());
    return {};
}

Result<void> read_host_exchange(RecordBuilder& build, const HostExchangeIn input, HostExchange& host) {
    host.startup_mark = input.getStartupMark();
    host.command_page = input.getCommandPage();
    host.command_offset = input.getCommandOffset();
    // Pages and attach order cannot fail. Only the calls list can, so its result is this
    // function's result.
    read_plain(build, host.pages, input.getPages());
    build.numbers(host.attach_order, input.getAttachOrder());
    return build.list(host.calls, input.getCalls(),
                      [&](const HostCallIn call, HostCall& out) { return read_host_call(build, call, out); });
}

Result<void> read_profile_tile(RecordBuilder& build, const PlanIn input, TileProfilePlan& plan) {
    plan.physical_tile = input.getPhysicalTile();
    return build.list(plan.steps, input.getSteps(), [&](const StepIn step, ProfileStep& out) {
        return detail::read_step(build, step, out);
    });
}

Result<void> read_entry_point(RecordBuilder& build, const EntryPointIn input, EntryPoint& entry) {
    // Numbers first, then the name, whose result is the entry's result. The debug readers below
    // follow the same pattern.
    entry.command = input.getCommand();
    entry.external_syncs = input.getExternalSyncs();
    return build.text(entry.name, input.getName());
}

Result<void> read_debug_symbol(RecordBuilder& build, const DebugSymbolIn input, DebugSymbol& symbol) {
    symbol.address = input.getAddress();
    return build.text(symbol.name, input.getName());
}

Result<void> read_debug_region(RecordBuilder& build, const DebugRegionIn input, DebugRegion& region) {
    region.physical_tile = input.getPhysicalTile();
    region.address = input.getAddress();
    region.size = input.getSize();
    return build.text(region.name, input.getName());
}

// The header comes first, field by field; nothing of the body is looked at before it passed.
Result<void> check_header(const ApplicationIn root) {
    // The schema version is compared first. The target's UTF-8 check comes before the string
    // compare, so a malformed target reports its encoding fault rather than the generic mismatch.
    if (root.getSchemaVersion() != package_schema_version) {
        return detail::invalid("incompatible package header");
    }
    const std::string_view target = root.getTarget();
    if (auto fault = detail::utf8_fault(target)) {
        return std::unexpected(std::move(*fault));
    }
    // Target, tile memory base and tile memory size must all equal this build's constants. Any one
    // mismatch gives the same error. The writer stamps exactly these values.
    if (target != package_target || root.getTileMemoryBase() != tile_memory_base ||
        root.getTileMemorySize() != tile_memory_size) {
        return detail::invalid("incompatible package header");
    }
    return {};
}

/// The body's parts in reading order; the first failure ends the read.
template <class Tiles>
Result<void> read_body(RecordBuilder& build, const ApplicationIn root, Application& app, Tiles& tiles) {
    // The order of this array is the reading order, and so it decides which fault a message with
    // several reports. A new part goes where it belongs in that order.
    const std::function<Result<void>()> parts[] = {
        [&] { return build.text(app.compiler_version, root.getCompilerVersion()); },
        [&]() -> Result<void> {
            // read_tiles has no failure path, so this part always succeeds.
            read_tiles(build, root.getTiles(), tiles);
            return {};
        },
        [&] { return read_bindings(build, root.getInputs(), app.inputs); },
        [&] { return read_bindings(build, root.getOutputs(), app.outputs); },
        [&] { return read_bindings(build, root.getWeights(), app.weights); },
        [&] { return read_host_exchange(build, root.getHostExchange(), app.host_exchange); },
        [&] {
            return build.list(app.entry_points, root.getEntryPoints(),
                              [&](const EntryPointIn entry, EntryPoint& out) {
                                  return read_entry_point(build, entry, out);
                              });
        },
        [&]() -> Result<void> {
            read_plain(build, app.device_config_writes, root.getDeviceConfigWrites());
            return {};
        },
        [&] {
            return build.list(
                app.profile_tiles, root.getProfileTiles(),
                [&](const PlanIn plan, TileProfilePlan& out) { return read_profile_tile(build, plan, out); });
        },
        [&] {
            return build.list(app.debug_symbols, root.getDebugSymbols(),
                              [&](const DebugSymbolIn symbol, DebugSymbol& out) {
                                  return read_debug_symbol(build, symbol, out);
                              });
        },
        [&] {
            return build.list(app.debug_regions, root.getDebugRegions(),
                              [&](const DebugRegionIn region, DebugRegion& out) {
                                  return read_debug_region(build, region, out);
                              });
        },
    };
    // The first failing part ends the read. Parts after it never run, so their records stay as
    // constructed.
    for (const auto& part : parts) {
        if (auto done = part(); !done) {
            return done;
        }
    }
    return {};
}

// Serves both sinks. The builder exists only once the header passed, so a rejected header costs no
// charges.
template <class Tiles>
Result<void> parse(const detail::wire::Message& message, Application& app, Tiles& tiles) {
    // The header check reads only the root's data fields and its target text.
    const ApplicationIn root{message.root()};
    if (auto header = check_header(root); !header) {
        return header;
    }
    RecordBuilder build(message.words());
    return read_body(build, root, app, tiles);
}

// Takes the tile count separately from app because parse_view sends tiles to a ViewTiles and
// leaves app.tiles untouched.
void emit_read(const Application& app, std::size_t tiles) {
    if (detail::events_enabled()) {
        detail::emit(EventLevel::Info, "application package read",
                     {{"tiles", static_cast<std::uint64_t>(tiles)}, {"compiler", app.compiler_version}});
    }
}

/// Reads, converts and validates the message that `frame()` returns.
template <class Frame>
Result<Application> read_package(Frame&& frame) {
    if (detail::events_enabled()) {
        detail::emit(EventLevel::Info, "reading application package");
    }
    // Framing and record conversion run inside capnp_barrier. Validation runs after it, on the
    // finished records.
    auto app = detail::capnp_barrier([&]() -> Result<Application> {
        const auto message = frame();
        // The message lives only inside this lambda. RecordTiles copies the segment bytes, so the
        // returned tiles do not point into it.
        return detail::parse_records(**message);
    });
    if (!app) {
        return app;
    }
    // The error is moved into a new unexpected because validate yields Result<void>, not
    // Result<Application>.
    if (auto valid = app->validate(); !valid) {
        return std::unexpected(std::move(valid.error()));
    }
    // The read event fires only after validation passes.
    emit_read(*app, app->tiles.size());
    return app;
}

} // namespace

namespace detail {

Result<Application> parse_records(const wire::Message& message) {
    Application app;
    // The owning path: tiles are copied into app.tiles through RecordTiles.
    RecordTiles tiles(app.tiles);
    if (auto parsed = parse(message, app, tiles); !parsed) {
        return std::unexpected(std::move(parsed.error()));
    }
    return app;
}

Result<void> parse_view(const wire::Message& message, Application& body, ViewTiles& tiles) {
    // The view path: body receives every part except the tiles. The tiles land in tiles as spans
    // into message, which must outlive them. No validation runs here.
    ViewTileSink sink(tiles);
    return parse(message, body, sink);
}

// Lets the view path, which does not go through read_package, log the same event with its own tile
// count.
void emit_package_read(const Application& app, std::size_t tiles) {
    emit_read(app, tiles);
}

} // namespace detail

Result<Application> Application::read(std::span<const std::uint8_t> input) {
    // The wire reader needs 8-byte alignment; other input is copied once.
    return read_package([&] { return std::make_unique<detail::SpanMessage>(input); });
}

Result<Application> Application::read(std::istream& input) {
    // The frame lambda runs only inside read_package's barrier, so the stream is read there.
    return read_package([&] { return std::make_unique<detail::StreamMessage>(input); });
}

} // namespace tarn_package
