#include "measure.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace tarn_package::bench {
namespace {

// Allocations from this size on get their own mapping in fresh mode. Fixing the threshold also
// stops the allocator from raising it after the first large free, which would make later runs warm.
constexpr int fresh_mapping_threshold = 64 * 1024;
// The allocator's own default for the number of mappings.
constexpr int default_mapping_count = 65536;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A value of /proc/self/status in bytes ("VmRSS", "VmHWM").
std::size_t status_bytes(std::string_view key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
            return std::stoull(line.substr(key.size() + 1)) * 1024;
        }
    }
    return 0;
}

// Starts a new high-water mark of resident memory at the current size.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Where this process and its finished children stand: wall clock, processor time (user and
// system, which includes the kernel's page faults) and page faults.
struct Usage {
    double wall = 0;
    double processor = 0;
    double faults = 0;

    static Usage now();
};

// The processor time and page faults of the runs the launcher finished, which are its children
// and not this process's.
Usage launched;

Usage Usage::now() {
    Usage usage{bench::now(), launched.processor, launched.faults};
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage r{};
        getrusage(who, &r);
        usage.processor += static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
        usage.faults += static_cast<double>(r.ru_minflt + r.ru_majflt);
    }
    return usage;
}

struct Sample {
    Usage used;
    std::size_t peak = 0;
};

Sample timed(Memory memory, const Operation& run) {
    if (memory == Memory::Fresh) {
        malloc_trim(0);
    }
    const std::size_t before = status_bytes("VmRSS");
    reset_peak();
    const Usage start = Usage::now();
    Kept result = run();
    const Usage end = Usage::now();
    const std::size_t peak = status_bytes("VmHWM");
    result.reset();
    return {{end.wall - start.wall, end.processor - start.processor, end.faults - start.faults},
            peak > before ? peak - before : 0};
}

} // namespace

std::string_view to_string(Memory memory) noexcept {
    return memory == Memory::Fresh ? "fresh" : "warm";
}

void use_memory(Memory memory) {
    if (memory == Memory::Fresh) {
        mallopt(M_MMAP_MAX, default_mapping_count);
        mallopt(M_MMAP_THRESHOLD, fresh_mapping_threshold);
        mallopt(M_TRIM_THRESHOLD, fresh_mapping_threshold);
        mallopt(M_TOP_PAD, 0);
        malloc_trim(0);
    } else {
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, INT_MAX);
    }
}

Timing compare(Memory memory, int runs, const Operation& operation, const Operation& baseline, bool warm_up) {
    use_memory(memory);
    if (warm_up) {
        timed(memory, operation);
        timed(memory, baseline);
    }
    std::vector<Sample> operation_samples;
    std::vector<Sample> baseline_samples;
    for (int i = 0; i < runs; ++i) {
        const bool operation_first = i % 2 == 0;
        const Sample first = timed(memory, operation_first ? operation : baseline);
        const Sample second = timed(memory, operation_first ? baseline : operation);
        operation_samples.push_back(operation_first ? first : second);
        baseline_samples.push_back(operation_first ? second : first);
    }
    const auto median_of = [](const std::vector<Sample>& samples, double Usage::*field) {
        std::vector<double> values;
        for (const Sample& sample : samples) {
            values.push_back(sample.used.*field);
        }
        return median(values);
    };
    Timing timing;
    timing.operation = median_of(operation_samples, &Usage::processor);
    timing.baseline = median_of(baseline_samples, &Usage::processor);
    timing.operation_wall = median_of(operation_samples, &Usage::wall);
    timing.baseline_wall = median_of(baseline_samples, &Usage::wall);
    timing.operation_faults = median_of(operation_samples, &Usage::faults);
    timing.baseline_faults = median_of(baseline_samples, &Usage::faults);
    std::vector<double> ratios;
    for (int i = 0; i < runs; ++i) {
        const auto at = static_cast<std::size_t>(i);
        ratios.push_back(operation_samples[at].used.processor / baseline_samples[at].used.processor);
        timing.operation_peak = std::max(timing.operation_peak, operation_samples[at].peak);
        timing.baseline_peak = std::max(timing.baseline_peak, baseline_samples[at].peak);
    }
    timing.ratio = median(ratios);
    return timing;
}

namespace {

// What the launcher sends back for one run.
struct Reply {
    enum Status : std::uint32_t { Done, CannotStart, Failed } status = Done;
    ChildRun run;
};

double seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
}

