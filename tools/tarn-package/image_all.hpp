// Internal header of the tool: writing the images of all tiles at once.
#pragma once

#include <string>

namespace tarn_package::tool {

/// What an image file holds: the flat bytes of tile memory, or an ELF executable.
enum class ImageFormat { Binary, Elf };

/// Writes the image of every tile of the package `file` into `folder` (created if missing) as
/// tile-<N>.bin (or tile-<N>.elf) and a manifest images.json listing, per tile, its load base,
/// the size of its file and the file; tiles without segments are listed as skipped. Returns the
/// exit status.
int run_image_all(const std::string& file, const std::string& folder,
                  ImageFormat format = ImageFormat::Binary);

} // namespace tarn_package::tool
