#include "tool_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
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

std::unexpected<PackageError> io_failure(std::string what, std::error_code code) {
    return std::unexpected(PackageError(PackageError::Io{code, std::move(what)}));
}

std::unexpected<PackageError> io_failure(std::string what, int error_number) {
    return io_failure(std::move(what), std::error_code(error_number, std::generic_category()));
}

namespace {

constexpr std::size_t chunk_bytes = std::size_t{1} << 16;

// A file descriptor closed on destruction; standard input and output are borrowed, not owned.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1, bool owned = true) : fd_(fd), owned_(owned) {}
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
        count = ::read(fd, destination, std::min<std::size_t>(size, SSIZE_MAX));
    } while (count < 0 && errno == EINTR);
    return count;
}

// Mapped files can shrink under the reader when another process truncates them; touching a page
// past the new end raises SIGBUS. The handler puts a page of zeros where the file's page was, so
// the reader carries on over zeros and returns, and marks the mapping: its read is then void and
// reported as an error. Faults outside the guarded mappings keep their default action.
struct GuardedMapping {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> shrank{false};
};

constexpr std::size_t max_guarded_mappings = 4;
std::array<GuardedMapping, max_guarded_mappings> guarded_mappings;
std::uintptr_t page_bytes = 4096;

void on_bus_error(int, siginfo_t* info, void*) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (auto& mapping : guarded_mappings) {
        if (address >= mapping.begin.load() && address < mapping.end.load()) {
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
    static constexpr std::size_t no_slot = max_guarded_mappings;
    Mapping(const std::uint8_t* data, std::size_t size, std::size_t slot) : bytes_(data, size), slot_(slot) {}

    std::span<const std::uint8_t> bytes_;
    std::size_t slot_;
};

// The most bytes one stream may deliver; set once from the command line.
std::uint64_t streamed_input_limit = default_max_input;

// A stream buffer reading a descriptor with read(2). Large reads go straight into the reader's
// storage; the first bytes delivered are kept for diagnostics. It delivers at most
// `streamed_input_limit` bytes: past them it ends, and says whether the stream had more.
class DescriptorInput final : public std::streambuf {
  public:
    explicit DescriptorInput(int fd) : fd_(fd) {}

    [[nodiscard]] int error() const { return error_; }
    [[nodiscard]] bool exceeded() const { return exceeded_; }
    [[nodiscard]] std::span<const std::uint8_t> seen() const {
        return {reinterpret_cast<const std::uint8_t*>(seen_.data()), seen_bytes_};
    }

  protected:
    int_type underflow() override {
        const std::size_t count = fill(buffer_.data(), buffer_.size());
        if (count == 0) {
            return traits_type::eof();
        }
        setg(buffer_.data(), buffer_.data(), buffer_.data() + count);
        return traits_type::to_int_type(buffer_[0]);
    }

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
            gbump(static_cast<int>(count));
            done += count;
        }
        return static_cast<std::streamsize>(done);
    }

  private:
    std::size_t fill(char* destination, std::size_t size) {
        const std::uint64_t allowed = streamed_input_limit - std::min(delivered_, streamed_input_limit);
        if (allowed == 0) {
            // A stream that ends exactly at the limit is whole; one byte more and it is refused.
            char probe = 0;
            const ssize_t more = read_some(fd_, &probe, 1);
            if (more < 0) {
                error_ = errno;
            }
            exceeded_ = more > 0;
            return 0;
        }
        const ssize_t count = read_some(fd_, destination, std::min<std::uint64_t>(size, allowed));
        if (count < 0) {
            error_ = errno;
            return 0;
        }
        const auto received = static_cast<std::size_t>(count);
        delivered_ += received;
        const std::size_t kept = std::min(received, seen_.size() * 8 - seen_bytes_);
        std::memcpy(reinterpret_cast<char*>(seen_.data()) + seen_bytes_, destination, kept);
        seen_bytes_ += kept;
        return received;
    }

    int fd_;
    int error_ = 0;
    bool exceeded_ = false;
    std::uint64_t delivered_ = 0;
    std::array<char, chunk_bytes> buffer_{};
    std::array<std::uint64_t, chunk_bytes / 8> seen_{};
    std::size_t seen_bytes_ = 0;
};

