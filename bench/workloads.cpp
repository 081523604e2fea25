/*
 * Builds the benchmark packages from fixed seeds, so the same arguments always give the same
 * bytes. `data_heavy` puts the package's size in pseudo-random segment data. `record_heavy`
 * spreads it over many small segments, bindings and profile plans; its first output is a cycle
 * profile binding whose slices `profile_run` later fills with counter words. `record_bytes`
 * measures how much memory a record holds. It walks every field with `for_each_field`, recursing
 * through nested records, texts and lists. `host_pages` builds the smallest package with many host
 * pages for the page-map benchmarks.
 */
#include "workloads.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <type_traits>

#include <tarn_package/fields.hpp>

namespace tarn_package::bench {
namespace {

// Every tile's entry point and segments start at this address, with the command and diagnostic
// addresses 0x100 and 0x200 above it.
constexpr std::uint32_t window_base = 0x4c000;
constexpr std::uint32_t data_segment_bytes = 64 * 1024;
// 8 segments of 64 KiB make 512 KiB per tile, which is why `data_heavy` makes two tiles per
// mebibyte.
constexpr std::uint32_t data_segments_per_tile = 8;
// Record segments are placed 0x100 apart, and only their first 16 bytes are initialised. With 64
// per tile they end at 0x50000, below `binding_address`.
constexpr std::uint32_t record_segment_bytes = 0x100;
constexpr std::uint32_t record_segment_data = 16;
// Binding slices lie above the record-heavy segments, inside the tile memory window.
constexpr std::uint32_t binding_address = 0x60000;
// The 512 bytes of one f16 binding of shape 4 × 64, as built by `binding`.
constexpr std::uint64_t binding_bytes = 4 * 64 * 2; // shape 4 × 64 of a 2-byte type

// A small, fast generator whose sequence is fixed by its seed (splitmix64).
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    // Each call moves the state by a fixed step and mixes it, so equal seeds give equal sequences.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        return z ^ (z >> 31);
    }

    // Writes one 8-byte word at a time and cuts the last word short. A 12-byte vector, for
    // example, gets 8 bytes and then 4 bytes.
    void fill(std::vector<std::uint8_t>& bytes) {
        for (std::size_t at = 0; at < bytes.size(); at += sizeof(std::uint64_t)) {
            const std::uint64_t word = next();
            std::memcpy(bytes.data() + at, &word, std::min(sizeof word, bytes.size() - at));
        }
    }

  private:
    std::uint64_t state_;
};

TileImage tile_at(std::uint32_t physical_tile) {
    return TileImage{.physical_tile = physical_tile,
                     .entry_point = window_base,
                     .command_address = window_base + 0x100,
                     .diagnostic_address = window_base + 0x200};
}

Binding binding(std::string name, std::uint32_t tile) {
    return Binding{
        .name = std::move(name),
        .dtype = "f16",
        .shape = {4, 64},
        .slices = {RegionSlice{.tile = tile, .tile_address = binding_address, .size = binding_bytes}}};
}

// `index % 4` picks the kind (by the enum's underlying value) and the kernel at the same position.
// Phase changes every 8 steps, epoch every 64, and the operation name every 4. For index 9 this
// gives kind 1, "gemm_f16_128x128_tile", phase 1, epoch 0, "layer2.matmul_accumulate" and 9
// exchange event cycles.
ProfileStep step(std::uint32_t index) {
    static constexpr std::array<const char*, 4> kernels = {"exchange.copy", "gemm_f16_128x128_tile",
                                                           "sync.barrier", "idle"};
    const auto kind = static_cast<ProfileStepKind>(index % 4);
    ProfileStep step{.local_index = index,
                     .phase = index / 8,
                     .epoch = index / 64,
                     .operation = "layer" + std::to_string(index / 4) + ".matmul_accumulate",
                     .kind = kind,
                     .kernel = kernels[index % 4],
                     .exchange_event_cycles = index % 13};
    if (kind == ProfileStepKind::Compute) {
        step.metadata = {ProfileMetadata{"reason", "OperatorKernel"}};
    }
    if (kind == ProfileStepKind::Exchange) {
        // Byte counts run from 64 to 1984; index 0 gives "64".
        step.metadata = {ProfileMetadata{"bytes", std::to_string(64 * (index % 31 + 1))}};
        step.exchange_activities = {ProfileExchangeActivity{ProfileExchangeActivityKind::Send, 3, 11},
                                    ProfileExchangeActivity{ProfileExchangeActivityKind::PartnerBusy, 1, 3}};
    }
    return step;
}

// One 4-byte counter per planned step plus one more; 200 steps give 804 bytes.
std::uint64_t plan_slice_bytes(const RecordShape& shape) {
    return (std::uint64_t{shape.steps_per_tile} + 1) * 4;
}

void add_bindings(Application& app, const RecordShape& shape) {
    const std::uint64_t slice = plan_slice_bytes(shape);
    // The cycle binding has one slice per tile, all at the same tile address, with file offsets
    // laid end to end: tile t starts at t × slice.
    Binding cycles{.name = std::string(cycle_profile_binding_name), .dtype = "u32", .shape = {}};
    for (std::uint32_t tile = 0; tile < shape.tiles; ++tile) {
        cycles.slices.push_back(RegionSlice{tile, binding_address, tile * slice, slice});
    }
    app.outputs.push_back(std::move(cycles));
    // A quarter inputs, a quarter outputs (the cycle profile binding among them), half weights.
    for (std::uint32_t n = 1; n < shape.bindings; ++n) {
        const std::uint32_t tile = n % shape.tiles;
        switch (n % 4) {
        case 0:
            app.inputs.push_back(binding("input." + std::to_string(n), tile));
            break;
        case 1:
            app.outputs.push_back(binding("output." + std::to_string(n), tile));
            break;
        default:
            app.weights.push_back(binding("weight." + std::to_string(n), tile));
        }
    }
}

