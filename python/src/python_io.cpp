/*
 * Bridges Python arguments and the byte-oriented C++ readers and writers. It classifies an
 * argument as a path, a buffer, a text file or a binary file, and holds buffer exports for the
 * length of a call. It adapts a Python file to a std::streambuf that takes the GIL back for each
 * read and stores any Python error until rethrow() is called. It gets a file's bytes by mapping it
 * or reading it to the end, and reads memory through a streambuf that reports how far it got. It
 * writes either to a Python file in a loop or to a path by replacing the target with a finished
 * temporary file.
 */
#include "python_io.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn_package::python {

// When the check fails, no buffer has been acquired and the destructor does not run, so the
// release in the destructor pairs only with a successful export.
InputBuffer::InputBuffer(py::handle object) {
    if (PyUnicode_Check(object.ptr()) || PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) {
        PyErr_Clear();
        throw py::type_error(std::string("expected a bytes-like object or a binary file, got ") +
                             Py_TYPE(object.ptr())->tp_name);
    }
}

InputBuffer::~InputBuffer() {
    PyBuffer_Release(&view_);
}

std::span<const std::uint8_t> InputBuffer::bytes() const noexcept {
    return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
}

// An object that exports a buffer counts as data even if it also has read().
bool is_readable_file(py::handle object) {
    return PyObject_CheckBuffer(object.ptr()) == 0 &&
           (py::hasattr(object, "readinto") || py::hasattr(object, "read"));
}

// Whether to use readinto is decided once here rather than on each read.
FileInput::FileInput(py::handle file)
    : file_(py::reinterpret_borrow<py::object>(file)), has_readinto_(py::hasattr(file, "readinto")) {}

// Restores the stored Python error and throws it. error_ is emptied first, so reads made after
// this work again.
void FileInput::rethrow() {
    if (error_) {
        py::error_already_set error = std::move(*error_);
        error_.reset();
        error.restore();
        throw py::error_already_set();
    }
}

// Returns 0 both at the end and on failure, storing the Python error instead of throwing. A C++
// stream calling this would otherwise catch the exception and only set its badbit. Once an error
// is stored, every later read returns 0 until rethrow().
std::size_t FileInput::read_some(char* destination, std::size_t count) {
    if (error_) {
        return 0;
    }
    // The C++ reader usually runs with the GIL released, so each call into Python takes it back
    // here.
    py::gil_scoped_acquire gil;
    try {
        if (has_readinto_) {
            // readinto writes straight into `destination` through a memoryview over it. The view
            // is released right after the call, so the file cannot keep writing there.
            auto view = py::reinterpret_steal<py::object>(
                PyMemoryView_FromMemory(destination, static_cast<Py_ssize_t>(count), PyBUF_WRITE));
            if (!view) {
                throw py::error_already_set();
            }
            const py::object received = file_.attr("readinto")(view);
            view.attr("release")();
            // None: a non-blocking file has nothing now, which for a reader is the end.
            if (received.is_none()) {
                return 0;
            }
            if (!PyLong_Check(received.ptr())) {
                throw py::type_error(std::string("readinto() of the file returned '") +
                                     Py_TYPE(received.ptr())->tp_name + "', not a number of bytes");
            }
            int overflow = 0;
            const long long size = PyLong_AsLongLongAndOverflow(received.ptr(), &overflow);
            // For a buffer of 4096 bytes, a result of 5000 or of -1 becomes an OSError quoting
            // both numbers.
            if (overflow != 0 || size < 0 || static_cast<unsigned long long>(size) > count) {
                const std::string message = "readinto() of the file returned " +
                                            std::string(py::str(received)) + " for a buffer of " +
                                            std::to_string(count) + " bytes";
                PyErr_SetString(PyExc_OSError, message.c_str());
                throw py::error_already_set();
            }
            return static_cast<std::size_t>(size);
        }
        // Without readinto, read(count) returns new bytes, which are copied into destination.
        const py::object received = file_.attr("read")(count);
        if (received.is_none()) {
            return 0;
        }
        if (!PyBytes_Check(received.ptr())) {
            throw py::type_error(std::string("read() should return bytes, not ") +
                                 Py_TYPE(received.ptr())->tp_name);
        }
        const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(received.ptr()));
        if (size > count) {
            throw py::value_error("read() returned more bytes than were asked for");
        }
        std::copy_n(PyBytes_AS_STRING(received.ptr()), size, destination);
        return size;
    } catch (py::error_already_set& error) {
        error_.emplace(std::move(error));
    } catch (const py::builtin_exception& error) {
        // The TypeError or ValueError raised above becomes the pending Python error. The
        // error_already_set built by emplace() then captures it.
        error.set_error();
        error_.emplace();
    }
    return 0;
}

// Hands over a byte kept by underflow first, then reads until `count` bytes arrive or a read
// returns 0. A short total therefore means the end or a stored error.
std::streamsize FileInput::xsgetn(char* destination, std::streamsize count) {
    std::streamsize total = 0;
    if (has_peeked_ && count > 0) {
        destination[total++] = peeked_;
        has_peeked_ = false;
    }
    while (total < count) {
        const std::size_t received = read_some(destination + total, static_cast<std::size_t>(count - total));
        if (received == 0) {
            break;
        }
        total += static_cast<std::streamsize>(received);
    }
    return total;
}