// The block whose zeros a sparse output leaves as a hole: the page size of the common file
// systems, below which none of them allocates less.
constexpr std::size_t hole_bytes = 4096;

bool all_zero(const char* bytes, std::size_t size) {
    std::uint64_t any = 0;
    for (std::size_t at = 0; at + 8 <= size; at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + at, 8);
        any |= word;
    }
    for (std::size_t at = size - size % 8; at < size; ++at) {
        any |= static_cast<unsigned char>(bytes[at]);
    }
    return any == 0;
}

// A stream buffer writing a descriptor with write(2); the first failure is kept and ends the
// output. A sparse output (a new file of the tool's own, written from its start) skips blocks
// of zeros with lseek, leaving holes; `finish` then gives the file its full size.
class DescriptorOutput final : public std::streambuf {
  public:
    enum class Holes { Write, Skip };

    explicit DescriptorOutput(int fd, Holes holes = Holes::Write) : fd_(fd), holes_(holes) {
        setp(buffer_.data(), buffer_.data() + buffer_.size());
    }

    [[nodiscard]] int error() const { return error_; }

    /// Extends the file over a hole at its end, which no write did.
    bool finish() {
        if (error_ == 0 && hole_pending_ && ::ftruncate(fd_, static_cast<off_t>(offset_)) != 0) {
            error_ = errno;
        }
        hole_pending_ = false;
        return error_ == 0;
    }

  protected:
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
    bool drain() {
        const auto pending = static_cast<std::size_t>(pptr() - pbase());
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return write_all(buffer_.data(), pending);
    }

    // Writes `source`; in a sparse output, each whole block of zeros becomes a hole and the
    // runs between holes are written with one call each.
    bool write_all(const char* source, std::size_t size) {
        if (holes_ == Holes::Write) {
            return write_run(source, size);
        }
        while (error_ == 0 && size != 0) {
            std::size_t run = 0;
            bool zeros = false;
            while (run < size) {
                const std::size_t block = std::min(size - run, hole_bytes - (offset_ + run) % hole_bytes);
                const bool hole = block == hole_bytes && all_zero(source + run, block);
                if (run != 0 && hole != zeros) {
                    break;
                }
                zeros = hole;
                run += block;
            }
            if (zeros) {
                hole_pending_ = true;
                offset_ += run;
            } else if (!seek_past_hole() || !write_run(source, run)) {
                return false;
            }
            source += run;
            size -= run;
        }
        return error_ == 0;
    }

    bool seek_past_hole() {
        if (hole_pending_ && ::lseek(fd_, static_cast<off_t>(offset_), SEEK_SET) < 0) {
            error_ = errno;
        }
        hole_pending_ = false;
        return error_ == 0;
    }

    bool write_run(const char* source, std::size_t size) {
        offset_ += size;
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
    Holes holes_;
    int error_ = 0;
    std::uint64_t offset_ = 0; // where the next byte goes in a sparse output
    bool hole_pending_ = false;
    std::array<char, chunk_bytes> buffer_{};
};

// Runs `write` on a stream into `fd` and flushes it; a failed write of the descriptor wins over
// the error `write` made of it.
Result<void> write_to(int fd, const OutputWriter& write,
                      DescriptorOutput::Holes holes = DescriptorOutput::Holes::Write) {
    DescriptorOutput buffer(fd, holes);
    std::ostream out(&buffer);
    auto written = write(out);
    out.flush();
    if (!buffer.finish()) {
        return io_failure("cannot write", buffer.error());
    }
    if (written && !out) {
        return io_failure("cannot write", EIO);
    }
    return written;
}

// The descriptor that /dev/stdout, /dev/stderr, /dev/fd/N or /proc/self/fd/N stands for. Opening
// such a name would open the file behind the descriptor anew (truncating it, losing the append
// mode, or failing for a pipe); writing the descriptor itself is what the caller means.
std::optional<int> named_descriptor(std::string_view path) {
    if (path == "/dev/stdout") {
        return STDOUT_FILENO;
    }
    if (path == "/dev/stderr") {
        return STDERR_FILENO;
    }
    for (const std::string_view folder : {"/dev/fd/", "/proc/self/fd/"}) {
        if (path.starts_with(folder)) {
            const std::string_view digits = path.substr(folder.size());
            int fd = -1;
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
            if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size()) {
                return fd;
            }
        }
    }
    return std::nullopt;
}

