// Properties over many random packages and reports from a seeded generator: every valid one is
// written, read back equal and written again to the same bytes, and one targeted corruption of
// a valid package is refused with the message of exactly the rule it broke.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <tarn_package/fields.hpp>
#include <tarn_package/tarn_package.hpp>

#include "text_format.hpp"

namespace tarn_package {
namespace {

using Bytes = std::vector<std::uint8_t>;
using detail::hex;

constexpr std::uint32_t window_base = 0x4c000;
constexpr std::uint32_t window_end = 0xe8000;
constexpr std::uint32_t max_u32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

/// Random values that favour the edges: numbers at 0, 1 and their type's limits, lists that are
/// empty or large, texts with multi-byte characters.
class Random {
  public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}

    /// Uniform in [low, high]; the whole 64-bit range is allowed.
    std::uint64_t between(std::uint64_t low, std::uint64_t high) {
        // A new distribution is built on each call from the shared engine. It needs low <= high;
        // every draw below keeps to that.
        return std::uniform_int_distribution<std::uint64_t>(low, high)(engine_);
    }
    std::uint64_t up_to(std::uint64_t high) { return between(0, high); }
    // The roll is 1..100, so chance(15) is true for 15 of the 100 outcomes, chance(0) is never
    // true and chance(100) always is.
    bool chance(unsigned percent) { return between(1, 100) <= percent; }

    /// A number in [low, high], one of the two ends a quarter of the time.
    template <std::unsigned_integral T>
    T number(T low = 0, T high = std::numeric_limits<T>::max()) {
        // Cases 0 and 1 each come up once in eight rolls, so together they give an end a quarter
        // of the time. The other six cases draw uniformly and can still land on an end.
        switch (between(0, 7)) {
        case 0:
            return low;
        case 1:
            return high;
        default:
            return static_cast<T>(between(low, high));
        }
    }

    /// A list length: empty, short, or now and then `large`-ish.
    std::size_t count(std::size_t large = 40) {
        // A roll of 0–5 (30%) gives an empty list and 6–17 (60%) gives 1 to 4. Only 18–19 (10%)
        // gives large/2..large; for example count(40) then yields 20..40.
        const auto roll = between(0, 19);
        if (roll < 6) {
            return 0;
        }
        if (roll < 18) {
            return between(1, 4);
        }
        return between(large / 2, large);
    }

    /// Text of one- to four-byte characters, control characters included.
    std::string text() {
        // The table is built once and shared by every Random. text() returns an empty string
        // whenever count(12) gives 0, which happens about 30% of the time.
        static const std::vector<std::string_view> pieces = {
            "a",      "tile",         "_",          " ", "0", "\t", "\n", "\x7f", "\u00e9",
            "\u00df", "\u6f22\u5b57", "\U0001f600", ":"};
        std::string result;
        for (std::size_t n = count(12); n > 0; --n) {
            result += pieces[between(0, pieces.size() - 1)];
        }
        return result;
    }

    // Each byte is uniform over 0..255; a size of 0 gives an empty vector.
    Bytes bytes(std::size_t size) {
        Bytes result(size);
        for (auto& byte : result) {
            byte = static_cast<std::uint8_t>(between(0, 255));
        }
        return result;
    }

    template <DescribedEnum E>
    E enumerant() {
        // Only values listed in the enumerant table come out, each with equal odds. The table must
        // not be empty.
        const auto& enumerants = EnumerantTable<E>::enumerants;
        return enumerants[between(0, enumerants.size() - 1)].value;
    }

    // The list must not be empty: with no elements, size() - 1 wraps to the largest size_t.
    // Callers check for emptiness first, or use tile lists that add_tiles keeps non-empty.
    template <class T>
    T& pick(std::vector<T>& list) {
        return list[between(0, list.size() - 1)];
    }

    template <class T>
    void insert_anywhere(std::vector<T>& list, T value) {
        // The position is drawn from 0..size inclusive, so the value can go first, between any two
        // elements, or last. On an empty list it becomes the only element.
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(between(0, list.size())), std::move(value));
    }

    /// A number of which `taken` holds none.
    template <std::unsigned_integral T>
    T fresh(const std::set<T>& taken) {
        // The first try uses number<T>() so that 0 and the maximum come up often. Retries draw
        // plainly over the whole type. The loop ends as long as taken does not hold every value of
        // T.
        T value = number<T>();
        while (taken.contains(value)) {
            value = static_cast<T>(up_to(std::numeric_limits<T>::max()));
        }
        return value;
    }

    // std::ranges::shuffle needs a uniform random bit generator. Passing this engine keeps the
    // shuffled orders fixed by the same seed.
    std::mt19937_64& engine() { return engine_; }

  private:
    std::mt19937_64 engine_;
};

