/*
 * Opens inputs and writes outputs. InputFile::open maps a nonempty regular file into one of four
 * guarded slots; a SIGBUS handler turns pages cut off by truncation into zeros and flags the slot,
 * which intact() then reports. Other inputs are read through DescriptorInput, which keeps the
 * first 64 KiB it delivers. with_output gives the writer an ostream over DescriptorOutput. A
 * regular or new target is written to a hidden temporary file and renamed over it after fsync;
 * another existing target, such as a device, is written in place.
 */
#include "tool_io.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <streambuf>
#include <system_error>
#include <utility>

namespace tarn_package::tool {

// Wraps the code and the action in PackageError::Io, ready to be returned from any Result
// function.
std::unexpected<PackageError> io_failure(std::string what, std::error_code code) {
    return std::unexpected(PackageError(PackageError::Io{code, std::move(what)}));
}

// For errno values, read in the generic category.
std::unexpected<PackageError> io_failure(std::string what, int error_number) {
    return io_failure(std::move(what), std::error_code(error_number, std::generic_category()));
}

namespace {

// 64 KiB: the size of each stream buffer, of the kept diagnostic prefix, and of each prefix read.
constexpr std::size_t chunk_bytes = std::size_t{1} << 16;

// A file descriptor closed on destruction; standard input and output are borrowed, not owned.
class Descriptor {
  public:
    // Pass owned = false for standard input and output, so that neither the destructor nor close()
    // closes them.
    explicit Descriptor(int fd = -1, bool owned = true) : fd_(fd), owned_(owned) {}
    // The moved-from descriptor becomes -1, so only one of the two ever closes it.
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)), owned_(other.owned_) {}
    Descriptor& operator=(Descriptor&&) = delete;
    ~Descriptor() {
        if (owned_ && fd_ >= 0) {
            ::close(fd_);
        }
    }
    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] explicit operator bool() const { return fd_ >= 0; }
    /// Closes an owned descriptor and reports whether the system accepted the close.
    [[nodiscard]] bool close() {
        // The descriptor is cleared before closing, so the destructor never closes it a second
        // time, even when this close fails.
        const int fd = std::exchange(fd_, -1);
        return !owned_ || ::close(fd) == 0;
    }

  private:
    int fd_;
    bool owned_;
};

Result<Descriptor> open_for_reading(const std::string& path) {
    if (path == standard_stream) {
        return Descriptor(STDIN_FILENO, false);
    }
    // O_CLOEXEC keeps the descriptor out of child processes; O_NOCTTY stops a terminal from
    // becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return io_failure("cannot open", errno);
    }
    return Descriptor(fd);
}

// Reads at most `size` bytes; 0 at the end of the input, -1 with errno on failure.
ssize_t read_some(int fd, void* destination, std::size_t size) {
    ssize_t count = 0;
    do {
        // Retried on EINTR. The size is capped at SSIZE_MAX so that the count fits the return
        // type.
        count = ::read(fd, destination, std::min<std::size_t>(size, SSIZE_MAX));
    } while (count < 0 && errno == EINTR);
    return count;
}

// Mapped files can shrink under the reader when another process truncates them; touching a page
// past the new end raises SIGBUS. The handler puts a page of zeros where the file's page was, so
// the reader carries on over zeros and returns, and marks the mapping: its read is then void and
// reported as an error. Faults outside the guarded mappings keep their default action.
struct GuardedMapping {
    // A nonzero begin marks the slot as taken. The handler matches a fault only in [begin, end),
    // so an end of 0 disables the slot.
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> shrank{false};
};

constexpr std::size_t max_guarded_mappings = 4;
std::array<GuardedMapping, max_guarded_mappings> guarded_mappings;
// Replaced by the real page size when the handler is installed.
std::uintptr_t page_bytes = 4096;