// No get area is ever set, so each single character passes through here. The byte read is kept in
// peeked_ until uflow or xsgetn consumes it.
std::streambuf::int_type FileInput::underflow() {
    if (!has_peeked_) {
        if (read_some(&peeked_, 1) == 0) {
            return traits_type::eof();
        }
        has_peeked_ = true;
    }
    return traits_type::to_int_type(peeked_);
}

std::streambuf::int_type FileInput::uflow() {
    const int_type next = underflow();
    has_peeked_ = false;
    return next;
}

// Copies the bytes into a new bytes object.
py::bytes to_bytes(std::span<const std::uint8_t> data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// Offers the rest of `data` on each pass. For 10 bytes, a raw file that takes 4 gets a view of the
// last 6 on the next pass.
void write_to_file(py::handle file, std::span<const std::uint8_t> data) {
    const py::object write = file.attr("write");
    std::size_t written = 0;
    do {
        auto view = py::reinterpret_steal<py::object>(
            PyMemoryView_FromMemory(const_cast<char*>(reinterpret_cast<const char*>(data.data() + written)),
                                    static_cast<Py_ssize_t>(data.size() - written), PyBUF_READ));
        if (!view) {
            throw py::error_already_set();
        }
        const py::object taken = write(view);
        view.attr("release")();
        // Buffered files take everything and return the count; a raw file may take less.
        if (taken.is_none()) {
            throw py::value_error("the file took no bytes (non-blocking files are not supported)");
        }
        const auto count = taken.cast<std::size_t>();
        if (count == 0 && written < data.size()) {
            throw py::value_error("the file took no bytes");
        }
        // A count larger than what was left is capped, so `written` never passes the size.
        written += std::min(count, data.size() - written);
    } while (written < data.size());
}

} // namespace tarn_package::python

namespace tarn_package::python {
namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const noexcept { return fd_; }
    // Hands the descriptor to the caller so the destructor will not close it. This is used where
    // the result of close() has to be checked.
    int release() noexcept { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// errno is set from the saved value, because it may have changed between the failed call and this
// report.
[[noreturn]] void raise_os_error(int error, const std::string& path) {
    errno = error;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
}

// The file a new output replaces: the final target of a symbolic link, which need not exist yet,
// so that the link stays a link.
std::filesystem::path output_target(const std::string& path) {
    // A relative link is resolved against the folder of the link: dir/out.pkg -> data/out.pkg
    // gives dir/data/out.pkg. The loop stops at the first path that is not a link, or after 40
    // hops.
    constexpr int max_links = 40; // as many as the system follows when it opens a path
    std::filesystem::path target = path;
    std::error_code error;
    for (int i = 0; i < max_links && std::filesystem::is_symlink(target, error); ++i) {
        const auto link = std::filesystem::read_symlink(target, error);
        if (error) {
            break;
        }
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    return target;
}

// The umask can only be read by setting it, so it is set to 0 and restored at once. A mask of 022
// gives 0644.
mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Writes all of `data` to `fd`; the errno of a failure, or 0.
int write_all(int fd, std::span<const std::uint8_t> data) {
    // Interrupted calls are retried, and a partial write advances the span.
    while (!data.empty()) {
        const ssize_t put = ::write(fd, data.data(), data.size());
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            return errno;
        }
        data = data.subspan(static_cast<std::size_t>(put));
    }
    return 0;
}

} // namespace

// The checks run in order. A str or __fspath__ object is a path, and bytes therefore count as a
// buffer rather than a path. A text stream is caught before the general file check, and an object
// matching none of these is classed as a buffer.
SourceKind source_kind(py::handle object) {
    if (PyUnicode_Check(object.ptr()) || py::hasattr(object, "__fspath__")) {
        return SourceKind::Path;
    }
    if (PyObject_CheckBuffer(object.ptr()) != 0) {
        return SourceKind::Buffer;
    }
    const py::object io = py::module_::import("io");
    if (py::isinstance(object, io.attr("TextIOBase"))) {
        return SourceKind::TextFile;
    }
    return is_readable_file(object) || py::hasattr(object, "write") ? SourceKind::File : SourceKind::Buffer;
}

// Accepts str, bytes or os.PathLike and encodes them with the file system encoding. A return of 0
// means a Python error is set; otherwise `encoded` is a new reference that is stolen below.
std::string path_of(py::handle object) {
    PyObject* encoded = nullptr;
    if (PyUnicode_FSConverter(object.ptr(), &encoded) == 0) {
        throw py::error_already_set();
    }
    const auto bytes = py::reinterpret_steal<py::bytes>(encoded);
    return std::string(bytes);
}

// All system calls run without the GIL. The errno is kept in `error` and raised as an OSError only
// after the GIL is back.
FileBytes FileBytes::open_path(py::handle path) {
    const std::string name = path_of(path);
    FileBytes file;
    int error = 0;
    {
        py::gil_scoped_release released;
        const Descriptor fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat status {};
        if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0) {
            error = errno;
        } else if (S_ISDIR(status.st_mode)) {
            error = EISDIR;
        } else if (auto mapped = map_descriptor(fd.get())) {
            // Swapping moves the mapping into `file` and leaves `mapped` empty, so its destructor
            // unmaps nothing.
            std::swap(file.mapping_, mapped->mapping_);
            std::swap(file.mapped_size_, mapped->mapped_size_);
        } else {
            // A pipe, a device or an empty file: read until it ends.
            std::vector<std::uint8_t> chunk(std::size_t{1} << 16);
            for (;;) {
                const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got <= 0) {
                    // A read of 0 is the end and leaves `error` at 0, while a negative result
                    // keeps errno.
                    error = got < 0 ? errno : 0;
                    break;
                }
                file.read_.insert(file.read_.end(), chunk.begin(), chunk.begin() + got);
            }
        }
    }
    if (error != 0) {
        raise_os_error(error, name);
    }
    return file;
}