// Where an output named by the user goes: the final target of a symbolic link, which need not
// exist yet, so that the link stays a link; or the descriptor that a name on the way stands for.
struct OutputPlace {
    std::filesystem::path target;
    std::optional<int> descriptor;
};

OutputPlace output_place(const std::string& path) {
    constexpr int max_links = 40; // as many as the system follows when it opens a path
    OutputPlace place{.target = path, .descriptor = named_descriptor(path)};
    std::error_code error;
    for (int i = 0; i < max_links && !place.descriptor && std::filesystem::is_symlink(place.target, error);
         ++i) {
        const auto link = std::filesystem::read_symlink(place.target, error);
        if (error) {
            break;
        }
        place.target = link.is_absolute() ? link : place.target.parent_path() / link;
        place.descriptor = named_descriptor(place.target.native());
    }
    return place;
}

// The names of temporary outputs not yet renamed into place, for the handler of a terminating
// signal to remove. Fixed storage, since the handler may only call async-signal-safe functions.
struct PendingName {
    std::atomic<bool> claimed{false};
    std::atomic<bool> ready{false};
    std::array<char, PATH_MAX> path{};
};

constexpr std::size_t max_pending_names = 4;
std::array<PendingName, max_pending_names> pending_names;
constexpr std::array terminating_signals{SIGINT, SIGTERM, SIGHUP};

// A temporary folder of the tool's own, removed with the files in it on a terminating signal.
PendingName pending_folder;

// Removes the files directly in `folder` and then the folder, with system calls alone. Names are
// read again from the start until none is left, since removing entries moves the others.
void remove_folder_now(const char* folder) {
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    alignas(struct dirent64) std::array<char, 4096> entries{};
    for (bool removed = true; removed;) {
        removed = false;
        ::lseek(fd, 0, SEEK_SET);
        for (ssize_t size = 0; (size = ::getdents64(fd, entries.data(), entries.size())) > 0;) {
            for (ssize_t at = 0; at < size;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(entries.data() + at);
                const char* name = entry->d_name;
                const bool dots = name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
                removed = (!dots && ::unlinkat(fd, name, 0) == 0) || removed;
                at += entry->d_reclen;
            }
        }
    }
    ::close(fd);
    ::rmdir(folder);
}

void on_terminating_signal(int signal_number) {
    for (auto& pending : pending_names) {
        if (pending.ready.load()) {
            ::unlink(pending.path.data());
        }
    }
    if (pending_folder.ready.load()) {
        remove_folder_now(pending_folder.path.data());
    }
    // Ended by the same signal, so that the caller sees what ended it.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// A signal the tool was started with ignored (as nohup does) stays ignored.
void install_terminating_signal_handlers() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (const int signal_number : terminating_signals) {
            struct sigaction previous {};
            if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
                struct sigaction action {};
                action.sa_handler = on_terminating_signal;
                sigemptyset(&action.sa_mask);
                for (const int blocked : terminating_signals) {
                    sigaddset(&action.sa_mask, blocked);
                }
                ::sigaction(signal_number, &action, nullptr);
            }
        }
    });
}