void on_bus_error(int, siginfo_t* info, void*) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (auto& mapping : guarded_mappings) {
        if (address >= mapping.begin.load() && address < mapping.end.load()) {
            // Rounds the address down to its page: with 4096-byte pages, 0x5234 becomes 0x5000.
            // MAP_FIXED replaces the lost page, so the faulting read runs again and gets zeros.
            void* page = reinterpret_cast<void*>(address & ~(page_bytes - 1));
            if (::mmap(page, page_bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
                MAP_FAILED) {
                mapping.shrank.store(true);
                return;
            }
        }
    }
    ::signal(SIGBUS, SIG_DFL); // the fault repeats and ends the process as it would have
}

void install_bus_error_handler() {
    static std::once_flag installed;
    // call_once installs the handler a single time, even when several mappings are made at once.
    std::call_once(installed, [] {
        page_bytes = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, nullptr);
    });
}

// A read-only mapping of a whole file, guarded against the file shrinking while it is read.
class Mapping {
  public:
    // Claims a free slot by swapping its begin from 0 to the address. shrank is cleared, and end
    // is set last, so the handler matches the range only once it is complete. When all four slots
    // are taken, the mapping is undone and the call fails with EMFILE, and open falls back to
    // reading a stream.
    static Result<Mapping> map(int fd, std::size_t size) {
        install_bus_error_handler();
        void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (address == MAP_FAILED) {
            return io_failure("cannot map", errno);
        }
        for (std::size_t slot = 0; slot < guarded_mappings.size(); ++slot) {
            auto& guard = guarded_mappings[slot];
            std::uintptr_t free = 0;
            if (guard.begin.compare_exchange_strong(free, reinterpret_cast<std::uintptr_t>(address))) {
                guard.shrank.store(false);
                guard.end.store(reinterpret_cast<std::uintptr_t>(address) + size);
                return Mapping(static_cast<const std::uint8_t*>(address), size, slot);
            }
        }
        ::munmap(address, size);
        return io_failure("cannot map", EMFILE);
    }

    Mapping(Mapping&& other) noexcept
        : bytes_(std::exchange(other.bytes_, {})), slot_(std::exchange(other.slot_, no_slot)) {}
    Mapping& operator=(Mapping&&) = delete;
    // Clears end first so the handler stops matching, then unmaps, and only then frees the slot. A
    // new mapping cannot claim the slot while the old range is still mapped.
    ~Mapping() {
        if (slot_ != no_slot) {
            guarded_mappings[slot_].end.store(0);
            ::munmap(const_cast<std::uint8_t*>(bytes_.data()), bytes_.size());
            guarded_mappings[slot_].begin.store(0);
        }
    }

    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return bytes_; }
    [[nodiscard]] bool shrank() const { return slot_ != no_slot && guarded_mappings[slot_].shrank.load(); }

  private:
    // A slot index no table entry has; a moved-from Mapping holds it, so its destructor and
    // shrank() do nothing.
    static constexpr std::size_t no_slot = max_guarded_mappings;
    Mapping(const std::uint8_t* data, std::size_t size, std::size_t slot) : bytes_(data, size), slot_(slot) {}

    std::span<const std::uint8_t> bytes_;
    std::size_t slot_;
};

// A stream buffer reading a descriptor with read(2). Large reads go straight into the reader's
// storage; the first bytes delivered are kept for diagnostics.
class DescriptorInput final : public std::streambuf {
  public:
    explicit DescriptorInput(int fd) : fd_(fd) {}

    [[nodiscard]] int error() const { return error_; }
    [[nodiscard]] std::span<const std::uint8_t> seen() const {
        return {reinterpret_cast<const std::uint8_t*>(seen_.data()), seen_bytes_};
    }

  protected:
    // Refills the whole buffer. Both the end of input and a read error give EOF; the error is kept
    // in error_.
    int_type underflow() override {
        const std::size_t count = fill(buffer_.data(), buffer_.size());
        if (count == 0) {
            return traits_type::eof();
        }
        setg(buffer_.data(), buffer_.data(), buffer_.data() + count);
        return traits_type::to_int_type(buffer_[0]);
    }

