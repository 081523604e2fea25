// image --all: the image of every tile of a package into a folder, with a manifest.
#include "image_all.hpp"

#include <tarn_package/elf.hpp>
#include <tarn_package/json.hpp>

#include <filesystem>
#include <system_error>

#include "command_helpers.hpp"
#include "tool_io.hpp"

namespace tarn_package::tool {

int run_image_all(const std::string& file, const std::string& folder, ImageFormat format) {
    const auto app = read_package(file);
    if (!app) {
        return fail(file, app.error());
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
    for (const TileImage& tile : app->tiles) {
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
        const std::string name =
            "tile-" + std::to_string(tile.physical_tile) + (format == ImageFormat::Elf ? ".elf" : ".bin");
        const std::string path = (std::filesystem::path(folder) / name).string();
        if (auto stored = write_output(path, bytes); !stored) {
            return fail(path, stored.error());
        }
        images.push_back(Json{{"tile", tile.physical_tile},
                              {"load_base", load_base(*app, tile.physical_tile)},
                              {"size", bytes.size()},
                              {"file", name}});
    }
    const Json manifest{{"package", file}, {"images", images}, {"skipped", skipped}};
    const std::string path = (std::filesystem::path(folder) / "images.json").string();
    if (auto stored = write_output(path, manifest.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
        !stored) {
        return fail(path, stored.error());
    }
    return exit_success;
}

} // namespace tarn_package::tool
