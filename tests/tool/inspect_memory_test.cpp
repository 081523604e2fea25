// inspect's memory summary: the text section, its JSON form and the picture of every tile.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <tarn_package/json.hpp>
#include <tarn_package/package_header.hpp>

#include <string>
#include <vector>

#include "fixtures.hpp"
#include "tool_fixture.hpp"

namespace tarn_package::testing {
namespace {

// Adds nothing to ToolTest; it only groups the memory-summary tests.
class InspectMemoryTest : public ToolTest {};

/// A tile like the sample's, numbered `tile`, whose segments have these memory sizes and lie
/// one after the other from the window's start.
TileImage tile_using(std::uint32_t tile, const std::vector<std::uint32_t>& sizes) {
    // Starts from the sample tile and replaces its number and segments; each segment has flags 5.
    // For sizes {0x1000, 0x3000} the segments lie at tile_memory_base and tile_memory_base +
    // 0x1000, so the tile uses 0x4000, which is 16384 bytes.
    TileImage image = minimal_application().tiles.front();
    image.physical_tile = tile;
    image.segments.clear();
    std::uint32_t address = tile_memory_base;
    for (const auto size : sizes) {
        image.segments.push_back(Segment{.address = address, .memory_size = size, .flags = 5});
        address += size;
    }
    return image;
}

/// Tiles of known use, in an order unlike their use: tile 0 the sample's 8 bytes, tile 5 two
/// segments, tile 2 the whole window, tile 1 as full as tile 0, tile 3 no segment at all.
Application known_use() {
    // Keeps the sample's tile 0 and appends tiles 5, 2, 1 and 3, so package order differs from the
    // fullest-first order 2, 5, 0, 1, 3.
    Application app = minimal_application();
    app.tiles.push_back(tile_using(5, {0x1000, 0x3000}));
    app.tiles.push_back(tile_using(2, {tile_memory_size}));
    app.tiles.push_back(tile_using(1, {8}));
    app.tiles.push_back(tile_using(3, {}));
    return app;
}

/// Tiles 0..count-1 whose use grows with their number.
Application many_tiles(std::uint32_t count) {
    // Starts from an empty Application, not the sample. Tile t uses 0x100 * (t + 1) + 0x40 bytes:
    // 0x140 for tile 0 and 0x840 for tile 7.
    Application app;
    for (std::uint32_t tile = 0; tile < count; ++tile) {
        app.tiles.push_back(tile_using(tile, {0x100 * (tile + 1), 0x40}));
    }
    return app;
}

// Used % is rounded to one decimal: 16384 / 638976 is about 2.56% and shows as "2.6 %", while 8
// bytes show as "0 %". Tiles 0 and 1 tie at 8 bytes and are listed in tile order. The Used and
// Free columns widen to fit 638976.
TEST_F(InspectMemoryTest, TextEndsWithEveryTileFullestFirstAndTheSummary) {
    const struct {
        Application app;
        std::string section;
    } cases[] = {
        {minimal_application(),
         "\nMemory use (638976 bytes per tile, fullest first):\n"
         "  Tile  Used    Free  Used %\n"
         "     0     8  638968     0 %\n"
         "  Minimum 8 bytes (tile 0), median 8 bytes (tile 0), maximum 8 bytes (tile 0)\n"},
        // Of an even count the median is the lower middle tile, a tile that can be named.
        {[] {
             Application app = minimal_application();
             app.tiles.push_back(tile_using(4, {0x100}));
             return app;
         }(),
         "\nMemory use (638976 bytes per tile, fullest first):\n"
         "  Tile  Used    Free  Used %\n"
         "     4   256  638720     0 %\n"
         "     0     8  638968     0 %\n"
         "  Minimum 8 bytes (tile 0), median 8 bytes (tile 0), maximum 256 bytes (tile 4)\n"},
        {known_use(), "\nMemory use (638976 bytes per tile, fullest first):\n"
                      "  Tile    Used    Free  Used %\n"
                      "     2  638976       0   100 %\n"
                      "     5   16384  622592   2.6 %\n"
                      "     0       8  638968     0 %\n"
                      "     1       8  638968     0 %\n"
                      "     3       0  638976     0 %\n"
                      "  Minimum 0 bytes (tile 3), median 8 bytes (tile 0), maximum 638976 bytes (tile 2)\n"},
    };
    // Each case overwrites app.package before inspect runs.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        write_package("app.package", c.app);
        const auto shown = run({"inspect", "app.package"});
        ASSERT_EQ(shown.status, 0) << shown.err;
        EXPECT_TRUE(shown.out.ends_with(c.section)) << shown.out;
        // The section is appended after the debug map, which stays where it was.
        EXPECT_LT(shown.out.find("\nDebug regions"), shown.out.find("\nMemory use"));
    }
}

// JSON lists the tiles in the same fullest-first order as the text, with free equal to the window
// size minus used. In that order 2, 5, 0, 1, 3 the middle entry is tile 0, which the median names
// even though tile 1 has the same use.
TEST_F(InspectMemoryTest, JsonHoldsTheWholeSummary) {
    write_package("app.package", known_use());
    const auto shown = run({"inspect", "app.package", "--format", "json"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    const auto json = parse_json(shown.out);
    ASSERT_TRUE(json) << json.error().what();
    EXPECT_EQ((*json)["window"], Json({{"base", tile_memory_base}, {"size", tile_memory_size}}));
    const std::vector<std::pair<std::uint32_t, std::uint64_t>> expected = {
        {2, tile_memory_size}, {5, 0x4000}, {0, 8}, {1, 8}, {3, 0}};
    ASSERT_EQ((*json)["tiles"].size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& tile = (*json)["tiles"][i];
        EXPECT_EQ(tile["tile"], expected[i].first);
        EXPECT_EQ(tile["used"], expected[i].second);
        EXPECT_EQ(tile["free"], tile_memory_size - expected[i].second);
    }
    const auto& summary = (*json)["summary"];
    EXPECT_EQ(summary["minimum"]["tile"], 3);
    EXPECT_EQ(summary["median"]["tile"], 0);
    EXPECT_EQ(summary["maximum"]["tile"], 2);
    EXPECT_EQ(summary["maximum"]["free"], 0);
}

/// The tile numbers of the picture's columns, in order, and the segment bars each holds.
struct Columns {
    std::vector<std::string> titles;
    std::vector<std::size_t> bars;
    std::vector<double> xs;
};

// Reads only the direct g children of the segments group, one per tile column. Each column's title
// text and each rect inside it are collected.
Columns columns_of(const pugi::xml_document& svg) {
    Columns columns;
    for (const auto& column : svg.select_nodes("/svg/g[@class='segments']/g")) {
        columns.titles.emplace_back(column.node().child_value("title"));
        columns.bars.push_back(0);
        for (const auto& bar : column.node().children("rect")) {
            ++columns.bars.back();
            columns.xs.push_back(bar.attribute("x").as_double());
        }
    }
    return columns;
}

// The picture keeps package order (0, 5, 2, 1, 3), not the fullest-first order of the text. Each
// column holds one rect per segment, so tile 3's column has none.
TEST_F(InspectMemoryTest, SvgDrawsOneColumnPerTileWithItsSegments) {
    write_package("app.package", known_use());
    const auto drawn = run({"inspect", "app.package", "--svg", "memory.svg", "--format", "json"});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_TRUE(parse_json(drawn.out)) << "the JSON still goes to standard output";
    pugi::xml_document svg;
    ASSERT_TRUE(svg.load_string(read("memory.svg").c_str())) << read("memory.svg");
    const Columns columns = columns_of(svg);
    EXPECT_EQ(columns.titles, (std::vector<std::string>{"tile 0: 8 bytes used", "tile 5: 16384 bytes used",
                                                        "tile 2: 638976 bytes used", "tile 1: 8 bytes used",
                                                        "tile 3: 0 bytes used"}));
    EXPECT_EQ(columns.bars, (std::vector<std::size_t>{1, 2, 1, 1, 0}));
    // The full tile's bar spans the whole plot, from the top of the window to its base.
    const auto full = svg.select_node("/svg/g[@class='segments']/g[3]/rect").node();
    const auto window = svg.select_node("/svg/g[@class='free']/rect").node();
    EXPECT_DOUBLE_EQ(full.attribute("y").as_double(), window.attribute("y").as_double());
    EXPECT_DOUBLE_EQ(full.attribute("height").as_double(), window.attribute("height").as_double());
}

// For 1, 64 and 1500 tiles the picture must keep one distinct column per tile and labels that do
// not overlap.
TEST_F(InspectMemoryTest, SvgKeepsAColumnPerTileAndLabelsApartUpTo1500Tiles) {
    for (const std::uint32_t count : {1U, 64U, 1500U}) {
        SCOPED_TRACE(count);
        write_package("many.package", many_tiles(count));
        // -o /dev/null discards the text output; only the SVG is checked.
        const auto drawn = run({"inspect", "many.package", "--svg", "memory.svg", "-o", "/dev/null"});
        ASSERT_EQ(drawn.status, 0) << drawn.err;
        pugi::xml_document svg;
        ASSERT_TRUE(svg.load_string(read("memory.svg").c_str()));
        const Columns columns = columns_of(svg);
        ASSERT_EQ(columns.titles.size(), count);
        // Two bars per tile, side by side: each tile's column starts at least a pixel after the
        // one before.
        for (std::size_t i = 2; i < columns.xs.size(); i += 2) {
            // many_tiles gives each tile two segments, so stepping by 2 compares the first bar of
            // each column with the first bar of the column before.
            EXPECT_GE(columns.xs[i] - columns.xs[i - 2], 1.0) << "column " << i / 2;
        }
        // The picture must be wide enough to show its last bar.
        const auto width = svg.child("svg").attribute("width").as_double();
        EXPECT_GE(width, columns.xs.back() + 1);
        double previous = -1e9;
        for (const auto& label : svg.select_nodes("/svg/g[@class='labels']/text")) {
            const double x = label.node().attribute("x").as_double();
            // Every label except the word "tile" must start at least 30 px after the previous one.
            if (std::string_view(label.node().child_value()) != "tile") {
                EXPECT_GE(x - previous, 30.0) << label.node().child_value();
                previous = x;
            }
        }
    }
}

// Failures print nothing on standard output: a bad --format exits with 2, and I/O failures exit
// with 1.
TEST_F(InspectMemoryTest, RefusesWhatItCannotReadOrWrite) {
    write_package("app.package", known_use());
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string error;
    } cases[] = {
        {{"inspect", "app.package", "--format", "yaml"}, 2, "--format: yaml not in {json,text}"},
        {{"inspect", "app.package", "--svg", "missing/memory.svg"},
         1,
         "tarn-package: missing/memory.svg: Io"},
        {{"inspect", "missing.package", "--svg", "memory.svg"},
         1,
         "tarn-package: missing.package: Io: cannot open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const auto refused = run(c.arguments);
        EXPECT_EQ(refused.status, c.status);
        EXPECT_EQ(refused.out, "");
        EXPECT_NE(refused.err.find(c.error), std::string::npos) << refused.err;
    }
    // Even when the package cannot be opened, no memory.svg is left behind.
    EXPECT_FALSE(std::filesystem::exists(path("memory.svg")));
}

} // namespace
} // namespace tarn_package::testing

namespace tarn_package::testing {
namespace {

// --tiles 2-4,7 selects tiles 2, 3, 4 and 7, and --top 3 keeps the three fullest of them. Because
// use grows with the tile number, those are 7, 4 and 3. The summary minimum is still tile 2, so
// the summary covers the whole selection, not only the top rows.
TEST_F(InspectMemoryTest, TilesAndTopApplyToEverySectionAndFormThatListsTiles) {
    write_package("many.package", many_tiles(8));
    const auto json = run({"inspect", "many.package", "--format", "json", "--tiles", "2-4,7", "--top", "3"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto document = parse_json(json.out);
    ASSERT_TRUE(document) << json.out;
    std::vector<std::uint32_t> listed;
    for (const auto& tile : (*document)["tiles"]) {
        listed.push_back(tile["tile"].get<std::uint32_t>());
    }
    EXPECT_EQ(listed, (std::vector<std::uint32_t>{7, 4, 3}));
    EXPECT_EQ((*document)["summary"]["minimum"]["tile"], 2);

    // With --tiles 5-6 the text counts 2 tiles and shows no row for tile 0, and the SVG draws
    // exactly those 2 columns.
    const auto text = run({"inspect", "many.package", "--tiles", "5-6", "--svg", "some.svg"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("\nTiles (2):\n"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("\n  0  "), std::string::npos) << text.out;
    pugi::xml_document svg;
    ASSERT_TRUE(svg.load_string(read("some.svg").c_str()));
    EXPECT_EQ(svg.select_nodes("//*[local-name()='g'][@class='segments']/*[local-name()='g']").size(), 2u);

    // A --top limit shows the full count alongside it, as "1 of 8".
    const auto top = run({"inspect", "many.package", "--top", "1"});
    ASSERT_EQ(top.status, 0) << top.err;
    EXPECT_NE(top.out.find("\nTiles (1 of 8):\n"), std::string::npos) << top.out;

    // A selection that matches no tile of the package is an Invalid error: status 1 and no output.
    const auto outside = run({"inspect", "many.package", "--tiles", "9-12"});
    EXPECT_EQ(outside.status, 1);
    EXPECT_EQ(outside.err,
              "tarn-package: many.package: Invalid: no tile of the package is in the selection 9-12\n");
    EXPECT_EQ(outside.out, "");
}

// One long name in a table once padded every other row of its column to its width: 829 KB of
// package became 5.3 GB of text.
TEST_F(InspectMemoryTest, TextStaysAboutAsLargeAsThePackage) {
    // One name of 384 KiB plus 13600 empty names: if every row were padded to the longest name,
    // the output would be about 13600 × 393216 bytes, over 5 GB.
    Application app = minimal_application();
    app.entry_points.push_back(
        EntryPoint{.name = std::string(384 * 1024, 'n'), .command = 1, .external_syncs = 0});
    for (std::uint32_t i = 0; i < 13600; ++i) {
        app.entry_points.push_back(EntryPoint{.name = "", .command = i + 2, .external_syncs = 0});
    }
    write_package("names.package", app);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Under the sanitizers the prefix is empty, so the tool runs without the memory limit.
    const std::string limit; // the sanitizers' shadow memory does not fit under ulimit -v
#else
    // ulimit -v counts KiB, so 262144 caps the tool at 256 MiB of virtual memory.
    const std::string limit = "ulimit -v 262144; ";
#endif
    // The shell receives "sh" as $0 and the tool as $1, and exec replaces the shell with the tool,
    // so the limit applies to the tool itself. It runs in the test's folder.
    const auto result =
        run_process("/bin/sh", {"-c", limit + "exec \"$1\" inspect names.package", "sh", TARN_PACKAGE_TOOL},
                    {}, path(""));
    ASSERT_EQ(result.status, 0) << result.err;
    // The text must stay under 2 MiB, close to the size of the package itself.
    EXPECT_LT(result.out.size(), 2u * 1024 * 1024);
}

} // namespace
} // namespace tarn_package::testing
