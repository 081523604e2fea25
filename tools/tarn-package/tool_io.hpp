// Internal header of the tool: reading inputs and writing outputs, where "-" names standard
// input or standard output.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tarn_package/error.hpp>

namespace tarn_package::tool {

/// The name that stands for standard input or standard output.
inline constexpr std::string_view standard_stream = "-";

/// The whole content of the file `path`, or of standard input for "-". Failures are `Io`.
[[nodiscard]] Result<std::vector<std::uint8_t>> read_input(const std::string& path);

/// Replaces the file `path` with `bytes`, or writes them to standard output for "-".
/// Failures are `Io`.
[[nodiscard]] Result<void> write_output(const std::string& path, std::span<const std::uint8_t> bytes);

/// As above, for text.
[[nodiscard]] Result<void> write_output(const std::string& path, std::string_view text);

/// Writes what `write` puts into a stream, as it comes, to standard output for "-" or into a
/// temporary file beside `path` that replaces `path` only once `write` succeeded and the file was
/// written whole; on any failure `path` is left as it was. Failures of `write` are returned as they
/// are; failures of the stream are `Io`.
[[nodiscard]] Result<void> write_output_stream(const std::string& path,
                                               const std::function<Result<void>(std::ostream&)>& write);

} // namespace tarn_package::tool
