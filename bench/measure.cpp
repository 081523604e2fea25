#include "measure.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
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

    static Usage now() {
        Usage usage{bench::now()};
        for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
            rusage r{};
            getrusage(who, &r);
            usage.processor += static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                               static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
            usage.faults += static_cast<double>(r.ru_minflt + r.ru_majflt);
        }
        return usage;
    }
};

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

ChildRun run_child(const std::vector<std::string>& argv, const std::string& output) {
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
        throw std::runtime_error("cannot start " + argv.front());
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(argv.front() + " " + argv.at(1) + " failed");
    }
    return {now() - start, static_cast<std::size_t>(usage.ru_maxrss) * 1024};
}

double median(std::vector<double> values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

} // namespace tarn_package::bench
