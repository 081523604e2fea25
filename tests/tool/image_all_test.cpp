// image --all: every tile's image and a manifest, as a loader script would use them.
#include <gtest/gtest.h>

#include <tarn_package/json.hpp>

#include <filesystem>
#include <string>

#include "fixtures.hpp"
#include "tool_fixture.hpp"

namespace tarn_package::testing {
namespace {

// Adds nothing to ToolTest; it only groups the image --all tests.
class ImageAllTest : public ToolTest {};

// The copy of the first tile renumbered as tile 7, with 3 data bytes, makes two images that
// differ. Each manifest entry must name tile-N.bin, and the file must hold the very bytes that
// image --tile N prints, with a matching size.
TEST_F(ImageAllTest, WritesEveryTileAndAManifestThatDescribesThem) {
    Application app = populated_application();
    TileImage second = app.tiles.front();
    second.physical_tile = 7;
    second.segments.front().data = {9, 8, 7};
    app.tiles.push_back(second);
    write_package("app.package", app);
    // With --all everything goes to the folder, and standard output stays empty.
    const auto written = run({"image", "app.package", "--all", "out/images"});
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(written.out, "");
    const auto manifest = parse_json(read("out/images/images.json"));
    ASSERT_TRUE(manifest) << manifest.error().what();
    ASSERT_EQ((*manifest)["images"].size(), app.tiles.size());
    EXPECT_TRUE((*manifest)["skipped"].empty());
    for (const auto& entry : (*manifest)["images"]) {
        const auto tile = entry["tile"].get<std::uint32_t>();
        SCOPED_TRACE("tile " + std::to_string(tile));
        const std::string file = "out/images/" + entry["file"].get<std::string>();
        EXPECT_EQ(entry["file"], "tile-" + std::to_string(tile) + ".bin");
        const auto single = run({"image", "app.package", "--tile", std::to_string(tile)});
        ASSERT_EQ(single.status, 0) << single.err;
        EXPECT_EQ(read(file), single.out);
        EXPECT_EQ(entry["size"], single.out.size());
        EXPECT_EQ(entry["load_base"], 0x4c000);
    }
    // No temporary file is left beside the outputs.
    std::size_t files = 0;
    // Only the images and images.json may be in the folder; any other file makes the count exceed
    // tiles + 1.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path("out/images"))) {
        ++files;
    }
    EXPECT_EQ(files, app.tiles.size() + 1);
}

// Usage errors exit with 2 and I/O failures with 1. "file/inside" cannot be created because "file"
// is a regular file. Each error is matched as a substring of standard error.
TEST_F(ImageAllTest, RefusesWhatItCannotWrite) {
    write_package("app.package", populated_application());
    write("file", "not a folder");
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string error;
    } cases[] = {
        {{"image", "app.package"}, 2, "--tile or --all is required"},
        {{"image", "app.package", "--tile", "0", "--all", "x"}, 2, "--tile excludes --all"},
        {{"image", "app.package", "--all", "file/inside"}, 1, "tarn-package: file/inside: Io: cannot create"},
        {{"image", "missing.package", "--all", "x"}, 1, "tarn-package: missing.package: Io: cannot open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const auto refused = run(c.arguments);
        EXPECT_EQ(refused.status, c.status);
        EXPECT_NE(refused.err.find(c.error), std::string::npos) << refused.err;
    }
}

} // namespace
} // namespace tarn_package::testing