bool send_all(int socket, const void* bytes, std::size_t size) {
    const auto* at = static_cast<const char*>(bytes);
    while (size != 0) {
        const ssize_t count = ::send(socket, at, size, MSG_NOSIGNAL);
        if (count < 0 && errno != EINTR) {
            return false;
        }
        if (count > 0) {
            at += count;
            size -= static_cast<std::size_t>(count);
        }
    }
    return true;
}

// False when the other end closed the socket or failed before `size` bytes arrived.
bool receive_all(int socket, void* bytes, std::size_t size) {
    auto* at = static_cast<char*>(bytes);
    while (size != 0) {
        const ssize_t count = ::recv(socket, at, size, 0);
        if (count == 0 || (count < 0 && errno != EINTR)) {
            return false;
        }
        if (count > 0) {
            at += count;
            size -= static_cast<std::size_t>(count);
        }
    }
    return true;
}

// A request is the number of words, then each word's length and bytes: the arguments, then the
// file for standard output.
bool send_words(int socket, const std::vector<std::string>& words) {
    const std::uint64_t count = words.size();
    bool sent = send_all(socket, &count, sizeof count);
    for (const std::string& word : words) {
        const std::uint64_t size = word.size();
        sent = sent && send_all(socket, &size, sizeof size) && send_all(socket, word.data(), word.size());
    }
    return sent;
}

bool receive_words(int socket, std::vector<std::string>& words) {
    std::uint64_t count = 0;
    if (!receive_all(socket, &count, sizeof count)) {
        return false;
    }
    words.assign(count, {});
    for (std::string& word : words) {
        std::uint64_t size = 0;
        if (!receive_all(socket, &size, sizeof size)) {
            return false;
        }
        word.resize(size);
        if (!receive_all(socket, word.data(), word.size())) {
            return false;
        }
    }
    return true;
}

// Spawns `argv` with standard output into `output` and waits for it.
Reply spawn_and_wait(const std::vector<std::string>& argv, const std::string& output) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    const double start = now();
    pid_t child = 0;
    const int spawned = posix_spawn(&child, args.front(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return {Reply::CannotStart, {}};
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return {Reply::Failed, {}};
    }
    return {Reply::Done,
            {now() - start, seconds(usage.ru_utime) + seconds(usage.ru_stime),
             static_cast<double>(usage.ru_minflt + usage.ru_majflt),
             static_cast<std::size_t>(usage.ru_maxrss) * 1024}};
}

// The launcher's loop until the benchmark closes its end: a run per request of a command and an
// output file, a removal per request of one file.
[[noreturn]] void serve(int socket) {
    std::vector<std::string> words;
    while (receive_words(socket, words) && !words.empty()) {
        const std::string output = words.back();
        words.pop_back();
        const Reply reply =
            words.empty()
                ? Reply{::unlink(output.c_str()) == 0 || errno == ENOENT ? Reply::Done : Reply::Failed, {}}
                : spawn_and_wait(words, output);
        if (!send_all(socket, &reply, sizeof reply)) {
            break;
        }
    }
    // The copy of the benchmark's state must not run its exit handlers or flush its buffers.
    ::_exit(0);
}

} // namespace

Launcher::Launcher() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        throw std::runtime_error("cannot create the launcher's socket");
    }
    std::fflush(nullptr); // or the launcher would hold a copy of what is buffered
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("cannot start the launcher");
    }
    if (pid == 0) {
        ::close(ends[0]);
        serve(ends[1]);
    }
    ::close(ends[1]);
    socket_ = ends[0];
    pid_ = pid;
}

Launcher::~Launcher() {
    ::close(socket_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

ChildRun Launcher::run(const std::vector<std::string>& argv, const std::string& output) {
    std::vector<std::string> words = argv;
    words.push_back(output);
    Reply reply;
    if (!send_words(socket_, words) || !receive_all(socket_, &reply, sizeof reply)) {
        throw std::runtime_error("the launcher stopped");
    }
    if (reply.status == Reply::CannotStart) {
        throw std::runtime_error("cannot start " + argv.front());
    }
    if (reply.status != Reply::Done) {
        throw std::runtime_error(argv.front() + " " + argv.at(1) + " failed");
    }
    launched.processor += reply.run.processor;
    launched.faults += reply.run.faults;
    return reply.run;
}

void Launcher::remove(const std::string& path) {
    Reply reply;
    if (!send_words(socket_, {path}) || !receive_all(socket_, &reply, sizeof reply)) {
        throw std::runtime_error("the launcher stopped");
    }
    if (reply.status != Reply::Done) {
        throw std::runtime_error("cannot remove " + path);
    }
}

double median(std::vector<double> values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

} // namespace tarn_package::bench
