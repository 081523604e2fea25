// Internal header of the tool: reading inputs and writing outputs, where "-" names standard
// input or standard output.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <tarn_package/error.hpp>

namespace tarn_package::tool {

/// The name that stands for standard input or standard output.
inline constexpr std::string_view standard_stream = "-";

/// An `Io` error: what could not be done and the system's reason.
[[nodiscard]] std::unexpected<PackageError> io_failure(std::string what, std::error_code code);

/// As above, for an `errno` value.
[[nodiscard]] std::unexpected<PackageError> io_failure(std::string what, int error_number);

/// An input opened to be read only as far as its reader needs. A regular file is mapped: its
/// bytes are handed out in place, page-aligned, and only the pages a reader touches are loaded.
/// Anything else (standard input, a pipe, a device) is a stream that a reader takes bytes from
/// until it has what it needs, so an endless source such as /dev/zero is never read to its end.
class InputFile {
  public:
    /// Opens `path`, or standard input for "-". Failures are `Io`.
    [[nodiscard]] static Result<InputFile> open(const std::string& path);

    InputFile(InputFile&&) noexcept;
    InputFile& operator=(InputFile&&) noexcept;
    ~InputFile();

    /// Whether the input is mapped; then `bytes` holds it, otherwise `stream` delivers it.
    [[nodiscard]] bool mapped() const;
    [[nodiscard]] std::span<const std::uint8_t> bytes() const;
    [[nodiscard]] std::istream& stream();

    /// The first bytes the input delivered so far (at most 64 KiB for a stream), 8-byte aligned,
    /// for diagnostics after a read.
    [[nodiscard]] std::span<const std::uint8_t> seen() const;

    /// `Io` when the input failed under its reader: the stream's read error, or a mapped file that
    /// shrank while it was read (another process truncated it). Any result of such a read is void.
    [[nodiscard]] Result<void> intact() const;

  private:
    struct State;
    explicit InputFile(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

/// At most the first `limit` bytes of the file `path`, or of standard input for "-"; fewer when it
/// ends earlier. Failures are `Io`.
[[nodiscard]] Result<std::vector<std::uint8_t>> read_input_prefix(const std::string& path,
                                                                  std::uint64_t limit);

/// Writes the output of a command to the stream it is given; the first error ends the output.
using OutputWriter = std::function<Result<void>(std::ostream&)>;

/// Runs `write` on a stream into the file `path`, or into standard output for "-".
///
/// A regular file (or a new one) appears whole or not at all: the output goes to a temporary file
/// beside it, which is flushed to disk and renamed over `path` only when `write` succeeded and
/// every byte was written; on any failure the temporary file is removed and `path` is left as it
/// was. A device or pipe named by `path` (such as /dev/null) is written directly. A failed write
/// is `Io` with the system's reason, in preference to the error `write` returned on seeing the
/// stream fail; otherwise `write`'s error is returned.
[[nodiscard]] Result<void> with_output(const std::string& path, const OutputWriter& write);

/// Replaces the file `path` with `bytes`, or writes them to standard output for "-", as
/// `with_output` does.
[[nodiscard]] Result<void> write_output(const std::string& path, std::span<const std::uint8_t> bytes);

/// As above, for text.
[[nodiscard]] Result<void> write_output(const std::string& path, std::string_view text);

} // namespace tarn_package::tool