    // While the buffer is empty and at least a full buffer is still wanted, reads go straight into
    // the caller's storage; the rest passes through the buffer. Reading 200 KiB from an empty
    // buffer takes direct reads until less than 64 KiB is left, then one refill.
    std::streamsize xsgetn(char* destination, std::streamsize wanted) override {
        const auto size = static_cast<std::size_t>(wanted);
        std::size_t done = 0;
        while (done < size) {
            if (gptr() == egptr() && size - done >= buffer_.size()) {
                const std::size_t count = fill(destination + done, size - done);
                if (count == 0) {
                    break;
                }
                done += count;
                continue;
            }
            if (gptr() == egptr() && underflow() == traits_type::eof()) {
                break;
            }
            const auto count = std::min<std::size_t>(size - done, static_cast<std::size_t>(egptr() - gptr()));
            std::memcpy(destination + done, gptr(), count);
            // The int cast cannot overflow, because count is at most the 64 KiB buffer.
            gbump(static_cast<int>(count));
            done += count;
        }
        return static_cast<std::streamsize>(done);
    }

  private:
    std::size_t fill(char* destination, std::size_t size) {
        const ssize_t count = read_some(fd_, destination, size);
        if (count < 0) {
            error_ = errno;
            return 0;
        }
        const auto received = static_cast<std::size_t>(count);
        // Keeps as much of each read as still fits in the 64 KiB prefix. seen_ is stored as 64-bit
        // words, so the kept bytes are 8-byte aligned.
        const std::size_t kept = std::min(received, seen_.size() * 8 - seen_bytes_);
        std::memcpy(reinterpret_cast<char*>(seen_.data()) + seen_bytes_, destination, kept);
        seen_bytes_ += kept;
        return received;
    }

    int fd_;
    int error_ = 0;
    std::array<char, chunk_bytes> buffer_{};
    std::array<std::uint64_t, chunk_bytes / 8> seen_{};
    std::size_t seen_bytes_ = 0;
};

// A stream buffer writing a descriptor with write(2); the first failure is kept and ends the
// output.
class DescriptorOutput final : public std::streambuf {
  public:
    explicit DescriptorOutput(int fd) : fd_(fd) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

    [[nodiscard]] int error() const { return error_; }