// Marks `name` for removal on a terminating signal; the slot, or none when all are taken or the
// name is too long (the file is then still removed on every other way out).
std::optional<std::size_t> hold_pending(const std::string& name) {
    install_terminating_signal_handlers();
    if (name.size() >= PATH_MAX) {
        return std::nullopt;
    }
    for (std::size_t slot = 0; slot < pending_names.size(); ++slot) {
        bool free = false;
        if (pending_names[slot].claimed.compare_exchange_strong(free, true)) {
            std::memcpy(pending_names[slot].path.data(), name.c_str(), name.size() + 1);
            pending_names[slot].ready.store(true);
            return slot;
        }
    }
    return std::nullopt;
}

void release_pending(std::optional<std::size_t> slot) {
    if (slot) {
        pending_names[*slot].ready.store(false);
        pending_names[*slot].claimed.store(false);
    }
}

} // namespace

void remove_folder_on_signal(const std::string& folder) {
    install_terminating_signal_handlers();
    if (folder.size() < PATH_MAX && !pending_folder.ready.load()) {
        std::memcpy(pending_folder.path.data(), folder.c_str(), folder.size() + 1);
        pending_folder.ready.store(true);
    }
}

void forget_folder_on_signal() {
    pending_folder.ready.store(false);
}

namespace {

// A temporary file beside the output, removed unless it was renamed over the output.
class TemporaryOutput {
  public:
    static Result<TemporaryOutput> create(const std::filesystem::path& target, mode_t mode) {
        const auto folder = target.parent_path();
        std::string hidden = ".";
        hidden += target.filename().string();
        hidden += ".XXXXXX";
        std::string name = ((folder.empty() ? "." : folder) / hidden).string();
        // Signals wait until the name is held, so none leaves it behind unheld.
        sigset_t blocked{};
        sigset_t previous{};
        sigemptyset(&blocked);
        for (const int signal_number : terminating_signals) {
            sigaddset(&blocked, signal_number);
        }
        ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        const int error = errno;
        const auto slot = fd >= 0 ? hold_pending(name) : std::nullopt;
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (fd < 0) {
            return io_failure("cannot create", error);
        }
        TemporaryOutput temporary(Descriptor(fd), std::move(name), slot);
        if (::fchmod(fd, mode) != 0) {
            return io_failure("cannot create", errno);
        }
        return temporary;
    }

    TemporaryOutput(TemporaryOutput&& other) noexcept
        : fd_(std::move(other.fd_)), name_(std::exchange(other.name_, {})),
          slot_(std::exchange(other.slot_, std::nullopt)) {}
    TemporaryOutput& operator=(TemporaryOutput&&) = delete;
    ~TemporaryOutput() {
        if (!name_.empty()) {
            ::unlink(name_.c_str());
        }
        release_pending(slot_);
    }

    [[nodiscard]] int fd() const { return fd_.get(); }

