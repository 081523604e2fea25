/*
 * Tests that Application::tile_image rebuilds one tile's memory image from its segments. The
 * helpers build a segment and a package whose front tile is number 9. Each case then compares the
 * returned bytes with a zero-filled buffer that has the expected data bytes set. Successful calls
 * must record exactly one trace event naming the tile, its load base and the image size. Refusals
 * must record none and return an Invalid error with an exact message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "event_recorder.hpp"
#include "fixtures.hpp"

namespace tarn_package {
namespace {

using Bytes = std::vector<std::uint8_t>;

using testing::EventRecorder;
using testing::RecordedEvent;

// Flags are always zero. Data defaults to empty, so memory_size alone can describe space that
// should come back zero-filled.
Segment segment(std::uint32_t address, std::uint32_t memory_size, Bytes data = {}) {
    return Segment{.address = address, .memory_size = memory_size, .data = std::move(data), .flags = 0};
}

/// A package whose only tile, number 9, has `segments`.
Application tile_nine(std::vector<Segment> segments) {
    Application app = testing::minimal_application();
    // The tests use number 9 so that a lookup of tile 0, the minimal package's default, cannot
    // pass by accident.
    app.tiles.front().physical_tile = 9;
    app.tiles.front().segments = std::move(segments);
    return app;
}

// Event fields are compared as an ordered vector, so the event must carry physical_tile, load_base
// and image_bytes in that order. The base is a hex string and the other two are unsigned numbers.
void expect_reconstruction_event(const std::vector<RecordedEvent>& events, std::uint64_t physical_tile,
                                 const std::string& load_base, std::uint64_t image_bytes) {
    // ASSERT stops this helper before events.front() is read on an empty vector. It returns only
    // from the helper, not from the calling test.
    ASSERT_EQ(events.size(), 1u);
    const RecordedEvent& event = events.front();
    EXPECT_EQ(event.level, EventLevel::Trace);
    EXPECT_EQ(event.target, "tarn_package");
    EXPECT_EQ(event.message, "reconstructing tile image");
    using Field = std::pair<std::string, std::variant<std::uint64_t, std::string>>;
    const std::vector<Field> expected{
        {"physical_tile", physical_tile}, {"load_base", load_base}, {"image_bytes", image_bytes}};
    EXPECT_EQ(event.fields, expected);
}

TEST(TileImage, MinimalPackage) {
    const Application app = testing::populated_application();
    EventRecorder recorder;
    const auto image = app.tile_image(0);
    ASSERT_TRUE(image) << image.error();
    // The populated tile is expected to hold four data bytes followed by four bytes of zero fill,
    // loaded at 0x4c000.
    EXPECT_EQ(*image, (Bytes{1, 2, 3, 4, 0, 0, 0, 0}));
    expect_reconstruction_event(recorder.events, 0, "0x4c000", 8);
}

TEST(TileImage, LaysOutSegments) {
    struct Case {
        const char* name;
        std::vector<Segment> segments;
        std::string load_base;
        // The expected image length is the highest segment end minus the lowest segment address.
        std::size_t size;
        std::vector<std::pair<std::size_t, std::uint8_t>> bytes; // every other byte is 0
    };
    // For "adjacent data" the base is the lowest address, 0x4c001. The last end is
    // 0x4c009+7=0x4c010, so the size is 0xf, and the third segment's byte lands at
    // 0x4c009-0x4c001=8. In "empty segment sets the base", a zero-size segment at 0x4c000 still
    // lowers the base, so 0x4d000's data starts at offset 0x1000 of a 0x1004-byte image. Where
    // segments overlap, the segment listed later overwrites earlier bytes.
    const std::vector<Case> cases = {
        {"data shorter than the segment",
         {segment(0x4c000, 8, {1, 2, 3, 4})},
         "0x4c000",
         8,
         {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
        {"data filling the segment", {segment(0x4c000, 2, {5, 6})}, "0x4c000", 2, {{0, 5}, {1, 6}}},
        {"gap between segments",
         {segment(0x4c000, 4, {0xaa}), segment(0x4c010, 2, {0xbb, 0xcc})},
         "0x4c000",
         0x12,
         {{0, 0xaa}, {0x10, 0xbb}, {0x11, 0xcc}}},
        {"gap, higher segment listed first",
         {segment(0x4c010, 2, {0xbb, 0xcc}), segment(0x4c000, 4, {0xaa})},
         "0x4c000",
         0x12,
         {{0, 0xaa}, {0x10, 0xbb}, {0x11, 0xcc}}},
        {"empty segment sets the base",
         {segment(0x4d000, 4, {0x11, 0x22, 0x33, 0x44}), segment(0x4c000, 0)},
         "0x4c000",
         0x1004,
         {{0x1000, 0x11}, {0x1001, 0x22}, {0x1002, 0x33}, {0x1003, 0x44}}},
        {"empty segment stretches the end",
         {segment(0x4c000, 4, {7}), segment(0x4c100, 0)},
         "0x4c000",
         0x100,
         {{0, 7}}},
        {"only empty segments", {segment(0x4c010, 0), segment(0x4c000, 0)}, "0x4c000", 0x10, {}},
        {"one empty segment", {segment(0x4c000, 0)}, "0x4c000", 0, {}},
        {"adjacent data, odd ends, tail beyond the last data",
         {segment(0x4c001, 3, {1, 2, 3}), segment(0x4c004, 5, {4, 5}), segment(0x4c009, 7, {6})},
         "0x4c001",
         0xf,
         {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {8, 6}}},
        {"empty segment below, listed between segments with data",
         {segment(0x4c010, 1, {1}), segment(0x4c000, 0), segment(0x4c013, 2, {2, 3})},
         "0x4c000",
         0x15,
         {{0x10, 1}, {0x13, 2}, {0x14, 3}}},
        {"later data wins where segments overlap",
         {segment(0x4c000, 4, {1, 1, 1, 1}), segment(0x4c002, 4, {2, 2})},
         "0x4c000",
         6,
         {{0, 1}, {1, 1}, {2, 2}, {3, 2}}},
        {"outside the window", {segment(0x10, 2, {1}), segment(0, 1, {9})}, "0x0", 0x12, {{0, 9}, {0x10, 1}}},
        {"ending at the top of the address space",
         {segment(0xffffff00, 0xff, {0xee})},
         "0xffffff00",
         0xff,
         {{0, 0xee}}},
        {"ending at the last 32-bit address", {segment(0xffffffff, 0)}, "0xffffffff", 0, {}},
        // Data longer than its segment is laid out as long as it stays inside the image.
        {"data in a segment of size 0, inside the image",
         {segment(0x4c000, 0, {0xff}), segment(0x4c010, 4)},
         "0x4c000",
         0x14,
         {{0, 0xff}}},
        {"ascending addresses, overlapping data, later data wins",
         {segment(0x4c000, 3, {1, 1, 1}), segment(0x4c001, 1, {2}), segment(0x4c002, 2, {3, 3})},
         "0x4c000",
         4,
         {{0, 1}, {1, 2}, {2, 3}, {3, 3}}},
        {"data longer than its segment, later data wins",
         {segment(0x4c000, 2, {1, 2, 3}), segment(0x4c002, 2, {4})},
         "0x4c000",
         4,
         {{0, 1}, {1, 2}, {2, 4}}},
        {"data reaching exactly to the top of the address space",
         {segment(0xfffffff8, 4, {1, 2, 3, 4, 5, 6, 7}), segment(0xfffffffc, 3)},
         "0xfffffff8",
         7,
         {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}}},
    };
    // Every offset listed in bytes must be below size, because operator[] does no bounds check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes expected(c.size, 0);
        for (const auto& [offset, value] : c.bytes) {
            expected[offset] = value;
        }
        // A new recorder for each case keeps events from earlier iterations out of the one-event
        // check.
        const Application app = tile_nine(c.segments);
        EventRecorder recorder;
        const auto image = app.tile_image(9);
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(*image, expected);
        expect_reconstruction_event(recorder.events, 9, c.load_base, c.size);
    }
}

// Segments that do not overlap give one image whatever their list order: each byte laid out once
// in address order or zero-filled and overwritten, the result is the byte-by-byte layout.
TEST(TileImage, SameImageInEveryListOrder) {
    struct Case {
        const char* name;
        // Address order matters here, because the expected image takes its base from the front
        // segment.
        std::vector<Segment> segments; // in address order
    };
    const std::vector<Case> cases = {
        {"gaps and odd sizes",
         {segment(0x4c003, 5, {1, 2, 3}), segment(0x4c00b, 1, {4}), segment(0x4c011, 9, Bytes(7, 5))}},
        {"adjacent data and empty segments",
         {segment(0x4c000, 0), segment(0x4c000, 2, {1, 2}), segment(0x4c002, 0),
          segment(0x4c002, 3, {3, 4, 5})}},
        {"data longer than its segment, ending where the next begins",
         {segment(0x4c000, 1, {1, 2, 3}), segment(0x4c003, 2, {4})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For "gaps and odd sizes" the base is 0x4c003 and the last end is 0x4c011+9. That gives a
        // size of 0xe+9=23, with the seven 5s at offsets 0xe to 0x14.
        const std::uint32_t base = c.segments.front().address;
        std::size_t size = 0;
        for (const auto& s : c.segments) {
            // Subtracting base cannot wrap, because every address is at least the front one. The
            // data loop below may reach past memory_size only up to the largest end. In the third
            // case, three data bytes end exactly where the next segment begins.
            size = std::max<std::size_t>(size, s.address - base + s.memory_size);
        }
        Bytes expected(size, 0);
        for (const auto& s : c.segments) {
            for (std::size_t i = 0; i < s.data.size(); ++i) {
                expected[s.address - base + i] = s.data[i];
            }
        }
        // Starting from the sorted order 0..n-1 lets next_permutation visit all n! listings. For
        // example, the four-segment case is tried in 24 orders.
        std::vector<std::size_t> order(c.segments.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        // Because the segments never overlap in data, every listing must produce the same bytes.
        // This includes the duplicate empty segments at 0x4c000 and 0x4c002.
        do {
            std::vector<Segment> listed;
            for (const std::size_t i : order) {
                listed.push_back(c.segments[i]);
            }
            const auto image = tile_nine(listed).tile_image(9);
            ASSERT_TRUE(image) << image.error();
            EXPECT_EQ(*image, expected);
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

TEST(TileImage, UsesTheFirstTileWithTheNumber) {
    Application app = tile_nine({segment(0x4c000, 2, {1, 2})});
    // Tile 4 goes in front, so the lookup must skip tiles with other numbers before it reaches 9.
    app.tiles.insert(app.tiles.begin(), TileImage{.physical_tile = 4,
                                                  .entry_point = 0,
                                                  .command_address = 0,
                                                  .diagnostic_address = 0,
                                                  .segments = {segment(0x50000, 1, {4})}});
    // The appended copy is also numbered 9 but holds byte 3 at 0x60000. A result of {1, 2} shows
    // that the first match is used and later duplicates are ignored.
    app.tiles.push_back(app.tiles.back());
    app.tiles.back().segments = {segment(0x60000, 1, {3})};
    const auto image = app.tile_image(9);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(*image, (Bytes{1, 2}));
}

TEST(TileImage, RefusesWithoutEvent) {
    // Here the first tile 9 has no segments while a later tile 9 has one. The refusal shows that
    // the lookup does not fall through to the later duplicate.
    Application empty_first = tile_nine({});
    empty_first.tiles.push_back(tile_nine({segment(0x4c000, 1)}).tiles.front());
    struct Case {
        const char* name;
        Application app;
        std::uint32_t tile;
        std::string message;
    };
    // Messages print the address in hex and the two sizes in decimal. 0xfffffff0+0x10 and
    // 1+0xffffffff both reach 0x100000000, past 32 bits. In "data reaching one byte past a later
    // segment" the image spans 0x14 bytes but the data spans 0x15. A lone zero-size segment makes
    // a zero-byte image, so even one data byte overflows it.
    const std::vector<Case> cases = {
        {"unknown tile", testing::populated_application(), 5, "unknown tile 5"},
        {"unknown highest tile number", testing::populated_application(), 0xffffffff,
         "unknown tile 4294967295"},
        {"tile without segments", tile_nine({}), 9, "tile has no loadable segments"},
        {"first tile of the number without segments", empty_first, 9, "tile has no loadable segments"},
        {"segment end beyond 32 bits", tile_nine({segment(0x4c000, 4), segment(0xfffffff0, 0x10)}), 9,
         "malformed segment on tile 9: address=0xfffffff0 memory_size=16 data_size=0"},
        {"segment of the largest size past address 0", tile_nine({segment(1, 0xffffffff)}), 9,
         "malformed segment on tile 9: address=0x1 memory_size=4294967295 data_size=0"},
        // The first segment alone would ask for a 4 GiB image: the second is refused before any
        // allocation.
        {"largest image, then an end beyond 32 bits",
         tile_nine({segment(0, 0xffffffff), segment(0xffffffff, 1)}), 9,
         "malformed segment on tile 9: address=0xffffffff memory_size=1 data_size=0"},
        {"data reaching past the image", tile_nine({segment(0x4c000, 2, {1, 2, 3})}), 9,
         "malformed segment on tile 9: address=0x4c000 memory_size=2 data_size=3"},
        {"data reaching one byte past a later segment",
         tile_nine({segment(0x4c010, 4), segment(0x4c000, 2, Bytes(0x15, 1))}), 9,
         "malformed segment on tile 9: address=0x4c000 memory_size=2 data_size=21"},
        {"data in a segment of size 0", tile_nine({segment(0x4c000, 0, {1})}), 9,
         "malformed segment on tile 9: address=0x4c000 memory_size=0 data_size=1"},
        {"data past the last 32-bit address", tile_nine({segment(0xffffffff, 0, {1})}), 9,
         "malformed segment on tile 9: address=0xffffffff memory_size=0 data_size=1"},
        {"data past the top of the address space",
         tile_nine({segment(0xffffffe0, 0x10, Bytes(0x20, 1)), segment(0xfffffff0, 0xf)}), 9,
         "malformed segment on tile 9: address=0xffffffe0 memory_size=16 data_size=32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventRecorder recorder;
        const auto image = c.app.tile_image(c.tile);
        // ASSERT here prevents image.error() from being read when a case wrongly succeeds.
        ASSERT_FALSE(image);
        // Checking the kind first stops the test before std::get would throw on a different error
        // alternative.
        ASSERT_EQ(image.error().kind(), PackageError::Kind::Invalid);
        EXPECT_EQ(std::get<PackageError::Invalid>(image.error().value).message, c.message);
        // No event is allowed on refusal, so validation must finish before the reconstruction
        // trace is emitted.
        EXPECT_TRUE(recorder.events.empty());
    }
}

} // namespace
} // namespace tarn_package