// The bytes every text and list of `value` owns, walked through the field tables.
template <class T>
std::size_t owned_bytes(const T& value) {
    // Records add up what their fields own. Lists count their capacity times the element size,
    // plus what non-arithmetic elements own. Any other type owns nothing.
    if constexpr (DescribedRecord<T>) {
        std::size_t bytes = 0;
        for_each_field(value, [&](std::string_view, const auto& field) { bytes += owned_bytes(field); });
        return bytes;
    } else if constexpr (std::is_same_v<T, std::string>) {
        // A capacity above that of an empty string means the text lives on the heap, which holds
        // `capacity + 1` bytes including the terminator.
        return value.capacity() > std::string().capacity() ? value.capacity() + 1 : 0;
    } else if constexpr (is_list_v<T>) {
        std::size_t bytes = value.capacity() * sizeof(typename T::value_type);
        if constexpr (!std::is_arithmetic_v<typename T::value_type>) {
            for (const auto& element : value) {
                bytes += owned_bytes(element);
            }
        }
        return bytes;
    } else {
        return 0;
    }
}

} // namespace

Application data_heavy(std::size_t mebibytes) {
    Application app;
    const auto tiles = static_cast<std::uint32_t>(mebibytes * 2);
    app.tiles.reserve(tiles);
    for (std::uint32_t tile = 0; tile < tiles; ++tile) {
        TileImage image = tile_at(tile);
        for (std::uint32_t k = 0; k < data_segments_per_tile; ++k) {
            std::vector<std::uint8_t> data(data_segment_bytes);
            // Each segment gets its own seed (tile shifted up 8 bits, or'd with k), so its bytes
            // do not depend on the order in which segments are made.
            Random(std::uint64_t{tile} << 8 | k).fill(data);
            image.segments.push_back(
                Segment{window_base + k * data_segment_bytes, data_segment_bytes, std::move(data), k});
        }
        app.tiles.push_back(std::move(image));
    }
    return app;
}

Application record_heavy(const RecordShape& shape) {
    Application app;
    // One generator serves every tile in turn, so segment bytes depend on the tile count and the
    // loop order.
    Random random(shape.tiles);
    for (std::uint32_t tile = 0; tile < shape.tiles; ++tile) {
        TileImage image = tile_at(tile);
        for (std::uint32_t k = 0; k < shape.segments_per_tile; ++k) {
            std::vector<std::uint8_t> data(record_segment_data);
            random.fill(data);
            image.segments.push_back(Segment{window_base + k * record_segment_bytes, record_segment_bytes,
                                             std::move(data), k % 8});
        }
        app.tiles.push_back(std::move(image));
        TileProfilePlan plan{.physical_tile = tile};
        for (std::uint32_t i = 0; i < shape.steps_per_tile; ++i) {
            plan.steps.push_back(step(i));
        }
        app.profile_tiles.push_back(std::move(plan));
    }
    add_bindings(app, shape);
    app.entry_points = {EntryPoint{"main", 1, 0}, EntryPoint{"profile", 2, 1}};
    app.debug_symbols = {DebugSymbol{"kernel", window_base}};
    return app;
}

// Requires `app.outputs` to be non-empty, with the cycle profile binding first, as `record_heavy`
// builds it. Bytes outside the cycle slices keep the fill value 0xa5.
std::vector<std::uint8_t> profile_run(const Application& app) {
    static_assert(std::endian::native == std::endian::little,
                  "counter words are stored as they lie in memory");
    std::size_t size = 0;
    for (const Binding& output : app.outputs) {
        size += binding_size(output);
    }
    std::vector<std::uint8_t> bytes(size, 0xa5);
    const Binding& cycles = app.outputs.front();
    for (std::size_t p = 0; p < cycles.slices.size(); ++p) {
        const RegionSlice& slice = cycles.slices[p];
        // Slice p starts at p × 7919, and each word rises by 17 plus 100 times (word index mod 5).
        // Slice 1 therefore reads 7919, 7936, 8053, 8270, 8587, 9004, 9021, …
        std::uint32_t counter = static_cast<std::uint32_t>(p) * 7919;
        for (std::uint64_t at = 0; at < slice.size; at += 4) {
            std::memcpy(bytes.data() + slice.file_offset + at, &counter, 4);
            counter += 17 + static_cast<std::uint32_t>(at / 4 % 5) * 100;
        }
    }
    return bytes;
}

std::size_t record_bytes(const Application& app) {
    // The record's own size plus the heap bytes its texts and lists own.
    return sizeof app + owned_bytes(app);
}

std::size_t record_bytes(const ProfileReport& report) {
    return sizeof report + owned_bytes(report);
}

// Counts only initialised data, not the zero-filled rest of `memory_size`.
std::size_t segment_bytes(const Application& app) {
    std::size_t bytes = 0;
    for (const TileImage& tile : app.tiles) {
        for (const Segment& segment : tile.segments) {
            bytes += segment.data.size();
        }
    }
    return bytes;
}

// One tile with a single 8-byte segment that has no data bytes, plus `count` pages of 4096 bytes.
// The pages are attached in the order they are created.
Application host_pages(std::uint32_t count, std::uint32_t stride) {
    Application app;
    app.tiles.push_back(
        TileImage{.physical_tile = 0, .segments = {Segment{.address = 0x4c000, .memory_size = 8}}});
    app.host_exchange.pages.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        app.host_exchange.pages.push_back(HostPage{.index = i * stride, .size = 4096});
        app.host_exchange.attach_order.push_back(i * stride);
    }
    return app;
}

} // namespace tarn_package::bench
