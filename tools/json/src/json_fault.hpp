// Internal header of the JSON form, not for clients: one message for every fault of the JSON
// library.
#pragma once

#include <tarn_package/json.hpp>

namespace tarn_package::detail {

/// The fault as `Invalid` "json: <what>", without the library's own tag in front.
[[nodiscard]] PackageError json_fault(const Json::exception& fault);

} // namespace tarn_package::detail