    /// Puts the written file on disk and in the place of `target`.
    Result<void> commit(const std::filesystem::path& target) {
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
    TemporaryOutput(Descriptor fd, std::string name, std::optional<std::size_t> slot)
        : fd_(std::move(fd)), name_(std::move(name)), slot_(slot) {}

    Descriptor fd_;
    std::string name_;
    std::optional<std::size_t> slot_;
};

mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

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
    return mapped() ? bytes() : state_->buffer.seen();
}

Result<void> InputFile::intact() const {
    if (mapped() && state_->mapping->shrank()) {
        return io_failure("cannot read: the file shrank while it was read", EIO);
    }
    if (!mapped() && state_->buffer.error() != 0) {
        return io_failure("cannot read", state_->buffer.error());
    }
    if (!mapped() && state_->buffer.exceeded()) {
        return std::unexpected(PackageError::invalid("the stream holds more than --max-input allows (" +
                                                     std::to_string(streamed_input_limit) + " bytes)"));
    }
    return {};
}

bool InputFile::skip(std::uint64_t count) {
    if (mapped()) {
        return true;
    }
    constexpr std::uint64_t step = std::uint64_t{1} << 30; // ignore() counts in a signed size
    for (; count != 0; count -= std::min(count, step)) {
        const std::uint64_t part = std::min(count, step);
        state_->stream.ignore(static_cast<std::streamsize>(part));
        if (static_cast<std::uint64_t>(state_->stream.gcount()) != part) {
            return false;
        }
    }
    return true;
}

void limit_streamed_input(std::uint64_t bytes) {
    streamed_input_limit = bytes;
}

namespace {

// The file an output or input names, as the system opens it; nothing for a missing file.
std::optional<struct stat> file_status(const std::string& path, bool input, OutputName name) {
    struct stat info {};
    int status = -1;
    if (path == standard_stream) {
        status = ::fstat(input ? STDIN_FILENO : STDOUT_FILENO, &info);
    } else if (const auto fd = input ? std::nullopt : named_descriptor(path)) {
        status = ::fstat(*fd, &info);
    } else {
        status = name == OutputName::Generated && !input ? ::lstat(path.c_str(), &info)
                                                         : ::stat(path.c_str(), &info);
    }
    return status == 0 ? std::optional(info) : std::nullopt;
}

// Writes into a descriptor the tool was given, as it is: its offset, its append mode, its pipe.
Result<void> write_to_descriptor(int fd, const OutputWriter& write) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        return io_failure("cannot open", errno);
    }
    if ((flags & O_ACCMODE) == O_RDONLY) {
        return io_failure("cannot open", EBADF);
    }
    return write_to(fd, write);
}

// Writes a device or pipe named by the user in place.
Result<void> write_in_place(const std::filesystem::path& target, const OutputWriter& write) {
    Descriptor fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        return io_failure("cannot open", errno);
    }
    auto written = write_to(fd.get(), write);
    if (written && !fd.close()) {
        return io_failure("cannot write", errno);
    }
    return written;
}

} // namespace

Result<void> refuse_input_as_output(const std::vector<std::string>& inputs, const std::string& output,
                                    OutputName name) {
    const auto written = file_status(output, false, name);
    if (!written || !S_ISREG(written->st_mode)) {
        return {};
    }
    for (const auto& input : inputs) {
        const auto read = file_status(input, true, OutputName::Given);
        if (read && S_ISREG(read->st_mode) && read->st_dev == written->st_dev &&
            read->st_ino == written->st_ino) {
            return std::unexpected(
                PackageError::invalid("output is the same file as the input " +
                                      (input == standard_stream ? "standard input" : input)));
        }
    }
    return {};
}

Result<void> with_output(const std::string& path, const OutputWriter& write, OutputName name) {
    if (path == standard_stream) {
        return write_to(STDOUT_FILENO, write);
    }
    std::filesystem::path target = path;
    mode_t mode = new_file_mode();
    if (name == OutputName::Given) {
        const auto place = output_place(path);
        if (place.descriptor) {
            return write_to_descriptor(*place.descriptor, write);
        }
        target = place.target;
        struct stat info {};
        if (::stat(target.c_str(), &info) == 0) {
            if (!S_ISREG(info.st_mode)) {
                return write_in_place(target, write);
            }
            mode = info.st_mode & 07777;
        }
    }
    auto temporary = TemporaryOutput::create(target, mode);
    if (!temporary) {
        return std::unexpected(temporary.error());
    }
    if (auto written = write_to(temporary->fd(), write, DescriptorOutput::Holes::Skip); !written) {
        return written;
    }
    return temporary->commit(target);
}

Result<void> write_output(const std::string& path, std::span<const std::uint8_t> bytes, OutputName name) {
    return with_output(
        path,
        [bytes](std::ostream& out) -> Result<void> {
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            return {};
        },
        name);
}

Result<void> write_output(const std::string& path, std::string_view text, OutputName name) {
    return write_output(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                        name);
}

} // namespace tarn_package::tool
