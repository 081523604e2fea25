/*
 * Tests Application::profile_report, which turns a run's output bytes into cycle samples for each
 * tile: the first output named exactly profile.cycles is placed after the summed extents of the
 * outputs listed before it, each plan, in plan order, takes the last slice of its tile, that slice
 * must hold one little-endian 32-bit reading more than the plan has steps, and step i is paired
 * with readings i and i + 1. Helpers build steps derived from their tile and index, slices at one
 * shared tile address, and a worked example of 36 output bytes. Most cases change a copy of that
 * example and state the report or the refusal message it must give. cycle_slice_size and
 * binding_size, the two sums the placement rests on, are checked on their own.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "analysis/cycle_slice.hpp"
#include "fixtures.hpp"

namespace tarn_package {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint32_t>;

// The top of the 64-bit range, for extents and offsets that must saturate or overflow.
constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

/// A step whose every field depends on its tile and position, so a sample paired with the
/// wrong step, or copied in part, shows.
ProfileStep step(std::uint32_t tile, std::uint32_t index) {
    // The tag names tile and index, as "1.2" for tile 1, step 2, and goes into operation, kernel
    // and metadata, so the strings also differ between any two steps.
    const std::string tag = std::to_string(tile) + "." + std::to_string(index);
    // The numbers follow the same pair: tile 1, step 2 gives phase 102, epoch 1, kind 2, an
    // activity of kind 2 over cycles 2 to 3, and 7 exchange event cycles.
    return ProfileStep{
        .local_index = index,
        .phase = tile * 100 + index,
        .epoch = index / 2,
        .operation = "operation." + tag,
        .kind = static_cast<ProfileStepKind>(index % 4),
        .kernel = "kernel." + tag,
        .metadata = {ProfileMetadata{.name = "reason", .value = tag}},
        .exchange_activities = {ProfileExchangeActivity{
            .kind = static_cast<ProfileExchangeActivityKind>(index % 3),
            .start_cycle = index,
            .end_cycle = index + tile}},
        .exchange_event_cycles = index * 3 + tile,
    };
}

// Steps 0 to step_count − 1 of one tile, in order; a count of 0 gives a plan without steps.
TileProfilePlan plan(std::uint32_t tile, std::uint32_t step_count) {
    TileProfilePlan result{.physical_tile = tile, .steps = {}};
    for (std::uint32_t i = 0; i < step_count; ++i) {
        result.steps.push_back(step(tile, i));
    }
    return result;
}

// Every slice has the same tile address; only its tile, its offset within the binding and its size
// vary.
RegionSlice slice(std::uint32_t tile, std::uint64_t file_offset, std::uint64_t size) {
    return RegionSlice{.tile = tile, .tile_address = 0x4c100, .file_offset = file_offset, .size = size};
}

// Bindings default to dtype u32 with no shape; cases change these only where they need to.
Binding binding(std::string name, std::vector<RegionSlice> slices) {
    return Binding{.name = std::move(name), .dtype = "u32", .shape = {}, .slices = std::move(slices)};
}

// Appends the word low byte first: 0x01020304 becomes 04 03 02 01, the order in which the report
// reads its readings.
void append_le32(Bytes& out, std::uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(word >> shift));
    }
}

/// The tile that `plan` yields from its readings `words` (one more than it has steps).
TileProfile expected_tile(const TileProfilePlan& plan, const Words& words) {
    // Sample i runs from reading i to reading i + 1, so n steps take n + 1 readings; at() throws
    // when fewer are given, failing the test instead of reading past the vector.
    TileProfile tile{.physical_tile = plan.physical_tile, .samples = {}};
    for (std::size_t i = 0; i < plan.steps.size(); ++i) {
        tile.samples.push_back(
            CycleSample{.step = plan.steps[i], .start_cycle = words.at(i), .end_cycle = words.at(i + 1)});
    }
    return tile;
}

struct ProfileRun {
    Application app;
    Bytes output;
};

// Tile 0's readings: 16, 0x01020304, 0xfffffff0; tile 1's: 7, 8, 0x80000000, 9.
const Bytes tile_0_bytes = {0x10, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 0xf0, 0xff, 0xff, 0xff};
const Bytes tile_1_bytes = {7, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x80, 9, 0, 0, 0};
const Words tile_0_words = {16, 0x01020304, 0xfffffff0};
const Words tile_1_words = {7, 8, 0x80000000, 9};

/// Two outputs: "prefix" (8 bytes) and "profile.cycles" with tile 0 (2 steps) at file offset 0
/// and tile 1 (3 steps) at 12. The package has no tile images: decoding needs none.
ProfileRun worked_example() {
    ProfileRun run;
    // The u8 prefix has one slice of 8 bytes at offset 0, so its extent is 8 and the profile
    // binding starts at byte 8 of the output.
    Binding prefix =
        binding("prefix", {RegionSlice{.tile = 0, .tile_address = 0x4c000, .file_offset = 0, .size = 8}});
    prefix.dtype = "u8";
    prefix.shape = {8};
    // Tile 0's slice holds 3 readings at offsets 0 to 11 for its 2 steps, tile 1's holds 4 at 12
    // to 27 for its 3; after the base of 8 they lie at bytes 8 to 19 and 20 to 35.
    Binding cycles = binding("profile.cycles", {slice(0, 0, 12), slice(1, 12, 16)});
    // Seven readings in all, 3 + 4.
    cycles.shape = {7};
    run.app.outputs = {prefix, cycles};
    run.app.profile_tiles = {plan(0, 2), plan(1, 3)};
    // The prefix's 8 bytes are filler that no reading may come from; the readings follow, making 8
    // + 12 + 16 = 36 bytes.
    run.output.assign(8, 0xa5);
    run.output.insert(run.output.end(), tile_0_bytes.begin(), tile_0_bytes.end());
    run.output.insert(run.output.end(), tile_1_bytes.begin(), tile_1_bytes.end());
    return run;
}

// Returns the bare message of an Invalid error, without the kind that what() puts before it, and
// counts any other kind as a failure while still returning its text.
std::string message_of(const PackageError& error) {
    EXPECT_EQ(error.kind(), PackageError::Kind::Invalid);
    const auto* invalid = std::get_if<PackageError::Invalid>(&error.value);
    return invalid ? invalid->message : error.what();
}

TEST(ProfileReport, WorkedExample) {
    const ProfileRun run = worked_example();
    ASSERT_TRUE(run.app.tiles.empty());
    ASSERT_EQ(run.output.size(), 36u);
    const auto report = run.app.profile_report(run.output, 1500000000);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->clock_hz, 1500000000u);
    ASSERT_EQ(report->tiles.size(), 2u);
    const TileProfile& tile_0 = report->tiles[0];
    EXPECT_EQ(tile_0.physical_tile, 0u);
    ASSERT_EQ(tile_0.samples.size(), 2u);
    // Each step's end reading is the next step's start: 0x01020304 ends step 0 and begins step 1.
    EXPECT_EQ(tile_0.samples[0],
              (CycleSample{.step = step(0, 0), .start_cycle = 16, .end_cycle = 0x01020304}));
    EXPECT_EQ(tile_0.samples[1],
              (CycleSample{.step = step(0, 1), .start_cycle = 0x01020304, .end_cycle = 0xfffffff0}));
    const TileProfile& tile_1 = report->tiles[1];
    EXPECT_EQ(tile_1.physical_tile, 1u);
    ASSERT_EQ(tile_1.samples.size(), 3u);
    EXPECT_EQ(tile_1.samples[0], (CycleSample{.step = step(1, 0), .start_cycle = 7, .end_cycle = 8}));
    EXPECT_EQ(tile_1.samples[1],
              (CycleSample{.step = step(1, 1), .start_cycle = 8, .end_cycle = 0x80000000}));
    // The last reading, 9, is below the one before it; the sample keeps both as read instead of
    // treating the counter as wrapped.
    EXPECT_EQ(tile_1.samples[2],
              (CycleSample{.step = step(1, 2), .start_cycle = 0x80000000, .end_cycle = 9}));
}

// Tile counts, step counts, counter origins and prefix sizes over their whole ranges; plans name
// scattered tiles and the slices are listed in the opposite order of their bytes.
TEST(ProfileReport, GeneratedLayouts) {
    // A fixed seed makes every run draw the same layouts, so a failure repeats.
    std::mt19937 random(20261211);
    const auto draw = [&](std::uint32_t low, std::uint32_t high) {
        return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
    };
    // Eight tile counts and nine prefix sizes, 0 to 32 in steps of 4, give 72 layouts.
    for (std::uint32_t tile_count = 1; tile_count <= 8; ++tile_count) {
        for (std::uint32_t prefix_size = 0; prefix_size <= 32; prefix_size += 4) {
            SCOPED_TRACE("tiles " + std::to_string(tile_count) + ", prefix " + std::to_string(prefix_size));
            Application app;
            Binding prefix = binding("prefix", {});
            // A prefix of size 0 gets no slice at all, so its extent is 0 and the readings start
            // at the output's first byte.
            if (prefix_size != 0) {
                prefix.slices.push_back(slice(0, 0, prefix_size));
            }
            Binding cycles = binding("profile.cycles", {});
            Bytes output(prefix_size, 0xa5);
            ProfileReport expected{.clock_hz = 1000, .tiles = {}};
            for (std::uint32_t t = 0; t < tile_count; ++t) {
                // Tiles 1, 4, 7 and so on, so tile numbers are neither 0-based nor consecutive.
                const std::uint32_t tile = 3 * t + 1;
                const TileProfilePlan tile_plan = plan(tile, draw(1, 16));
                // The first tile's counter starts at 0 or at 2^31 − 1, the others at a random
                // origin up to that; each later reading adds 1 to 10,000, so even 16 steps from
                // 2^31 − 1 stay below 2^32 and never wrap.
                Words words{t == 0 ? (prefix_size % 8 == 0 ? 0u : 2147483647u) : draw(0, 2147483647)};
                for (std::size_t i = 0; i < tile_plan.steps.size(); ++i) {
                    words.push_back(words.back() + draw(1, 10000));
                }
                // The offset is counted from the end of the prefix, since the binding's base
                // already covers the prefix.
                const std::uint64_t offset = output.size() - prefix_size;
                // Inserting at the front lists the slices in the opposite order of their bytes, so
                // each tile's slice has to be found by its tile number.
                cycles.slices.insert(cycles.slices.begin(), slice(tile, offset, 4 * words.size()));
                for (const std::uint32_t word : words) {
                    append_le32(output, word);
                }
                app.profile_tiles.push_back(tile_plan);
                expected.tiles.push_back(expected_tile(tile_plan, words));
            }
            app.outputs = {prefix, cycles};
            const auto report = app.profile_report(output, 1000);
            ASSERT_TRUE(report) << report.error();
            EXPECT_EQ(*report, expected);
        }
    }
}

TEST(ProfileReport, Decodes) {
    const ProfileRun example = worked_example();
    // The unchanged example decodes to this report, with clock 0 as in every case below; each case
    // starts from a copy of it.
    const ProfileReport example_report = *example.app.profile_report(example.output, 0);
    struct Case {
        const char* name;
        ProfileRun run;
        ProfileReport expected;
    };
    std::vector<Case> cases;
    // Each case changes the worked example and the report it decodes to.
    const auto add = [&](const char* name, auto mutate_run, auto mutate_report) {
        ProfileRun run = worked_example();
        mutate_run(run);
        ProfileReport expected = example_report;
        mutate_report(expected);
        cases.push_back({name, std::move(run), std::move(expected)});
    };
    const auto unchanged = [](ProfileReport&) {};
    add(
        "output longer than needed",
        [](ProfileRun& r) {
            // Five bytes past the last reading lie in no slice and change nothing.
            r.output.insert(r.output.end(), {1, 2, 3, 4, 5});
        },
        unchanged);
    add(
        "outputs after the profile binding do not move it",
        [](ProfileRun& r) {
            // Bindings after profile.cycles do not count towards its base, even with extents of
            // 2^64 − 1 that would overflow any sum.
            r.app.outputs.push_back(binding("after", {slice(0, max_u64, 1)}));
            r.app.outputs.push_back(binding("after.too", {slice(0, 0, max_u64)}));
        },
        unchanged);
    add(
        "the first profile binding is used",
        [](ProfileRun& r) {
            // A second profile.cycles, whose slices point at other bytes, is never read; the first
            // one decides.
            r.app.outputs.push_back(binding("profile.cycles", {slice(0, 0, 4), slice(1, 0, 4)}));
        },
        unchanged);
    add(
        "a prefix moves it by its extent",
        [](ProfileRun& r) {
            // The prefix's extent grows to 20, its largest slice end 16 + 4, so 12 filler bytes go
            // in at byte 8 and the readings move from byte 8 to byte 20.
            r.app.outputs.front().slices = {slice(0, 0, 8), slice(0, 16, 4)};
            r.output.insert(r.output.begin() + 8, 12, 0xa5);
        },
        unchanged);
    add(
        "a prefix without slices moves nothing",
        [](ProfileRun& r) {
            // Without slices the prefix has extent 0, so its 8 filler bytes are removed and the
            // readings start at byte 0.
            r.app.outputs.front().slices.clear();
            r.output.erase(r.output.begin(), r.output.begin() + 8);
        },
        unchanged);
    add(
        "the later slice of a tile wins",
        [](ProfileRun& r) {
            // A second slice for tile 0, 16 bytes after the first, with readings of its own.
            r.app.outputs.back().slices.push_back(slice(0, 28, 12));
            // At offset 28, byte 36 of the output, just past tile 1's readings; tile 0 now decodes
            // from 5, 6 and 7 instead of its first slice.
            for (const std::uint32_t word : {5u, 6u, 7u}) {
                append_le32(r.output, word);
            }
        },
        [](ProfileReport& e) {
            e.tiles[0] = expected_tile(plan(0, 2), {5, 6, 7});
        });
    add(
        "plan order, not slice order",
        [](ProfileRun& r) {
            // The report lists tiles in the order of the plans, here tile 1 before tile 0.
            r.app.profile_tiles = {plan(1, 3), plan(0, 2)};
        },
        [](ProfileReport& e) { std::swap(e.tiles[0], e.tiles[1]); });
    // Without plans the report has no tiles, although the binding and its slices remain.
    add(
        "no plans", [](ProfileRun& r) { r.app.profile_tiles.clear(); },
        [](ProfileReport& e) { e.tiles.clear(); });
    add(
        "a plan without steps",
        [](ProfileRun& r) {
            // A plan of 0 steps still needs a slice of one reading, 4 bytes, here at byte 36; the
            // reading 99 yields no sample and the tile is reported empty.
            r.app.profile_tiles.push_back(plan(2, 0));
            r.app.outputs.back().slices.push_back(slice(2, 28, 4));
            append_le32(r.output, 99);
        },
        [](ProfileReport& e) { e.tiles.push_back(TileProfile{.physical_tile = 2, .samples = {}}); });
    add(
        "a wrapped counter is stored raw",
        [](ProfileRun& r) {
            // One step on tile 1, whose only slice of 8 bytes now sits at offset 0, bytes 8 to 15
            // after the prefix; the output is cut back to the prefix and the two readings
            // appended.
            r.app.profile_tiles = {plan(1, 1)};
            r.app.outputs.back().slices = {slice(1, 0, 8)};
            r.output.resize(8);
            // 4294967280 is 2^32 − 16, and the end reading 16 lies below it: the sample keeps both
            // as read.
            append_le32(r.output, 4294967280u);
            append_le32(r.output, 16);
        },
        [](ProfileReport& e) {
            e.tiles = {expected_tile(plan(1, 1), {4294967280u, 16})};
        });
    add(
        "the highest tile number",
        [](ProfileRun& r) {
            // Tile 4294967295, the top of the 32-bit range, is matched like any other tile number.
            r.app.profile_tiles[1].physical_tile = 0xffffffff;
            r.app.outputs.back().slices[1].tile = 0xffffffff;
        },
        [](ProfileReport& e) { e.tiles[1].physical_tile = 0xffffffff; });
    add(
        "outputs before it whose extents sum to just below 2^64",
        [](ProfileRun& r) {
            // The prefix's one slice is empty at offset 0, extent 0, and the new first binding's
            // empty slice at 2^64 − 2 gives extent 2^64 − 2, so the base is 2^64 − 2, which must
            // not count as an overflow.
            r.app.outputs.front().slices = {slice(0, 0, 0)};
            r.app.outputs.insert(r.app.outputs.begin(), binding("big", {slice(0, max_u64 - 1, 0)}));
            // With no slices left in profile.cycles and no plans, nothing is read at that base and
            // the report is empty.
            r.app.outputs.back().slices = {};
            r.app.profile_tiles.clear();
        },
        [](ProfileReport& e) { e.tiles.clear(); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto report = c.run.app.profile_report(c.run.output, 0);
        ASSERT_TRUE(report) << report.error();
        EXPECT_EQ(*report, c.expected);
    }
}

// A report of millions of samples holds no spare room: every list is sized once to what it
// holds, so growing by doubling would show as a capacity above the size.
TEST(ProfileReport, ListsHoldNoSpareRoom) {
    struct Case {
        const char* name;
        ProfileRun run;
        Words last_tile_words = {}; // when given, the last tile is checked against these readings
    };
    std::vector<Case> cases;
    cases.push_back({"worked example", worked_example()});
    ProfileRun no_plans = worked_example();
    no_plans.app.profile_tiles.clear();
    cases.push_back({"no plans", std::move(no_plans)});
    ProfileRun no_steps = worked_example();
    no_steps.app.profile_tiles.push_back(plan(2, 0));
    // Tile 2's single reading, 4 bytes at offset 28, sits at byte 36, just past the example's
    // readings.
    no_steps.app.outputs.back().slices.push_back(slice(2, 28, 4));
    append_le32(no_steps.output, 99);
    cases.push_back({"a plan without steps", std::move(no_steps)});
    // 300 steps: a list grown one sample at a time would end with room for 512.
    Words long_words;
    // 301 readings, 0, 3, …, 900, for 300 steps.
    for (std::uint32_t word = 0; word <= 300; ++word) {
        long_words.push_back(word * 3);
    }
    ProfileRun long_plan = worked_example();
    long_plan.app.profile_tiles.push_back(plan(5, 300));
    // A slice of 4 × 301 = 1204 bytes at offset 28, byte 36 of the output.
    long_plan.app.outputs.back().slices.push_back(slice(5, 28, 4 * long_words.size()));
    for (const std::uint32_t word : long_words) {
        append_le32(long_plan.output, word);
    }
    cases.push_back({"a long plan", std::move(long_plan), long_words});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto report = c.run.app.profile_report(c.run.output, 1);
        ASSERT_TRUE(report) << report.error();
        ASSERT_EQ(report->tiles.size(), c.run.app.profile_tiles.size());
        EXPECT_EQ(report->tiles.capacity(), report->tiles.size());
        for (std::size_t t = 0; t < report->tiles.size(); ++t) {
            const auto& samples = report->tiles[t].samples;
            // Each tile must hold one sample per step of its plan, with no room beyond.
            EXPECT_EQ(samples.size(), c.run.app.profile_tiles[t].steps.size()) << "tile " << t;
            EXPECT_EQ(samples.capacity(), samples.size()) << "tile " << t;
        }
        if (!c.last_tile_words.empty()) {
            // For the long plan the last tile must also pair its 301 readings with its steps, one
            // after the other.
            EXPECT_EQ(report->tiles.back(), expected_tile(c.run.app.profile_tiles.back(), c.last_tile_words));
        }
    }
}

TEST(ProfileReport, CopiesTheClock) {
    const ProfileRun run = worked_example();
    // 0, a typical 1.5 GHz and 2^64 − 1; each must come back unchanged in the report.
    for (const std::uint64_t clock_hz : {std::uint64_t{0}, std::uint64_t{1500000000}, max_u64}) {
        SCOPED_TRACE(clock_hz);
        const auto report = run.app.profile_report(run.output, clock_hz);
        ASSERT_TRUE(report) << report.error();
        EXPECT_EQ(report->clock_hz, clock_hz);
    }
}

TEST(ProfileReport, Refuses) {
    struct Case {
        const char* name;
        ProfileRun run;
        std::string message;
    };
    std::vector<Case> cases;
    // Each case changes a fresh copy of the worked example and names the message of the Invalid
    // error it must end with.
    const auto add = [&](const char* name, auto mutate, std::string message) {
        ProfileRun run = worked_example();
        mutate(run);
        cases.push_back({name, std::move(run), std::move(message)});
    };
    // Every case that lacks an output named exactly profile.cycles ends with this message.
    const std::string no_binding = "application has no cycle profile binding";
    add(
        "no outputs", [](ProfileRun& r) { r.app.outputs.clear(); }, no_binding);
    // Without outputs the missing binding is reported even when there are no plans to decode.
    add(
        "no outputs and no plans",
        [](ProfileRun& r) {
            r.app.outputs.clear();
            r.app.profile_tiles.clear();
        },
        no_binding);
    add(
        "profile binding only among inputs and weights",
        [](ProfileRun& r) {
            // The binding moves to inputs and weights; only outputs are searched, so it counts as
            // missing.
            r.app.inputs = {r.app.outputs.back()};
            r.app.weights = {r.app.outputs.back()};
            r.app.outputs.pop_back();
        },
        no_binding);
    // Names must match exactly, case included, so a capital P is not found.
    add(
        "name differing in case", [](ProfileRun& r) { r.app.outputs.back().name = "Profile.cycles"; },
        no_binding);
    // profile.cycles is replaced by a binding of extent 2^64 − 1 after the 8-byte prefix: the sum
    // of extents overflows while the search goes on, and that overflow is reported instead of the
    // missing binding.
    add(
        "extents overflowing before a missing binding",
        [](ProfileRun& r) { r.app.outputs.back() = binding("big", {slice(0, max_u64 - 8, 8)}); },
        "output binding size overflow");
    add(
        "extents overflowing before the profile binding",
        [](ProfileRun& r) {
            // A binding of extent 2^64 − 8 after the prefix's 8 puts the base at 2^64, one past
            // the top.
            r.app.outputs.insert(r.app.outputs.begin() + 1, binding("big", {slice(0, 0, max_u64 - 7)}));
        },
        "output binding size overflow");
    add(
        "plan tile without a slice", [](ProfileRun& r) { r.app.profile_tiles.push_back(plan(7, 1)); },
        "cycle profile has no slice for tile 7");
    // Three steps need 4 × 4 = 16 bytes of readings; tile 0's slice has 12.
    add(
        "slice too short for the plan", [](ProfileRun& r) { r.app.profile_tiles[0] = plan(0, 3); },
        "cycle profile slice for tile 0 has size 12, expected 16");
    // Two steps need 12 bytes; tile 1's slice has 16, and a slice too long is refused as well.
    add(
        "slice too long for the plan", [](ProfileRun& r) { r.app.profile_tiles[1] = plan(1, 2); },
        "cycle profile slice for tile 1 has size 16, expected 12");
    // The appended 4-byte slice for tile 0 comes later, so it is the one checked, although the
    // first slice had the right size.
    add(
        "the later slice of a tile is checked",
        [](ProfileRun& r) { r.app.outputs.back().slices.push_back(slice(0, 0, 4)); },
        "cycle profile slice for tile 0 has size 4, expected 12");
    add(
        "the first failing plan is reported",
        [](ProfileRun& r) {
            // Tile 1 with one step needs 8 bytes and fails first; tile 7, which has no slice, is
            // never reached, so plans are checked in their order.
            r.app.profile_tiles = {plan(1, 1), plan(7, 1)};
        },
        "cycle profile slice for tile 1 has size 16, expected 8");
    // The base of 8 plus an offset of 2^64 − 8 is 2^64, one past the top.
    add(
        "offset overflowing with the binding base",
        [](ProfileRun& r) { r.app.outputs.back().slices[0].file_offset = max_u64 - 7; },
        "profile output offset overflow");
    // On a host with a 64-bit word the start fits and the end overflows.
    add(
        "range overflowing",
        [](ProfileRun& r) {
            // With the prefix emptied the base is 0, so the offset alone is 2^64 − 4 and tile 0's
            // 12 bytes pass the top.
            r.app.outputs.front().slices.clear();
            r.app.outputs.back().slices[0].file_offset = max_u64 - 3;
        },
        sizeof(std::size_t) >= 8 ? "profile output range overflow" : "profile output offset overflow");
    // Sizes and offsets at the 32- and 64-bit limits: every sum is checked, none wraps.
    add(
        "plan on the highest tile number without a slice",
        [](ProfileRun& r) { r.app.profile_tiles.push_back(plan(0xffffffff, 1)); },
        "cycle profile has no slice for tile 4294967295");
    // A size of 2^32 must be compared and printed in full, not cut to 32 bits, where it would read
    // as 0.
    add(
        "slice of 2^32 bytes", [](ProfileRun& r) { r.app.outputs.back().slices[0].size = 1ull << 32; },
        "cycle profile slice for tile 0 has size 4294967296, expected 12");
    // The largest size is compared and printed as it is, raising no overflow of its own.
    add(
        "slice of the largest size", [](ProfileRun& r) { r.app.outputs.back().slices[0].size = max_u64; },
        "cycle profile slice for tile 0 has size 18446744073709551615, expected 12");
    // The base of 8 plus 2^64 − 1 overflows at once.
    add(
        "offset of the largest value",
        [](ProfileRun& r) { r.app.outputs.back().slices[0].file_offset = max_u64; },
        "profile output offset overflow");
    add(
        "extents summing to exactly 2^64 - 1 before the profile binding",
        [](ProfileRun& r) {
            // A binding of extent 2^64 − 9 after the prefix's 8 makes the base exactly 2^64 − 1,
            // which still fits; the offset 0 keeps the start there, and the 12 bytes overflow the
            // range.
            r.app.outputs.insert(r.app.outputs.begin() + 1, binding("big", {slice(0, 0, max_u64 - 8)}));
        },
        sizeof(std::size_t) >= 8 ? "profile output range overflow" : "profile output offset overflow");
    // The prefix's slice at offset 2^64 − 1 with size 1 has its end saturated to 2^64 − 1, so the
    // base sits at the top and the profile's range overflows.
    add(
        "a prefix of saturated extent",
        [](ProfileRun& r) { r.app.outputs.front().slices = {slice(0, max_u64, 1)}; },
        sizeof(std::size_t) >= 8 ? "profile output range overflow" : "profile output offset overflow");
    add(
        "range ending exactly at 2^64 - 1",
        [](ProfileRun& r) {
            r.app.outputs.front().slices.clear();
            // Base 0 and offset 2^64 − 13 bring tile 0's 12 bytes exactly up to 2^64 − 1, which
            // fits, so the only fault left is that the output is far shorter.
            r.app.outputs.back().slices[0].file_offset = max_u64 - 12;
        },
        sizeof(std::size_t) >= 8 ? "profile binding exceeds runtime output"
                                 : "profile output offset overflow");
    // 35 bytes, one short of the 36 that tile 1's last reading needs.
    add(
        "output one byte short", [](ProfileRun& r) { r.output.pop_back(); },
        "profile binding exceeds runtime output");
    // Tile 1's readings at 2^40 past the base lie far beyond the 36 bytes given.
    add(
        "slice far past the output",
        [](ProfileRun& r) { r.app.outputs.back().slices[1].file_offset = 1ull << 40; },
        "profile binding exceeds runtime output");
    add(
        "no output at all", [](ProfileRun& r) { r.output.clear(); },
        "profile binding exceeds runtime output");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto report = c.run.app.profile_report(c.run.output, 1);
        ASSERT_FALSE(report);
        EXPECT_EQ(message_of(report.error()), c.message);
        // The one fault that lies in the run's bytes is named as such, and only it.
        EXPECT_EQ(report.error().reason == PackageError::Reason::RunOutputTooShort,
                  c.message == "profile binding exceeds runtime output");
    }
}

TEST(ProfileReport, CycleSliceSize) {
    // A slice holds 4 bytes for each step plus one: 0 steps take 4, 1 takes 8, 3 take 16.
    for (const auto& [steps, bytes] : {std::pair<std::size_t, std::uint64_t>{0, 4}, {1, 8}, {3, 16}}) {
        SCOPED_TRACE(steps);
        const auto size = detail::cycle_slice_size(steps);
        ASSERT_TRUE(size) << size.error();
        EXPECT_EQ(*size, bytes);
    }
    // The largest step count cannot take one reading more, so the count itself overflows.
    const auto count = detail::cycle_slice_size(std::numeric_limits<std::size_t>::max());
    ASSERT_FALSE(count);
    EXPECT_EQ(message_of(count.error()), "profile sample count overflow");
    // Only with a 64-bit size_t: (2^64 − 1) / 4 is 2^62 − 1, one more gives 2^62 readings, and at
    // four bytes each that is 2^64, past the top.
    if constexpr (std::numeric_limits<std::size_t>::max() >= max_u64) {
        const auto size = detail::cycle_slice_size(std::numeric_limits<std::size_t>::max() / 4);
        ASSERT_FALSE(size);
        EXPECT_EQ(message_of(size.error()), "profile sample size overflow");
    }
}

TEST(BindingSize, IsTheLargestSliceEnd) {
    struct Case {
        const char* name;
        std::vector<RegionSlice> slices;
        std::uint64_t extent;
    };
    // A binding's extent is its largest slice end, offset plus size, whatever the order of the
    // slices; an empty slice counts by its offset, and an end past 2^64 − 1, as 2^64 − 2 + 5,
    // saturates to 2^64 − 1.
    const std::vector<Case> cases = {
        {"no slices", {}, 0},
        {"gap between slices", {slice(0, 0, 8), slice(0, 16, 4)}, 20},
        {"gap, later slice first", {slice(0, 16, 4), slice(0, 0, 8)}, 20},
        {"a wide slice covering a later one", {slice(0, 0, 100), slice(1, 16, 4)}, 100},
        {"an empty slice counts by its offset", {slice(0, 10, 0)}, 10},
        {"saturating end", {slice(0, 0, 8), slice(0, max_u64 - 1, 5)}, max_u64},
        {"end exactly at the top", {slice(0, max_u64, 0)}, max_u64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(binding_size(binding("b", c.slices)), c.extent);
    }
}

} // namespace
} // namespace tarn_package
