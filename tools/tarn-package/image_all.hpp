// Internal header of the tool: writing the images of all tiles at once.
#pragma once

#include <string>

namespace tarn_package::tool {

/// Writes the image of every tile of the package `file` into `folder` (created if missing) as
/// tile-<N>.bin and a manifest images.json listing, per tile, its load base, size and file;
/// tiles without segments are listed as skipped. Returns the exit status.
int run_image_all(const std::string& file, const std::string& folder);

} // namespace tarn_package::tool