std::optional<FileBytes> FileBytes::map_descriptor(int fd) {
    struct stat status {};
    // Only a regular, non-empty file is mapped, because mmap rejects a zero length. Everything
    // else returns nullopt so that the caller reads the file instead.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0) {
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (mapping == MAP_FAILED) {
        return std::nullopt;
    }
    FileBytes file;
    file.mapping_ = mapping;
    file.mapped_size_ = size;
    return file;
}

// Leaves `other` without a mapping, so exactly one object unmaps it.
FileBytes::FileBytes(FileBytes&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)), mapped_size_(std::exchange(other.mapped_size_, 0)),
      read_(std::move(other.read_)) {}

FileBytes::~FileBytes() {
    if (mapping_ != nullptr) {
        ::munmap(mapping_, mapped_size_);
    }
}

// A mapping is used when there is one; otherwise the bytes are the ones read into read_.
std::span<const std::uint8_t> FileBytes::bytes() const noexcept {
    if (mapping_ != nullptr) {
        return {static_cast<const std::uint8_t*>(mapping_), mapped_size_};
    }
    return read_;
}

// The whole file is mapped from offset 0, and `position` tells the caller where the Python file's
// cursor stands. `position` is written before the mapping is tried, so it may change even when
// nullopt comes back. For example, tell() returning 5000 on a 4096-byte file is clamped to 4096.
std::optional<FileBytes> map_file_object(py::handle file, std::uint64_t& position) {
    if (!py::hasattr(file, "fileno") || !py::hasattr(file, "seekable") || !py::hasattr(file, "tell")) {
        return std::nullopt;
    }
    int fd = -1;
    try {
        if (!file.attr("seekable")().cast<bool>()) {
            return std::nullopt;
        }
        fd = file.attr("fileno")().cast<int>();
        position = file.attr("tell")().cast<std::uint64_t>();
    } catch (py::error_already_set&) {
        return std::nullopt; // io.UnsupportedOperation and its kin: no file of the system
    } catch (py::cast_error&) {
        return std::nullopt;
    }
    auto mapped = FileBytes::map_descriptor(fd);
    if (mapped && position > mapped->bytes().size()) {
        position = mapped->bytes().size();
    }
    return mapped;
}

// The get area spans all the bytes. The const_cast only satisfies the streambuf interface, since
// no put area is set.
MemoryInput::MemoryInput(std::span<const std::uint8_t> bytes) {
    auto* begin = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    setg(begin, begin, begin + bytes.size());
}

// The distance of the read position from the start, which is the number of bytes taken so far.
std::uint64_t MemoryInput::consumed() const noexcept {
    return static_cast<std::uint64_t>(gptr() - eback());
}

// Writes into a temporary file in the target's folder, named "." + the name + ".XXXXXX" with the
// X's filled in by mkostemp. It then renames that file over the target, so the target holds either
// its old contents or all of the new ones.
void write_path(py::handle path, std::span<const std::uint8_t> data) {
    const std::string name = path_of(path);
    int error = 0;
    {
        py::gil_scoped_release released;
        const auto target = output_target(name);
        const auto folder = target.parent_path();
        std::string temporary =
            ((folder.empty() ? "." : folder) / ("." + target.filename().string() + ".XXXXXX")).string();
        Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
        if (fd.get() < 0) {
            error = errno;
        } else {
            // mkostemp creates the file as 0600, so it is first given the mode a new file would
            // have under the umask. The data is synced before the close and the rename. A failure
            // of write_all sets `error` itself, and the other steps leave their errno.
            if (::fchmod(fd.get(), new_file_mode()) != 0 || (error = write_all(fd.get(), data)) != 0 ||
                ::fsync(fd.get()) != 0 || ::close(fd.release()) != 0 ||
                ::rename(temporary.c_str(), target.c_str()) != 0) {
                // The temporary file is removed on any failure, so no partial output is left
                // beside the target.
                error = error != 0 ? error : errno;
                ::unlink(temporary.c_str());
            }
        }
    }
    if (error != 0) {
        raise_os_error(error, name);
    }
}

} // namespace tarn_package::python
