// Tiles of the JSON form that name an ELF file in place of their entry point and segments,
// read through a reader that the test supplies.
#include <gtest/gtest.h>

#include <tarn_package/json.hpp>

#include <string>
#include <system_error>

#include "fixtures.hpp"

namespace tarn_package {
namespace {

// This is what the reader yields for tile.elf: an entry point and one segment. The tile's number
// and addresses are left at zero, so that they must come from the JSON.
const TileImage from_file{
    .entry_point = 0x4c010,
    .segments = {Segment{.address = 0x4c000, .memory_size = 0x20, .data = {1, 2}, .flags = 7}}};

/// A reader that knows the file "tile.elf" and names every other path in its refusal.
Result<TileImage> read_elf(const std::string& path) {
    if (path == "tile.elf") {
        return from_file;
    }
    // This gives a failure of kind Io, to check that the reader's own errors are not turned into
    // Invalid ones.
    if (path == "locked.elf") {
        return std::unexpected(
            PackageError::Io{std::make_error_code(std::errc::permission_denied), "cannot open " + path});
    }
    // Any other path is refused as Invalid. The JSON reader is expected to put the tile's key path
    // in front of this message.
    return std::unexpected(PackageError::invalid(path + ": not an ELF file"));
}

Json package_with_tile(Json tile) {
    // The minimal package's document is otherwise complete, so only the tile under test can make
    // it fail.
    Json document = application_to_json(testing::minimal_application());
    document["tiles"][0] = std::move(tile);
    return document;
}

TEST(ElfTileJson, TakesEntryPointAndSegmentsFromTheFile) {
    const TileImage tile{.physical_tile = 3, .command_address = 0x4c100, .diagnostic_address = 0x4c200};
    // The tile's numbers are dumped in decimal, 0x4c100 as 311552 and 0x4c200 as 311808. The ELF
    // path stands in place of the entry point and segments.
    const Json object = elf_tile_to_json(tile, "tile.elf");
    EXPECT_EQ(object.dump(),
              R"({"physical_tile":3,"command_address":311552,"diagnostic_address":311808,"elf":"tile.elf"})");
    const auto app = application_from_json(package_with_tile(object), JsonData::Base64, read_elf);
    ASSERT_TRUE(app.has_value()) << app.error();
    // The entry point and segments come from the file, while the number and addresses come from
    // the JSON.
    TileImage expected = from_file;
    expected.physical_tile = 3;
    expected.command_address = 0x4c100;
    expected.diagnostic_address = 0x4c200;
    EXPECT_EQ(app->tiles[0], expected);
}

TEST(ElfTileJson, RefusesBrokenTilesNamingThePath) {
    // This tile has all numbers zero and names the known file. Each case below changes it in one
    // way.
    const Json good = elf_tile_to_json(TileImage{}, "tile.elf");
    const auto with = [&](const char* key, Json value) {
        Json object = good;
        object[key] = std::move(value);
        return object;
    };
    Json without_number = good;
    without_number.erase("command_address");
    const struct {
        const char* name;
        Json tile;
        const char* message;
    } cases[] = {
        {"entry point beside elf", with("entry_point", 0),
         "tiles[0].entry_point: a tile with \"elf\" takes its entry point and segments from the file"},
        {"segments beside elf", with("segments", Json::array()),
         "tiles[0].segments: a tile with \"elf\" takes its entry point and segments from the file"},
        {"unknown key", with("flags", 1), "tiles[0].flags: unknown key"},
        {"missing number", without_number, "tiles[0].command_address: missing key"},
        {"path not a string", with("elf", 7), "tiles[0].elf: expected a string, got 7"},
        {"file refused by the reader", with("elf", "other.elf"), "tiles[0].elf: other.elf: not an ELF file"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto app = application_from_json(package_with_tile(test.tile), JsonData::Base64, read_elf);
        ASSERT_FALSE(app.has_value());
        EXPECT_EQ(app.error().what(), std::string("Invalid: ") + test.message);
    }

    // Called without a reader, application_from_json refuses a tile that names an ELF file.
    const auto no_reader = application_from_json(package_with_tile(good));
    ASSERT_FALSE(no_reader.has_value());
    EXPECT_EQ(no_reader.error().what(), "Invalid: tiles[0].elf: tiles cannot be read from ELF files here");

    // The reader's other failures pass unchanged.
    const auto locked =
        application_from_json(package_with_tile(with("elf", "locked.elf")), JsonData::Base64, read_elf);
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(locked.error().kind(), PackageError::Kind::Io);
}

} // namespace
} // namespace tarn_package