ProfileStep random_step(Random& random, std::uint32_t local_index) {
    // Every field except local_index is random. Callers building a plan pass the step's position
    // in it; reports pass any number.
    ProfileStep step{.local_index = local_index,
                     .phase = random.number<std::uint32_t>(),
                     .epoch = random.number<std::uint32_t>(),
                     .operation = random.text(),
                     .kind = random.enumerant<ProfileStepKind>(),
                     .kernel = random.text(),
                     .metadata = {},
                     .exchange_activities = {},
                     .exchange_event_cycles = random.number<std::uint32_t>()};
    for (std::size_t n = random.count(8); n > 0; --n) {
        step.metadata.push_back(ProfileMetadata{.name = random.text(), .value = random.text()});
    }
    for (std::size_t n = random.count(8); n > 0; --n) {
        // Start and end cycles are drawn independently, so an end can come before its start. The
        // round-trip test still expects such a package to validate.
        step.exchange_activities.push_back(
            ProfileExchangeActivity{.kind = random.enumerant<ProfileExchangeActivityKind>(),
                                    .start_cycle = random.number<std::uint32_t>(),
                                    .end_cycle = random.number<std::uint32_t>()});
    }
    return step;
}

// Segments of one tile, inside the window and apart from each other, listed in random order;
// segments of size 0 may sit anywhere in the window, even inside others.
std::vector<Segment> random_segments(Random& random) {
    std::vector<Segment> segments;
    // cursor is the first address past the last sized segment placed. Each new sized segment
    // starts at or after it, which keeps sized segments from overlapping.
    std::uint32_t cursor = window_base;
    for (std::size_t n = random.count(60); n > 0; --n) {
        // Empty segments come 15% of the time. Their address is drawn from window_base to
        // window_end inclusive, so one can sit exactly at window_end.
        if (random.chance(15)) {
            segments.push_back(
                Segment{.address = static_cast<std::uint32_t>(random.between(window_base, window_end)),
                        .memory_size = 0,
                        .data = {},
                        .flags = random.number<std::uint32_t>()});
            continue;
        }
        // Half the time a segment starts right at the cursor, touching the one before it;
        // otherwise a gap of up to 0x400 is left.
        const auto start = cursor + static_cast<std::uint32_t>(random.chance(50) ? 0 : random.up_to(0x400));
        // In 5% of cases the size runs exactly to window_end; otherwise it is 1..0x800. If start
        // is already past window_end, the subtraction wraps, but the check below stops the list
        // first.
        auto size =
            static_cast<std::uint32_t>(random.chance(5) ? window_end - start : random.between(1, 0x800));
        // Because start < window_end is tested first, window_end - start cannot wrap. For example,
        // a cursor of 0xe7f00 plus a gap of 0x200 gives 0xe8100, and the list ends there.
        if (start >= window_end || size > window_end - start) {
            break;
        }
        // Now and then a segment's data fills it, up to a few KiB.
        const auto data_size = random.chance(20) ? std::min<std::uint32_t>(size, 0x1000)
                                                 : random.up_to(std::min<std::uint32_t>(size, 64));
        segments.push_back(Segment{.address = start,
                                   .memory_size = size,
                                   .data = random.bytes(data_size),
                                   .flags = random.number<std::uint32_t>()});
        // start + size is at most window_end here, so the cursor cannot overflow.
        cursor = start + size;
    }
    // The shuffle uses the same engine, so the segment order is also fixed by the seed.
    std::ranges::shuffle(segments, random.engine());
    return segments;
}

std::vector<std::uint32_t> tile_numbers(const Application& app) {
    std::vector<std::uint32_t> numbers;
    for (const auto& tile : app.tiles) {
        // Numbers come out in the order of app.tiles.
        numbers.push_back(tile.physical_tile);
    }
    return numbers;
}

void add_tiles(Random& random, Application& app) {
    std::set<std::uint32_t> taken;
    // std::max keeps at least one tile, so later calls to pick on the tile list always have
    // something to choose.
    for (std::size_t n = std::max<std::size_t>(1, random.count(64)); n > 0; --n) {
        // fresh plus taken keeps every physical tile number distinct. Entry, command and
        // diagnostic addresses are left unconstrained.
        const auto number = random.fresh(taken);
        taken.insert(number);
        app.tiles.push_back(TileImage{.physical_tile = number,
                                      .entry_point = random.number<std::uint32_t>(),
                                      .command_address = random.number<std::uint32_t>(),
                                      .diagnostic_address = random.number<std::uint32_t>(),
                                      .segments = random_segments(random)});
    }
}

RegionSlice random_binding_slice(Random& random, std::vector<std::uint32_t>& tiles) {
    // The size is at most the window length (0x9c000). The address range then ends at window_end -
    // size, so the slice ends at or before window_end; a full-window size forces tile_address =
    // window_base.
    const auto size = random.number<std::uint32_t>(0, window_end - window_base);
    return RegionSlice{.tile = random.pick(tiles),
                       .tile_address = random.number<std::uint32_t>(window_base, window_end - size),
                       .file_offset = random.number<std::uint64_t>(),
                       .size = size};
}

