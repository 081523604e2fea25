// The summary of a package and its memory use, for all tiles or a selection.
#include <tarn_package/package_views.hpp>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarn_package {
namespace {

/// Tiles 0..count-1, tile t with one segment of (t + 1) * 256 bytes and a profile plan.
Application tiled_application(std::uint32_t count) {
    Application app;
    app.compiler_version = "1.0";
    for (std::uint32_t t = 0; t < count; ++t) {
        TileImage tile;
        tile.physical_tile = t;
        tile.entry_point = 0x4c000;
        tile.segments.push_back(
            Segment{.address = 0x4c000, .memory_size = (t + 1) * 256, .data = {}, .flags = 0});
        app.tiles.push_back(std::move(tile));
        app.profile_tiles.push_back(TileProfilePlan{.physical_tile = t, .steps = {}});
    }
    return app;
}

/// The lines from `title` up to the next empty line.
std::vector<std::string> section(const std::string& text, const std::string& title) {
    std::vector<std::string> lines;
    std::istringstream in(text.substr(text.find("\n" + title) + 1));
    for (std::string line; std::getline(in, line) && !line.empty();) {
        lines.push_back(line);
    }
    return lines;
}

TEST(InspectText, SelectsAndLimitsTheSectionsThatListTiles) {
    const Application app = tiled_application(8);
    const struct {
        const char* name;
        const char* tiles_list;          // nullptr: every tile
        std::size_t top;                 // 0: every row
        std::vector<std::string> tiles;  // the first words of each row of "Tiles"
        std::vector<std::string> memory; // and of "Memory use"
        std::string tiles_title;
        std::string memory_title;
    } cases[] = {
        {"every tile",
         nullptr,
         0,
         {"0", "1", "2", "3", "4", "5", "6", "7"},
         {"7", "6", "5", "4", "3", "2", "1", "0"},
         "Tiles (8):",
         "Memory use (638976 bytes per tile, fullest first):"},
        {"a selection",
         "2-3,6",
         0,
         {"2", "3", "6"},
         {"6", "3", "2"},
         "Tiles (3):",
         "Memory use (638976 bytes per tile, fullest first):"},
        {"top",
         nullptr,
         2,
         {"0", "1"},
         {"7", "6"},
         "Tiles (2 of 8):",
         "Memory use (638976 bytes per tile, fullest first, 2 of 8):"},
        {"top of a selection",
         "1-4",
         1,
         {"1"},
         {"4"},
         "Tiles (1 of 4 selected):",
         "Memory use (638976 bytes per tile, fullest first, 1 of 4):"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PackageViewOptions options;
        if (c.tiles_list != nullptr) {
            options.tiles = *TileSelection::parse(c.tiles_list);
        }
        if (c.top != 0) {
            options.top = c.top;
        }
        const std::string text = inspect_text(app, options);
        const auto first_words = [](std::vector<std::string> lines) {
            std::vector<std::string> words;
            for (std::size_t i = 2; i < lines.size(); ++i) { // after the title and the header
                std::istringstream in(lines[i]);
                std::string word;
                in >> word;
                words.push_back(word);
            }
            return words;
        };
        const auto tiles = section(text, "Tiles");
        ASSERT_FALSE(tiles.empty()) << text;
        EXPECT_EQ(tiles.front(), c.tiles_title);
        EXPECT_EQ(first_words(tiles), c.tiles);
        auto memory = section(text, "Memory use");
        ASSERT_FALSE(memory.empty()) << text;
        EXPECT_EQ(memory.front(), c.memory_title);
        memory.pop_back(); // the summary line
        EXPECT_EQ(first_words(memory), c.memory);
    }
    EXPECT_EQ(section(inspect_text(app, {.tiles = *TileSelection::parse("5"), .top = std::nullopt}),
                      "Profile plans")
                  .front(),
              "Profile plans (1):");
    // The memory summary counts the tiles shown.
    const MemoryUse use = memory_use(app, {.tiles = *TileSelection::parse("2-4"), .top = std::nullopt});
    EXPECT_EQ(use.tiles.size(), 3u);
    EXPECT_EQ(use.minimum.tile, 2u);
    EXPECT_EQ(use.maximum.tile, 4u);
}

// A package of 829 KB whose one long name once padded every other row of its table to 384 KiB.
TEST(InspectText, StaysAsLargeAsThePackageWhateverItsNames) {
    Application app;
    app.compiler_version = "1.0";
    app.entry_points.push_back(
        EntryPoint{.name = std::string(384 * 1024, 'n'), .command = 1, .external_syncs = 0});
    for (std::uint32_t i = 0; i < 13600; ++i) {
        app.entry_points.push_back(EntryPoint{.name = "", .command = i + 2, .external_syncs = 0});
    }
    const auto start = std::chrono::steady_clock::now();
    const std::string text = inspect_text(app);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(text.size(), 2u * 1024 * 1024);
    EXPECT_LT(took, std::chrono::seconds(1));
}

} // namespace
} // namespace tarn_package
