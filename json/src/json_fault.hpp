// Internal header of the JSON form: the one way a fault of the JSON library becomes an error.
#pragma once

#include <tarn_package/json.hpp>

namespace tarn_package {

/// `Invalid` with "json: " and the JSON library's message without its "[json.exception…] " tag.
[[nodiscard]] PackageError json_fault(const Json::exception& fault);

} // namespace tarn_package