// Names are unique across the three lists: each starts with its own number and a colon.
void add_bindings(Random& random, Application& app) {
    // This is a copy because pick takes a non-const list. It must be built after add_tiles has
    // filled app.tiles.
    auto tiles = tile_numbers(app);
    std::size_t next_name = 0;
    // The counter carries over from list to list. For example, two inputs take "0:" and "1:", and
    // the first output starts at "2:".
    for (auto* list : {&app.inputs, &app.outputs, &app.weights}) {
        for (std::size_t n = random.count(30); n > 0; --n) {
            Binding binding{.name = std::to_string(next_name++) + ":" + random.text(),
                            .dtype = random.text(),
                            .shape = {},
                            .slices = {}};
            for (std::size_t d = random.count(6); d > 0; --d) {
                // Shape dimensions are random, 0 and the maximum included, and unrelated to the
                // slices.
                binding.shape.push_back(random.number<std::uint32_t>());
            }
            for (std::size_t s = random.count(20); s > 0; --s) {
                binding.slices.push_back(random_binding_slice(random, tiles));
            }
            list->push_back(std::move(binding));
        }
    }
}

/// Boundaries over `count` slices: rising, the last equal to `count`, none without slices.
std::vector<std::uint32_t> random_batch_ends(Random& random, std::size_t count) {
    std::vector<std::uint32_t> ends;
    // Each index from 1 to count-1 becomes a boundary 40% of the time, in increasing order. For
    // count 4, this might give {2, 4} or {1, 3, 4}.
    for (std::size_t i = 1; i < count; ++i) {
        if (random.chance(40)) {
            ends.push_back(static_cast<std::uint32_t>(i));
        }
    }
    if (count != 0) {
        ends.push_back(static_cast<std::uint32_t>(count));
    }
    return ends;
}

std::vector<HostSlice> random_host_slices(Random& random, const std::vector<HostPage>& pages) {
    std::vector<HostSlice> slices;
    for (std::size_t n = random.count(12); n > 0; --n) {
        // pages must not be empty, since up_to(pages.size() - 1) would wrap. The only caller gets
        // here after finding a command page.
        const HostPage& page = pages[random.up_to(pages.size() - 1)];
        // size <= page.size and page_offset <= page.size - size, so offset + size fits in the page
        // with no overflow. For a page of 100 bytes and size 30, the offset is 0..70.
        const auto size = random.number<std::uint64_t>(0, page.size);
        slices.push_back(HostSlice{.page = page.index,
                                   .page_offset = random.number<std::uint64_t>(0, page.size - size),
                                   .file_offset = random.number<std::uint64_t>(),
                                   .size = size});
    }
    return slices;
}

void add_host_exchange(Random& random, Application& app) {
    HostExchange& host = app.host_exchange;
    host.startup_mark = random.number<std::uint32_t>();
    std::set<std::uint32_t> taken;
    // Page indices are kept distinct; sizes may be any 64-bit value, 0 and the maximum included.
    for (std::size_t n = random.count(20); n > 0; --n) {
        const auto index = random.fresh(taken);
        taken.insert(index);
        host.pages.push_back(HostPage{.index = index, .size = random.number<std::uint64_t>()});
    }
    // The attach order names only existing pages, possibly more than once. It is skipped when
    // there are no pages, because pick needs elements.
    for (std::size_t n = host.pages.empty() ? 0 : random.count(20); n > 0; --n) {
        host.attach_order.push_back(random.pick(host.pages).index);
    }
    // The command page is the first page of at least 4 bytes. If none exists, the function returns
    // with no calls, leaving command_page and command_offset as Application left them. The
    // corruption rows that touch the command page therefore require a call to exist.
    const auto command_page = std::ranges::find_if(host.pages, [](const HostPage& p) { return p.size >= 4; });
    if (command_page == host.pages.end()) {
        return;
    }
    host.command_page = command_page->index;
    // The offset is at most size - 4, so the 4-byte command word stays inside the page.
    host.command_offset = random.number<std::uint64_t>(0, command_page->size - 4);
    for (std::size_t n = random.count(10); n > 0; --n) {
        HostCall call{.name = random.text(),
                      .command = random.number<std::uint32_t>(),
                      .phases = random.number<std::uint32_t>(),
                      .inputs = random_host_slices(random, host.pages),
                      .outputs = random_host_slices(random, host.pages),
                      .invocations = random.number<std::uint32_t>(1, max_u32),
                      .input_batch_ends = {},
                      .output_batch_ends = {}};
        // Boundaries are drawn after the slices so that each list ends at its own slice count.
        call.input_batch_ends = random_batch_ends(random, call.inputs.size());
        call.output_batch_ends = random_batch_ends(random, call.outputs.size());
        host.calls.push_back(std::move(call));
    }
}

void add_profile_plans(Random& random, Application& app) {
    auto tiles = tile_numbers(app);
    // After the shuffle, the first min(tiles, count(16)) numbers are distinct existing tiles. So
    // no tile gets two plans and no plan names a missing tile.
    std::ranges::shuffle(tiles, random.engine());
    tiles.resize(std::min(tiles.size(), random.count(16)));
    for (const auto tile : tiles) {
        TileProfilePlan plan{.physical_tile = tile, .steps = {}};
        // Steps are added until the plan reaches the drawn length. Each step's local_index equals
        // its position (0, 1, 2, …), which is what the step-out-of-place row breaks.
        for (std::size_t i = random.count(30); plan.steps.size() < i;) {
            plan.steps.push_back(random_step(random, static_cast<std::uint32_t>(plan.steps.size())));
        }
        app.profile_tiles.push_back(std::move(plan));
    }
}

