// Timing of an operation beside its baseline: memory modes, alternating runs, medians, peak
// memory, and runs of the command-line tool as a child process.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_package::bench {

/// How the allocator treats the memory of one run.
///
/// Fresh: every allocation of 64 KiB or more is its own mapping, returned to the system when it
/// is freed, and before each run the allocator hands every free page of its heap back
/// (`malloc_trim`), so each run faults in all the pages it writes, as a new process would.
/// Warm: nothing is mapped or returned; after an untimed first run every run reuses pages that
/// are already resident.
enum class Memory { Fresh, Warm };

[[nodiscard]] std::string_view to_string(Memory memory) noexcept;

/// Sets the allocator up for `memory`; stays in force until the next call.
void use_memory(Memory memory);

/// What a run returns and keeps alive until its time is taken, so that freeing the result is
/// not part of the time.
using Kept = std::shared_ptr<void>;

template <class T>
[[nodiscard]] Kept keep(T value) {
    return std::make_shared<T>(std::move(value));
}

/// One timed call. It throws std::runtime_error when the benchmark cannot run.
using Operation = std::function<Kept()>;

/// An operation beside its baseline. Times are processor time (user and system, children
/// included), which on a shared machine leaves out the waits for a free core; wall-clock medians
/// are kept beside them. `ratio` is the median of the ratios of the runs that ran back to back,
/// which follows a changing load better than the ratio of the two medians.
struct Timing {
    double operation = 0;
    double baseline = 0;
    double operation_wall = 0;
    double baseline_wall = 0;
    double ratio = 0;
    std::size_t operation_peak = 0;
    std::size_t baseline_peak = 0;
    double operation_faults = 0;
    double baseline_faults = 0;
};

/// Runs `operation` and `baseline` once each untimed (unless `warm_up` is false, for operations
/// that start a new process anyway), then `runs` times each, alternating which goes first, under
/// `memory`, and returns the medians.
[[nodiscard]] Timing compare(Memory memory, int runs, const Operation& operation, const Operation& baseline,
                             bool warm_up = true);

/// Keeps the compiler from dropping the writes to `bytes` as dead stores.
inline void escape(const void* bytes) {
    asm volatile("" : : "r"(bytes) : "memory");
}

/// What one run of a child process used, as its parent's `wait4` saw it.
struct ChildRun {
    double seconds = 0;   ///< wall clock
    double processor = 0; ///< user and system
    double faults = 0;    ///< minor and major page faults
    std::size_t peak = 0; ///< peak resident memory
};

/// A small process that starts the tool's runs and reports what each used.
///
/// A child's peak resident memory starts at the high-water mark of the address space it was
/// forked or spawned from (a spawned child execs on its parent's address space, and the kernel
/// keeps that space's mark as the child's), so a tool started by the benchmark, which holds about
/// 1 GiB of workloads, would report about that much whatever it used itself. Constructed first,
/// while the benchmark is still small, the launcher forks a copy of it that stays small and
/// starts every run. The processor time and page faults of the runs count in `compare` as those
/// of a direct child would.
class Launcher {
  public:
    Launcher();
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;
    ~Launcher();

    /// Runs `argv` with its standard output sent to `output` and its standard error to this
    /// process's; throws std::runtime_error unless it exits with status 0.
    ChildRun run(const std::vector<std::string>& argv, const std::string& output);

    /// Removes the file `path` (if there is one) in the launcher, so that the cost of dropping its
    /// cached pages counts for no measured run.
    void remove(const std::string& path);

  private:
    int socket_ = -1;
    int pid_ = -1;
};

/// The median of `values`, which must not be empty.
[[nodiscard]] double median(std::vector<double> values);

} // namespace tarn_package::bench
