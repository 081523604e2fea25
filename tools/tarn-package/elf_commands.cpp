// The commands that write tiles as ELF executables, and the reader of the ELF files that the
// JSON form names.
#include "elf_commands.hpp"

#include <tarn_package/elf.hpp>

#include <filesystem>
#include <system_error>

#include "command_helpers.hpp"
#include "tool_io.hpp"

namespace tarn_package::tool {
namespace {

/// The name of a tile's ELF file in a folder of them.
std::string tile_elf_name(std::uint32_t physical_tile) {
    return "tile-" + std::to_string(physical_tile) + ".elf";
}

} // namespace

int run_image_elf(const std::string& file, std::uint32_t tile, const std::string& output) {
    const auto app = read_package(file);
    if (!app) {
        return fail(file, app.error());
    }
    // The same tiles have an ELF file as have a flat image: a tile without segments has none.
    if (const auto image = app->tile_image(tile); !image) {
        return fail(file, image.error());
    }
    const auto elf = tile_elf(*app, tile);
    if (!elf) {
        return fail(file, elf.error());
    }
    if (auto stored = write_output(output, *elf); !stored) {
        return fail_output(output, stored.error());
    }
    return exit_success;
}

int run_dump_elf(const std::string& file, const std::string& folder) {
    const auto app = read_package(file);
    if (!app) {
        return fail(file, app.error());
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return fail(folder, io_failure("cannot create", error).error());
    }
    // The package's JSON without segment data, each tile then replaced by the object that names
    // its file; the JSON comes last, so that it only ever names files that are complete.
    Json document = application_to_json(*app, JsonData::Omit);
    for (std::size_t i = 0; i < app->tiles.size(); ++i) {
        const TileImage& tile = app->tiles[i];
        const std::string name = tile_elf_name(tile.physical_tile);
        const std::string path = (std::filesystem::path(folder) / name).string();
        const auto elf = tile_elf(*app, tile.physical_tile);
        if (!elf) {
            return fail(file, elf.error());
        }
        if (auto stored = write_output(path, *elf); !stored) {
            return fail(path, stored.error());
        }
        document["tiles"][i] = elf_tile_to_json(tile, name);
    }
    const auto text = json_text(document);
    if (!text) {
        return fail(file, text.error());
    }
    const std::string path = (std::filesystem::path(folder) / "package.json").string();
    if (auto stored = write_output(path, *text); !stored) {
        return fail(path, stored.error());
    }
    return exit_success;
}

ElfTileReader elf_reader_beside(const std::string& json_file) {
    const std::filesystem::path folder =
        json_file == "-" ? std::filesystem::path() : std::filesystem::path(json_file).parent_path();
    return [folder](const std::string& path) { return tile_from_elf_file(folder / path); };
}

} // namespace tarn_package::tool
