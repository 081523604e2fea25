// Internal header of the JSON form: the one way a fault of the JSON library becomes an error.
#pragma once

#include <tarn_package/json.hpp>

namespace tarn_package {

/// The JSON library's message without its "[json.exception…] " tag, which means nothing to a reader.
[[nodiscard]] std::string_view without_tag(std::string_view message);

/// `Invalid` with "json: " and the JSON library's message without its "[json.exception…] " tag.
[[nodiscard]] PackageError json_fault(const Json::exception& fault);

} // namespace tarn_package
