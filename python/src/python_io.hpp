// Internal header of the Python module: bytes in from Python buffers and binary files, and out
// to `bytes` and binary files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <streambuf>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

namespace tarn_package::python {

namespace py = pybind11;

/// The bytes of any object with the buffer protocol (bytes, bytearray, memoryview, array, ...),
/// held without a copy for as long as this lives; the exporter cannot resize them meanwhile.
class InputBuffer {
  public:
    /// Fails with TypeError for an object without a contiguous buffer.
    explicit InputBuffer(py::handle object);
    ~InputBuffer();
    InputBuffer(const InputBuffer&) = delete;
    InputBuffer& operator=(const InputBuffer&) = delete;

    [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept;

  private:
    Py_buffer view_;
};

/// True for an object the readers take as a binary file: one without the buffer protocol that
/// has `readinto` or `read`.
[[nodiscard]] bool is_readable_file(py::handle object);

/// A read-only, unbuffered stream buffer over a binary file object, so that a reader takes
/// exactly the bytes it asks for and leaves the file positioned after them. It is used without
/// the GIL, and takes it for each call into the file. An exception raised by the file ends the
/// stream; `rethrow` raises it again once the reader has returned.
class FileInput final : public std::streambuf {
  public:
    explicit FileInput(py::handle file);

    /// Raises the file's exception, if it raised one.
    void rethrow();

  protected:
    std::streamsize xsgetn(char* destination, std::streamsize count) override;
    int_type underflow() override;
    int_type uflow() override;

  private:
    // Reads up to `count` bytes into `destination` with the GIL held; 0 at the end of the file.
    std::size_t read_some(char* destination, std::size_t count);

    py::object file_;
    bool has_readinto_;
    std::optional<py::error_already_set> error_;
    char peeked_ = 0;
    bool has_peeked_ = false;
};

/// What a reader was given: a path (`str` or `os.PathLike`), a text-mode file (refused), a
/// binary file or anything else (taken as a bytes-like object).
enum class SourceKind { Path, TextFile, File, Buffer };

[[nodiscard]] SourceKind source_kind(py::handle object);

/// The file system path that a `str` or `os.PathLike` names, encoded as the platform does.
[[nodiscard]] std::string path_of(py::handle object);

/// A regular file mapped read-only from offset 0, or its bytes read into memory when it cannot
/// be mapped (a pipe, a device, an empty file). The pages of a mapped file are the system's
/// cached pages of the file, so reading a package from it costs what reading it from `bytes`
/// does. A file cut shorter by another process while it is mapped ends the process with
/// SIGBUS when a reader reaches the lost pages, as any mapping does.
class FileBytes {
  public:
    /// Opens and maps the file at the path `path` (`str` or `os.PathLike`); OSError naming it.
    [[nodiscard]] static FileBytes open_path(py::handle path);

    /// Maps the file of descriptor `fd` if it is regular and not empty, else nothing.
    [[nodiscard]] static std::optional<FileBytes> map_descriptor(int fd);

    FileBytes(FileBytes&& other) noexcept;
    FileBytes& operator=(FileBytes&&) = delete;
    ~FileBytes();

    [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept;

  private:
    FileBytes() = default;
    void* mapping_ = nullptr;
    std::size_t mapped_size_ = 0;
    std::vector<std::uint8_t> read_;
};

/// A regular, seekable file object's content mapped, and its position; nothing for any other
/// file object.
[[nodiscard]] std::optional<FileBytes> map_file_object(py::handle file, std::uint64_t& position);

/// A read-only stream buffer over bytes in memory that tells how many a reader took.
class MemoryInput final : public std::streambuf {
  public:
    explicit MemoryInput(std::span<const std::uint8_t> bytes);
    [[nodiscard]] std::uint64_t consumed() const noexcept;
};

/// Writes `data` to the file at `path` atomically: into a new file beside it, synced, then
/// renamed over it, so that the path holds either the old content or all of the new. A link at
/// `path` stays a link; the file it names is replaced. OSError naming the path on failure.
void write_path(py::handle path, std::span<const std::uint8_t> data);

/// `bytes` holding a copy of `data`.
[[nodiscard]] py::bytes to_bytes(std::span<const std::uint8_t> data);

/// Writes all of `data` to the binary file `file` (calling `write` until it has taken every byte)
/// and raises what the file raises.
void write_to_file(py::handle file, std::span<const std::uint8_t> data);

} // namespace tarn_package::python