void add_debug_map(Random& random, Application& app) {
    auto tiles = tile_numbers(app);
    for (std::size_t n = random.count(30); n > 0; --n) {
        // The "s" prefix keeps symbol names non-empty; the unnamed-symbol row adds the only empty
        // one.
        app.debug_symbols.push_back(
            DebugSymbol{.name = "s" + random.text(), .address = random.number<std::uint32_t>()});
    }
    for (std::size_t n = random.count(30); n > 0; --n) {
        // size is at least 1, and address is at most max_u32 - size, so address + size fits in 32
        // bits. A size of max_u32 forces address 0.
        const auto size = random.number<std::uint32_t>(1, max_u32);
        app.debug_regions.push_back(
            DebugRegion{.physical_tile = random.chance(50) ? max_u32 : random.pick(tiles),
                        .address = random.number<std::uint32_t>(0, max_u32 - size),
                        .size = size,
                        .name = "r" + random.text()});
    }
}

/// A package that every rule accepts, with every record kind reachable.
Application random_application(Random& random) {
    Application app;
    // Tiles must come before the bindings, profile plans and debug regions, which all pick from
    // tile_numbers. The order of draws also fixes the seeded stream, so reordering these calls
    // changes every generated package.
    app.compiler_version = random.text();
    add_tiles(random, app);
    add_bindings(random, app);
    add_host_exchange(random, app);
    for (std::size_t n = random.count(20); n > 0; --n) {
        // Entry points are unconstrained: names may be empty or repeat.
        app.entry_points.push_back(EntryPoint{.name = random.text(),
                                              .command = random.number<std::uint32_t>(),
                                              .external_syncs = random.number<std::uint32_t>()});
    }
    std::set<std::uint32_t> offsets;
    for (std::size_t n = random.count(40); n > 0; --n) {
        // Clearing the low two bits makes each offset a multiple of 4. Repeats are dropped rather
        // than redrawn, so the list may be shorter than the count drawn; insertion order is kept.
        const auto offset = random.number<std::uint32_t>() & ~3u;
        if (offsets.insert(offset).second) {
            app.device_config_writes.push_back(
                DeviceConfigWrite{.offset = offset, .value = random.number<std::uint32_t>()});
        }
    }
    add_profile_plans(random, app);
    add_debug_map(random, app);
    return app;
}

ProfileReport random_report(Random& random) {
    // Reports are never validated here, only round-tripped, so every field is unconstrained.
    ProfileReport report{.clock_hz = random.number<std::uint64_t>(), .tiles = {}};
    for (std::size_t n = random.count(20); n > 0; --n) {
        TileProfile tile{.physical_tile = random.number<std::uint32_t>(), .samples = {}};
        for (std::size_t s = random.count(30); s > 0; --s) {
            // Unlike plan steps, sample steps get a random local_index.
            tile.samples.push_back(CycleSample{.step = random_step(random, random.number<std::uint32_t>()),
                                               .start_cycle = random.number<std::uint32_t>(),
                                               .end_cycle = random.number<std::uint32_t>()});
        }
        report.tiles.push_back(std::move(tile));
    }
    return report;
}

// Seeds run from first_seed to first_seed + cases - 1. All three tests use the same seeds, so the
// corruption test starts from the same packages the round-trip test checks.
constexpr int cases = 1000;
constexpr std::uint64_t first_seed = 0x7a11'0000;