  protected:
    // Writes out the full buffer and then stores c in the emptied space. EOF asks only for the
    // drain.
    int_type overflow(int_type c) override {
        if (!drain()) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override { return drain() ? 0 : -1; }

    // Data that fits is copied into the buffer. Anything larger flushes what is pending and is
    // then written directly, without a copy. A return of 0 signals the failure to the stream.
    std::streamsize xsputn(const char* source, std::streamsize count) override {
        const auto size = static_cast<std::size_t>(count);
        if (size <= static_cast<std::size_t>(epptr() - pptr())) {
            std::memcpy(pptr(), source, size);
            pbump(static_cast<int>(size));
            return count;
        }
        if (!drain() || !write_all(source, size)) {
            return 0;
        }
        return count;
    }

  private:
    // The put area is reset before the write, so after a failure the buffered bytes are dropped,
    // not sent again.
    bool drain() {
        const auto pending = static_cast<std::size_t>(pptr() - pbase());
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return write_all(buffer_.data(), pending);
    }

    bool write_all(const char* source, std::size_t size) {
        // After the first error no later write is tried; every later drain fails at once with that
        // error. EINTR is retried.
        while (error_ == 0 && size != 0) {
            const ssize_t count = ::write(fd_, source, std::min<std::size_t>(size, SSIZE_MAX));
            if (count < 0 && errno != EINTR) {
                error_ = errno;
            } else if (count > 0) {
                source += count;
                size -= static_cast<std::size_t>(count);
            }
        }
        return error_ == 0;
    }

    int fd_;
    int error_ = 0;
    std::array<char, chunk_bytes> buffer_{};
};

// Runs `write` on a stream into `fd` and flushes it; a failed write of the descriptor wins over
// the error `write` made of it.
Result<void> write_to(int fd, const OutputWriter& write) {
    DescriptorOutput buffer(fd);
    std::ostream out(&buffer);
    // The flush writes out what the writer left in the buffer. The descriptor's own error comes
    // first; a stream gone bad after the writer succeeded becomes EIO; otherwise the writer's own
    // result is returned.
    auto written = write(out);
    out.flush();
    if (buffer.error() != 0) {
        return io_failure("cannot write", buffer.error());
    }
    if (written && !out) {
        return io_failure("cannot write", EIO);
    }
    return written;
}

// The file a new output replaces: the final target of a symbolic link, which need not exist yet,
// so that the link stays a link.
std::filesystem::path output_target(const std::string& path) {
    constexpr int max_links = 40; // as many as the system follows when it opens a path
    std::filesystem::path target = path;
    std::error_code error;
    for (int i = 0; i < max_links && std::filesystem::is_symlink(target, error); ++i) {
        const auto link = std::filesystem::read_symlink(target, error);
        if (error) {
            break;
        }
        // A relative link is resolved against the folder of the link itself. The loop ends at a
        // path that is not a link, such as one that does not exist yet.
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    return target;
}

// A temporary file beside the output, removed unless it was renamed over the output.
class TemporaryOutput {
  public:
    // Creates ".<name>.XXXXXX" in the target's folder: out/pkg.bin gives out/.pkg.bin plus six
    // random characters. Being in the same folder keeps the later rename on one filesystem. fchmod
    // replaces the mode mkostemp gave; when it fails, the destructor unlinks the file.
    static Result<TemporaryOutput> create(const std::filesystem::path& target, mode_t mode) {
        const auto folder = target.parent_path();
        std::string hidden = ".";
        hidden += target.filename().string();
        hidden += ".XXXXXX";
        std::string name = ((folder.empty() ? "." : folder) / hidden).string();
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            return io_failure("cannot create", errno);
        }
        TemporaryOutput temporary(Descriptor(fd), std::move(name));
        if (::fchmod(fd, mode) != 0) {
            return io_failure("cannot create", errno);
        }
        return temporary;
    }

    TemporaryOutput(TemporaryOutput&& other) noexcept
        : fd_(std::move(other.fd_)), name_(std::exchange(other.name_, {})) {}
    TemporaryOutput& operator=(TemporaryOutput&&) = delete;
    ~TemporaryOutput() {
        if (!name_.empty()) {
            ::unlink(name_.c_str());
        }
    }

    [[nodiscard]] int fd() const { return fd_.get(); }

    /// Puts the written file on disk and in the place of `target`.
    Result<void> commit(const std::filesystem::path& target) {
        // fsync runs before close and rename, so the new contents are on disk before they take the
        // target's name. name_ is cleared only after the rename, so the destructor does not remove
        // the new output.
        if (::fsync(fd_.get()) != 0 || !fd_.close()) {
            return io_failure("cannot write", errno);
        }
        if (::rename(name_.c_str(), target.c_str()) != 0) {
            return io_failure("cannot replace", errno);
        }
        name_.clear();
        return {};
    }

  private:
    TemporaryOutput(Descriptor fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}

    Descriptor fd_;
    std::string name_;
};

mode_t new_file_mode() {
    // umask can only be read by setting it, so it is set to 0 and then put back; with a mask of
    // 022 the mode is 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

// Member order matters: buffer is built from fd.get() and stream from &buffer. unique_ptr keeps
// these addresses fixed while InputFile is moved.
struct InputFile::State {
    Descriptor fd;
    std::optional<Mapping> mapping;
    DescriptorInput buffer;
    std::istream stream;

    explicit State(Descriptor descriptor) : fd(std::move(descriptor)), buffer(fd.get()), stream(&buffer) {}
};

InputFile::InputFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
InputFile::InputFile(InputFile&&) noexcept = default;
InputFile& InputFile::operator=(InputFile&&) noexcept = default;
InputFile::~InputFile() = default;

Result<InputFile> InputFile::open(const std::string& path) {
    auto fd = open_for_reading(path);
    if (!fd) {
        return std::unexpected(fd.error());
    }
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0) {
        return io_failure("cannot open", errno);
    }
    auto state = std::make_unique<State>(std::move(*fd));
    // An empty regular file or one the system cannot map is read as a stream; it ends as early.
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        // A mapping that fails is not an error; the file is then read as a stream.
        if (auto mapping = Mapping::map(state->fd.get(), static_cast<std::size_t>(info.st_size))) {
            state->mapping.emplace(std::move(*mapping));
        }
    }
    return InputFile(std::move(state));
}

