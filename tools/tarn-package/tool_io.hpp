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
    /// shrank while it was read (another process truncated it); `Invalid` when a stream went on
    /// past the limit of `limit_streamed_input`. Any result of such a read is void.
    [[nodiscard]] Result<void> intact() const;

    /// Takes `count` bytes from the stream without keeping them, as long as it delivers them;
    /// false when it ended earlier or failed (then `intact` tells which). A mapped input has
    /// its bytes in place and needs no skipping.
    [[nodiscard]] bool skip(std::uint64_t count);

  private:
    struct State;
    explicit InputFile(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

/// The most bytes the tool takes from one stream (standard input, a pipe, a device) unless
/// `--max-input` says otherwise: 1 GiB. A stream's message is read into memory (a file is mapped
/// and costs only the pages read), and a hostile segment table may claim up to 2 TiB; this bounds
/// what such a claim can make the tool hold, while leaving room for a package of a thousand full
/// tile images (624 KiB each).
inline constexpr std::uint64_t default_max_input = std::uint64_t{1} << 30;

/// Sets the most bytes a stream may deliver to an `InputFile`, skipped bytes included; a reader
/// that wants more sees the stream end and `intact` refuses the input. For the whole process.
void limit_streamed_input(std::uint64_t bytes);

/// Writes the output of a command to the stream it is given; the first error ends the output.
using OutputWriter = std::function<Result<void>(std::ostream&)>;

/// Removes the folder `folder` and the files in it when SIGINT, SIGTERM or SIGHUP ends the process,
/// until `forget_folder_on_signal`: for a temporary folder of the tool's own, whose files are
/// left behind otherwise. One folder at a time; a second is not marked.
void remove_folder_on_signal(const std::string& folder);
void forget_folder_on_signal();

/// Who chose the name of an output.
enum class OutputName {
    /// The user named it (`-o PATH`): a symbolic link is followed to the file it names, as `cp`
    /// and the shell's `>` do, and a device or pipe is written in place.
    Given,
    /// The tool made the name up inside a folder (`image --all`, `demo --keep`): whatever is
    /// found under that name (a link, a device, a file) is replaced, never written through.
    Generated,
};

/// Refuses, before anything is written, an output that is the same regular file (same device and
/// inode) as one of `inputs`: replacing it would lose the input. "-" stands for standard input
/// among the inputs and for standard output as the output. The error is `Invalid` and names the
/// input; the caller names the output.
[[nodiscard]] Result<void> refuse_input_as_output(const std::vector<std::string>& inputs,
                                                  const std::string& output,
                                                  OutputName name = OutputName::Given);

/// Runs `write` on a stream into the file `path`, or into standard output for "-".
///
/// A regular file (or a new one) appears whole or not at all: the output goes to a temporary file
/// beside it, which is flushed to disk and renamed over `path` only when `write` succeeded and
/// every byte was written; on any failure, and when SIGINT, SIGTERM or SIGHUP ends the process,
/// the temporary file is removed and `path` is left as it was. Runs of zeros that cover whole
/// 4 KiB blocks of the file are left as holes, so they take no disk where the file system allows.
/// /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N name the descriptor the tool already
/// has open, which is written as it is (a file opened for appending is appended to); a device or
/// pipe named by `path` (such as /dev/null) is written directly. A failed write is `Io` with the
/// system's reason, in preference to the error `write` returned on seeing the stream fail;
/// otherwise `write`'s error is returned.
[[nodiscard]] Result<void> with_output(const std::string& path, const OutputWriter& write,
                                       OutputName name = OutputName::Given);

/// Replaces the file `path` with `bytes`, or writes them to standard output for "-", as
/// `with_output` does.
[[nodiscard]] Result<void> write_output(const std::string& path, std::span<const std::uint8_t> bytes,
                                        OutputName name = OutputName::Given);

/// As above, for text.
[[nodiscard]] Result<void> write_output(const std::string& path, std::string_view text,
                                        OutputName name = OutputName::Given);

} // namespace tarn_package::tool