template <class Record>
void expect_round_trip(const Record& record) {
    Bytes bytes;
    const auto written = record.write(bytes);
    ASSERT_TRUE(written) << written.error();
    const auto back = Record::read(bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(*back == record);
    Bytes again;
    ASSERT_TRUE(back->write(again));
    EXPECT_EQ(again, bytes);
}

TEST(Properties, RandomPackagesRoundTripToTheSameBytes) {
    for (int i = 0; i < cases; ++i) {
        SCOPED_TRACE("seed " + std::to_string(first_seed + static_cast<std::uint64_t>(i)));
        Random random(first_seed + static_cast<std::uint64_t>(i));
        const Application app = random_application(random);
        // Validating first means a faulty generator is reported as a validation message rather
        // than as a write or read failure.
        const auto valid = app.validate();
        ASSERT_TRUE(valid) << valid.error();
        expect_round_trip(app);
    }
}

TEST(Properties, RandomReportsRoundTripToTheSameBytes) {
    for (int i = 0; i < cases; ++i) {
        SCOPED_TRACE("seed " + std::to_string(first_seed + static_cast<std::uint64_t>(i)));
        Random random(first_seed + static_cast<std::uint64_t>(i));
        expect_round_trip(random_report(random));
    }
}

std::string message_of(const Result<void>& result) {
    // Acceptance maps to "accepted", which no expected message equals, so a corruption that slips
    // through fails the comparison. Invalid errors give their bare message; any other error gives
    // what().
    if (result) {
        return "accepted";
    }
    const auto* invalid = std::get_if<PackageError::Invalid>(&result.error().value);
    return invalid ? invalid->message : result.error().what();
}

std::set<std::uint32_t> tile_set(const Application& app) {
    // A set, because Random::fresh looks numbers up in a std::set.
    const auto numbers = tile_numbers(app);
    return {numbers.begin(), numbers.end()};
}

/// One targeted corruption: it breaks one rule of a valid package and returns the message that
/// rule refuses with, or nothing when the package has nothing it could break.
struct Corruption {
    // The name appears in the scoped trace and in the never-applied report.
    const char* rule;
    std::function<std::optional<std::string>(Application&, Random&)> apply;
};

std::string segment_message(std::uint32_t tile, const Segment& segment) {
    // The end is computed in 64 bits so that it shows its true value. For example, address
    // 0xffff0000 with size 0x20000 gives end=0x100010000. The text must match the validator's
    // message character for character.
    return "invalid segment on tile " + std::to_string(tile) + ": address=0x" + hex(segment.address) +
           " end=0x" + hex(std::uint64_t{segment.address} + segment.memory_size) +
           " memory_size=" + std::to_string(segment.memory_size) +
           " data_size=" + std::to_string(segment.data.size());
}

Binding& some_binding(Application& app, Random& random) {
    // The search walks inputs, then outputs, then weights, stopping at the first non-empty list.
    // If all three are empty, it appends a "corrupt" binding to weights so there is always one to
    // return.
    auto* list = &app.inputs;
    while (list->empty()) {
        list = list == &app.inputs ? &app.outputs : &app.weights;
        if (list->empty() && list == &app.weights) {
            app.weights.push_back(Binding{.name = "corrupt", .dtype = "u8", .shape = {}, .slices = {}});
        }
    }
    return random.pick(*list);
}

std::vector<Binding>& some_binding_list(Application& app, Random& random) {
    // Each of the three lists is picked with equal odds.
    switch (random.up_to(2)) {
    case 0:
        return app.inputs;
    case 1:
        return app.outputs;
    default:
        return app.weights;
    }
}

/// A host call with its direction of the rule's choice: its name, direction, boundaries and
/// slices, or nothing when the package has no calls.
struct CallDirection {
    // These pointers point into app.host_exchange.calls and hold only while that vector is
    // unchanged.
    HostCall* call;
    std::string direction;
    std::vector<std::uint32_t>* ends;
    std::vector<HostSlice>* slices;
};

std::optional<CallDirection> some_call_direction(Application& app, Random& random) {
    if (app.host_exchange.calls.empty()) {
        return std::nullopt;
    }
    HostCall& call = random.pick(app.host_exchange.calls);
    // Input or output, each with even odds; ends and slices point at the matching pair.
    if (random.chance(50)) {
        return CallDirection{&call, "input", &call.input_batch_ends, &call.inputs};
    }
    return CallDirection{&call, "output", &call.output_batch_ends, &call.outputs};
}

const std::vector<Corruption>& corruptions() {
    using Message = std::optional<std::string>;
    // Each row edits its own copy and returns the expected message, or nullopt to skip. The table
    // is built once on first use.
    static const std::vector<Corruption> table = {
        {"no tiles",
         [](Application& app, Random&) -> Message {
             // The other records still name tiles, yet this row expects the no-tiles message.
             // Exact equality therefore requires that this rule be reported before anything those
             // records now break.
             app.tiles.clear();
             return "application has no tiles";
         }},
        {"unaligned configuration write",
         [](Application& app, Random& random) -> Message {
             // A multiple of 4 OR'd with 1..3 always has a nonzero low two bits, for example 0x100
             // | 2 = 0x102.
             const auto offset =
                 (random.number<std::uint32_t>() & ~3u) | static_cast<std::uint32_t>(random.between(1, 3));
             random.insert_anywhere(app.device_config_writes,
                                    DeviceConfigWrite{.offset = offset, .value = 0});
             return "unaligned or duplicate device configuration write";
         }},
        {"duplicate configuration write",
         [](Application& app, Random& random) -> Message {
             if (app.device_config_writes.empty()) {
                 return std::nullopt;
             }
             // The duplicate reuses an existing offset with a different value. It is refused with
             // the same message as the unaligned case.
             const auto offset = random.pick(app.device_config_writes).offset;
             random.insert_anywhere(app.device_config_writes,
                                    DeviceConfigWrite{.offset = offset, .value = 1});
             return "unaligned or duplicate device configuration write";
         }},
        {"duplicate physical tile",
         [](Application& app, Random& random) -> Message {
             const auto number = random.pick(app.tiles).physical_tile;
             // The appended tile has no segments; only its repeated number is at fault.
             app.tiles.push_back(TileImage{.physical_tile = number, .segments = {}});
             return "duplicate physical tile " + std::to_string(number);
         }},
        {"segment end beyond 32 bits",
         [](Application& app, Random& random) -> Message {
             // address >= 1 keeps max_u32 - address + 1 within 32 bits. The size then pushes the
             // end past 2^32; for example, address 0xffffff00 needs a size of at least 0x100.
             const auto address = static_cast<std::uint32_t>(random.between(1, max_u32));
             const auto size = static_cast<std::uint32_t>(random.between(max_u32 - address + 1, max_u32));
             random.insert_anywhere(random.pick(app.tiles).segments,
                                    Segment{.address = address, .memory_size = size});
             return "segment address overflow";
         }},
        {"segment below the window",
         [](Application& app, Random& random) -> Message {
             // Any start below window_base is refused, even with memory_size 0, and the message
             // must be the segment one.
             const Segment segment{.address = random.number<std::uint32_t>(0, window_base - 1),
                                   .memory_size = random.number<std::uint32_t>(0, 0x1000)};
             TileImage& tile = random.pick(app.tiles);
             random.insert_anywhere(tile.segments, segment);
             return segment_message(tile.physical_tile, segment);
         }},
        {"segment past the window",
         [](Application& app, Random& random) -> Message {
             // The size takes the end past window_end but keeps it within 32 bits (upper bound
             // max_u32 - address). This way the window rule fires, not the overflow rule.
             const auto address = random.number<std::uint32_t>(window_base, window_end);
             const Segment segment{
                 .address = address,
                 .memory_size = random.number<std::uint32_t>(window_end - address + 1, max_u32 - address)};
             TileImage& tile = random.pick(app.tiles);
             random.insert_anywhere(tile.segments, segment);
             return segment_message(tile.physical_tile, segment);
         }},
        {"segment data longer than its memory",
         [](Application& app, Random& random) -> Message {
             TileImage& tile = random.pick(app.tiles);
             if (tile.segments.empty()) {
                 return std::nullopt;
             }
             Segment& segment = random.pick(tile.segments);
             // The new length is memory_size + 1..3, computed in 64 bits. The message is built
             // after the resize, so data_size shows the longer length.
             segment.data.resize(segment.memory_size + random.between(1, 3), 0x5a);
             return segment_message(tile.physical_tile, segment);
         }},
        {"overlapping segments",
         [](Application& app, Random& random) -> Message {
             TileImage& tile = random.pick(app.tiles);
             std::vector<Segment> sized;
             // Empty segments are left out because the generator places them inside others in
             // packages that validate.
             std::ranges::copy_if(tile.segments, std::back_inserter(sized),
                                  [](const Segment& s) { return s.memory_size != 0; });
             if (sized.empty()) {
                 return std::nullopt;
             }
             // An exact copy overlaps its original over the same range, which is why the message
             // repeats one range twice.
             const Segment copy = random.pick(sized);
             random.insert_anywhere(tile.segments, copy);
             const std::string range =
                 "0x" + hex(copy.address) + "..0x" + hex(std::uint64_t{copy.address} + copy.memory_size);
             return "overlapping segments on tile " + std::to_string(tile.physical_tile) + ": " + range +
                    " and " + range;
         }},
        {"plan for a missing tile",
         [](Application& app, Random& random) -> Message {
             random.insert_anywhere(
                 app.profile_tiles,
                 TileProfilePlan{.physical_tile = random.fresh(tile_set(app)), .steps = {}});
             return "invalid tile profile plan";
         }},
        {"second plan for a tile",
         [](Application& app, Random& random) -> Message {
             if (app.profile_tiles.empty()) {
                 return std::nullopt;
             }
             random.insert_anywhere(
                 app.profile_tiles,
                 TileProfilePlan{.physical_tile = random.pick(app.profile_tiles).physical_tile});
             return "invalid tile profile plan";
         }},
        {"step out of place",
         [](Application& app, Random& random) -> Message {
             for (auto& plan : app.profile_tiles) {
                 if (!plan.steps.empty()) {
                     const auto i = random.up_to(plan.steps.size() - 1);
                     // The sum is taken modulo 2^32 and, with an added 1..max_u32, never equals i.
                     // For example, i = 3 plus max_u32 wraps to 2.
                     plan.steps[i].local_index = static_cast<std::uint32_t>(i + random.between(1, max_u32));
                     return "invalid tile profile plan";
                 }
             }
             return std::nullopt;
         }},
        {"unnamed debug symbol",
         [](Application& app, Random& random) -> Message {
             // The only empty symbol name, since generated names start with "s".
             random.insert_anywhere(app.debug_symbols,
                                    DebugSymbol{.name = "", .address = random.number<std::uint32_t>()});
             return "invalid package debug map";
         }},
        {"debug region broken",
         [](Application& app, Random& random) -> Message {
             // up_to(3) chooses among four breakages: empty name, zero size, an end past 32 bits,
             // or a tile that is neither listed nor max_u32.
             DebugRegion region{.physical_tile = max_u32, .address = 0x4c000, .size = 8, .name = "r"};
             switch (random.up_to(3)) {
             case 0:
                 region.name.clear();
                 break;
             case 1:
                 region.size = 0;
                 break;
             case 2:
                 region.address = random.number<std::uint32_t>(1, max_u32);
                 // As with segments, an address >= 1 lets the size reach past 2^32 while fitting
                 // in 32 bits.
                 region.size = random.number<std::uint32_t>(max_u32 - region.address + 1, max_u32);
                 break;
             default:
                 auto taken = tile_set(app);
                 // max_u32 is excluded because generated packages use it as an accepted tile.
                 taken.insert(max_u32);
                 region.physical_tile = random.fresh(taken);
             }
             random.insert_anywhere(app.debug_regions, region);
             return "invalid package debug map";
         }},
        {"unnamed binding",
         [](Application& app, Random& random) -> Message {
             random.insert_anywhere(some_binding_list(app, random), Binding{.name = "", .dtype = "u8"});
             // The expected text ends in a space because the name appended after it is empty.
             return "empty or duplicate binding ";
         }},
        {"duplicate binding name",
         [](Application& app, Random& random) -> Message {
             // The name is copied out before inserting, since the chosen list may be the very
             // vector holding that binding.
             const std::string name = some_binding(app, random).name;
             random.insert_anywhere(some_binding_list(app, random), Binding{.name = name, .dtype = "u8"});
             return "empty or duplicate binding " + name;
         }},
        {"binding slice of 4 GiB or more",
         [](Application& app, Random& random) -> Message {
             Binding& binding = some_binding(app, random);
             random.insert_anywhere(binding.slices,
                                    RegionSlice{.tile = app.tiles.front().physical_tile,
                                                .tile_address = window_base,
                                                .size = random.number<std::uint64_t>(1ull << 32, max_u64)});
             return "binding " + binding.name + " slice is too large";
         }},
        {"binding slice end beyond 32 bits",
         [](Application& app, Random& random) -> Message {
             // The end passes 2^32 while the size stays below 2^32, keeping this clear of the
             // too-large rule.
             const auto address = static_cast<std::uint32_t>(random.between(1, max_u32));
             random.insert_anywhere(
                 some_binding(app, random).slices,
                 RegionSlice{.tile = app.tiles.front().physical_tile,
                             .tile_address = address,
                             .size = random.number<std::uint64_t>(max_u32 - address + 1, max_u32)});
             return "binding address overflow";
         }},
        {"binding slice outside tile memory",
         [](Application& app, Random& random) -> Message {
             RegionSlice slice{
                 .tile = app.tiles.front().physical_tile, .tile_address = window_base, .size = 4};
             // The three cases are an unknown tile, an address below the window, or a 4-byte slice
             // starting at window_end - 3 or later. The last one ends past window_end, yet by at
             // most max_u32, so the overflow rule does not fire.
             switch (random.up_to(2)) {
             case 0:
                 slice.tile = random.fresh(tile_set(app));
                 break;
             case 1:
                 slice.tile_address = random.number<std::uint32_t>(0, window_base - 1);
                 break;
             default:
                 slice.tile_address = random.number<std::uint32_t>(window_end - 3, max_u32 - 4);
             }
             Binding& binding = some_binding(app, random);
             random.insert_anywhere(binding.slices, slice);
             return "binding " + binding.name + " references invalid tile memory";
         }},
        {"duplicate host page",
         [](Application& app, Random& random) -> Message {
             auto& pages = app.host_exchange.pages;
             if (pages.empty()) {
                 return std::nullopt;
             }
             random.insert_anywhere(
                 pages, HostPage{.index = random.pick(pages).index, .size = random.number<std::uint64_t>()});
             return "invalid host page table";
         }},
        {"attaching a missing page",
         [](Application& app, Random& random) -> Message {
             std::set<std::uint32_t> taken;
             for (const auto& page : app.host_exchange.pages) {
                 taken.insert(page.index);
             }
             // fresh avoids every page index, so the attach order names a page that does not
             // exist.
             random.insert_anywhere(app.host_exchange.attach_order, random.fresh(taken));
             return "invalid host page table";
         }},
        {"command word outside its page",
         [](Application& app, Random& random) -> Message {
             HostExchange& host = app.host_exchange;
             if (host.calls.empty()) {
                 return std::nullopt;
             }
             // Calls exist only when a command page was found, so find always reaches that page.
             // Its size is at least 4, so size - 3 cannot wrap; for size 10, any offset of 7 or
             // more pushes the 4-byte word past the end.
             const auto page = std::ranges::find(host.pages, host.command_page, &HostPage::index);
             host.command_offset = random.number<std::uint64_t>(page->size - 3, max_u64);
             return "invalid host startup protocol";
         }},
        {"command page missing",
         [](Application& app, Random& random) -> Message {
             HostExchange& host = app.host_exchange;
             if (host.calls.empty()) {
                 return std::nullopt;
             }
             std::set<std::uint32_t> taken;
             for (const auto& page : host.pages) {
                 taken.insert(page.index);
             }
             // The offset is reset so that only the missing page is at fault.
             host.command_page = random.fresh(taken);
             host.command_offset = 0;
             return "invalid host startup protocol";
         }},
        {"host call without invocations",
         [](Application& app, Random& random) -> Message {
             if (app.host_exchange.calls.empty()) {
                 return std::nullopt;
             }
             HostCall& call = random.pick(app.host_exchange.calls);
             call.invocations = 0;
             return "host call " + call.name + " has no invocations";
         }},
        {"batch boundary not rising or past the slices",
         [](Application& app, Random& random) -> Message {
             auto chosen = some_call_direction(app, random);
             if (!chosen) {
                 return std::nullopt;
             }
             auto& ends = *chosen->ends;
             // Empty ends happen only when there are no slices, so size + 1 = 1 lies past them.
             // Otherwise the new boundary is 0..last, never above the last one. For example, {2,
             // 5} gets 0..5 appended.
             const auto boundary = ends.empty() ? static_cast<std::uint32_t>(chosen->slices->size() + 1)
                                                : static_cast<std::uint32_t>(random.up_to(ends.back()));
             ends.push_back(boundary);
             if (chosen->direction == "output") {
                 return "host call " + chosen->call->name + " has invalid output batch boundary " +
                        std::to_string(boundary);
             }
             return "host call " + chosen->call->name + " has invalid input batch boundary " +
                    std::to_string(boundary);
         }},
        {"batches covering too few slices",
         [](Application& app, Random& random) -> Message {
             auto chosen = some_call_direction(app, random);
             if (!chosen || chosen->ends->empty()) {
                 return std::nullopt;
             }
             auto& ends = *chosen->ends;
             // The last boundary always equals the slice count, so removing it leaves coverage at
             // the previous boundary, or 0. For example, {2, 5} over 5 slices becomes "cover 2 of
             // 5".
             ends.pop_back();
             const std::uint32_t covered = ends.empty() ? 0 : ends.back();
             return "host call " + chosen->call->name + " " + chosen->direction + " batches cover " +
                    std::to_string(covered) + " of " + std::to_string(chosen->slices->size()) + " slices";
         }},
        {"host slice on a missing page",
         [](Application& app, Random& random) -> Message {
             auto chosen = some_call_direction(app, random);
             if (!chosen || chosen->slices->empty()) {
                 return std::nullopt;
             }
             std::set<std::uint32_t> taken;
             for (const auto& page : app.host_exchange.pages) {
                 taken.insert(page.index);
             }
             // fresh avoids every page index, so the slice's page does not exist.
             random.pick(*chosen->slices).page = random.fresh(taken);
             return "host call " + chosen->call->name + " references missing page";
         }},
        {"host slice past its page",
         [](Application& app, Random& random) -> Message {
             auto chosen = some_call_direction(app, random);
             if (!chosen || chosen->slices->empty()) {
                 return std::nullopt;
             }
             HostSlice& slice = random.pick(*chosen->slices);
             const auto page = std::ranges::find(app.host_exchange.pages, slice.page, &HostPage::index);
             // That equality holds only for a page of size max_u64 and offset 0, where no size can
             // pass the end. In that case the offset moves to max_u64 and any size of 1 or more
             // does.
             if (page->size - slice.page_offset == max_u64) {
                 slice.page_offset = max_u64;
                 slice.size = random.number<std::uint64_t>(1, max_u64);
             } else {
                 slice.size = random.number<std::uint64_t>(page->size - slice.page_offset + 1, max_u64);
             }
             return "host call " + chosen->call->name + " exceeds page bounds";
         }},
    };
    return table;
}

// Package i is corrupted by every row r of the table with r = i (mod 7), each time from a fresh
// copy: every row meets about 140 packages, and the test stays quick under the sanitizers.
TEST(Properties, EveryCorruptionIsRefusedByTheRuleItBreaks) {
    const auto& table = corruptions();
    std::vector<int> applied(table.size(), 0);
    for (int i = 0; i < cases; ++i) {
        Random random(first_seed + static_cast<std::uint64_t>(i));
        const Application app = random_application(random);
        // The same Random continues after building the package, so each row's draws depend on the
        // rows before it for that seed.
        for (std::size_t row = static_cast<std::size_t>(i) % 7; row < table.size(); row += 7) {
            // A fresh copy per row keeps corruptions from stacking.
            Application broken = app;
            const auto expected = table[row].apply(broken, random);
            if (!expected) {
                continue;
            }
            ++applied[row];
            SCOPED_TRACE(std::string(table[row].rule) + ", seed " +
                         std::to_string(first_seed + static_cast<std::uint64_t>(i)));
            ASSERT_EQ(message_of(broken.validate()), *expected);
            // write must refuse with the same message as validate and leave the pre-filled byte
            // untouched.
            Bytes output{0xee};
            ASSERT_EQ(message_of(broken.write(output)), *expected);
            EXPECT_EQ(output, Bytes{0xee});
        }
    }
    for (std::size_t row = 0; row < table.size(); ++row) {
        // A row whose precondition never held over all seeds is reported here rather than passing
        // unnoticed.
        EXPECT_GT(applied[row], 0) << table[row].rule << " never applied";
    }
}

} // namespace
} // namespace tarn_package