bool InputFile::mapped() const {
    return state_->mapping.has_value();
}

std::span<const std::uint8_t> InputFile::bytes() const {
    return mapped() ? state_->mapping->bytes() : std::span<const std::uint8_t>();
}

std::istream& InputFile::stream() {
    return state_->stream;
}

std::span<const std::uint8_t> InputFile::seen() const {
    // A mapped file offers all of its bytes; a stream offers at most the first 64 KiB delivered.
    return mapped() ? bytes() : state_->buffer.seen();
}

// Call after reading is done: only then does it reflect truncation or a read error that happened
// during the read.
Result<void> InputFile::intact() const {
    if (mapped() && state_->mapping->shrank()) {
        return io_failure("cannot read: the file shrank while it was read", EIO);
    }
    if (!mapped() && state_->buffer.error() != 0) {
        return io_failure("cannot read", state_->buffer.error());
    }
    return {};
}

// Reserves up to the limit, or less for a smaller regular file. Reads go in 64 KiB steps until the
// limit or the end of input. With a limit of 100 and a 30-byte file, the vector grows to 100, 30
// bytes arrive, it shrinks to 30, and the next read returns 0 and stops the loop. Any read error
// fails the whole call.
Result<std::vector<std::uint8_t>> read_input_prefix(const std::string& path, std::uint64_t limit) {
    const auto fd = open_for_reading(path);
    if (!fd) {
        return std::unexpected(fd.error());
    }
    std::vector<std::uint8_t> bytes;
    struct stat info {};
    if (::fstat(fd->get(), &info) == 0 && S_ISREG(info.st_mode)) {
        bytes.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(info.st_size))));
    }
    while (bytes.size() < limit) {
        const std::size_t received = bytes.size();
        bytes.resize(received +
                     static_cast<std::size_t>(std::min<std::uint64_t>(chunk_bytes, limit - received)));
        const ssize_t count = read_some(fd->get(), bytes.data() + received, bytes.size() - received);
        if (count < 0) {
            return io_failure("cannot read", errno);
        }
        bytes.resize(received + static_cast<std::size_t>(count));
        if (count == 0) {
            break;
        }
    }
    return bytes;
}

Result<void> with_output(const std::string& path, const OutputWriter& write) {
    if (path == standard_stream) {
        return write_to(STDOUT_FILENO, write);
    }
    const auto target = output_target(path);
    struct stat info {};
    // The target, not the link, is examined. Existing non-regular files such as devices or FIFOs
    // are opened and written in place, since renaming over them would replace them.
    const bool exists = ::stat(target.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        Descriptor fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
        if (!fd) {
            return io_failure("cannot open", errno);
        }
        auto written = write_to(fd.get(), write);
        // The descriptor is closed only after a successful write, so that a failed close is
        // reported too.
        if (written && !fd.close()) {
            return io_failure("cannot write", errno);
        }
        return written;
    }
    // An existing file keeps its permission bits; a new file gets 0666 minus the umask.
    auto temporary = TemporaryOutput::create(target, exists ? info.st_mode & 07777 : new_file_mode());
    if (!temporary) {
        return std::unexpected(temporary.error());
    }
    // On failure the temporary file is removed by its destructor, and the target stays as it was.
    if (auto written = write_to(temporary->fd(), write); !written) {
        return written;
    }
    return temporary->commit(target);
}

Result<void> write_output(const std::string& path, std::span<const std::uint8_t> bytes) {
    return with_output(path, [bytes](std::ostream& out) -> Result<void> {
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return {};
    });
}

Result<void> write_output(const std::string& path, std::string_view text) {
    return write_output(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

} // namespace tarn_package::tool
