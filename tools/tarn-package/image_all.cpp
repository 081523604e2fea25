// image --all: the image of every tile of a package into a folder, with a manifest.
#include "image_all.hpp"

#include <tarn_package/elf.hpp>
#include <tarn_package/json.hpp>

#include <filesystem>
#include <system_error>
#include <vector>

#include "command_helpers.hpp"
#include "progress.hpp"
#include "tool_io.hpp"

namespace tarn_package::tool {

int run_image_all(const std::string& file, const std::string& folder, ImageFormat format) {
    const auto app = read_package(file);
    if (!app) {
        return fail(file, app.error());
    }
    const auto path_of = [&](const std::string& name) {
        return (std::filesystem::path(folder) / name).string();
    };
    const auto tile_file = [format](const TileImage& tile) {
        return "tile-" + std::to_string(tile.physical_tile) + (format == ImageFormat::Elf ? ".elf" : ".bin");
    };
    // The input must survive: no name written may be it (a link there is replaced, not followed).
    std::vector<std::string> names{"images.json"};
    for (const TileImage& tile : app->tiles) {
        names.push_back(tile_file(tile));
    }
    for (const auto& name : names) {
        if (auto distinct = refuse_input_as_output({file}, path_of(name), OutputName::Generated); !distinct) {
            return fail(path_of(name), distinct.error());
        }
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return fail(folder, io_failure("cannot create", error).error());
    }
    // Each image is written whole before the next is built, so only one is in memory; the
    // manifest comes last, so a manifest always describes files that are complete.
    Json images = Json::array();
    Json skipped = Json::array();
    Progress progress("image --all");
    progress.phase("writing tile images");
    for (const TileImage& tile : app->tiles) {
        progress.count(images.size() + skipped.size(), app->tiles.size(), "tiles");
        const auto image = app->tile_image(tile.physical_tile);
        if (!image) {
            // A valid package may hold a tile without segments; it has no image to write.
            skipped.push_back(Json{{"tile", tile.physical_tile}, {"reason", image.error().what()}});
            continue;
        }
        Result<std::vector<std::uint8_t>> elf;
        if (format == ImageFormat::Elf) {
            elf = tile_elf(*app, tile.physical_tile);
            if (!elf) {
                return fail(file, elf.error());
            }
        }
        const auto& bytes = format == ImageFormat::Elf ? *elf : *image;
        const std::string name = tile_file(tile);
        const std::string path = path_of(name);
        if (auto stored = write_output(path, bytes, OutputName::Generated); !stored) {
            return fail(path, stored.error());
        }
        images.push_back(Json{{"tile", tile.physical_tile},
                              {"load_base", load_base(*app, tile.physical_tile)},
                              {"size", bytes.size()},
                              {"file", name}});
    }
    const Json manifest{{"package", file}, {"images", images}, {"skipped", skipped}};
    const std::string path = path_of("images.json");
    if (auto stored = write_output(path, manifest.dump(2, ' ', false, Json::error_handler_t::replace) + "\n",
                                   OutputName::Generated);
        !stored) {
        return fail(path, stored.error());
    }
    return exit_success;
}

} // namespace tarn_package::tool
