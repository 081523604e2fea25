/*
 * Draws a one-line status on standard error from a background thread. The constructor starts that
 * thread only when progress is enabled and standard error is a terminal. phase and count update
 * the shared fields under mutex_; the thread waits a first second and then redraws every 250 ms.
 * The destructor sets stopping_, wakes the thread, joins it, and clears the line if anything was
 * drawn.
 */
#include "progress.hpp"

#include <chrono>
#include <cstdio>
#include <unistd.h>

#include "printable_text.hpp"

namespace tarn_package::tool {
namespace {

std::atomic<bool> progress_enabled{true};

constexpr auto first_delay = std::chrono::seconds(1);
constexpr auto redraw_every = std::chrono::milliseconds(250);

} // namespace

void Progress::enable(bool enabled) noexcept {
    progress_enabled = enabled;
}

Progress::Progress(std::string command) : command_(std::move(command)) {
    if (progress_enabled && isatty(STDERR_FILENO) == 1) {
        thread_ = std::thread([this] { run(); });
    }
}

Progress::~Progress() {
    if (!thread_.joinable()) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    if (drawn_) {
        std::fputs("\r\033[K", stderr);
    }
}

void Progress::phase(std::string what) {
    const std::lock_guard lock(mutex_);
    phase_ = std::move(what);
    // A new phase shows no count until count is called for it. The unit pointer is kept, not
    // copied, so it must stay valid while the phase lasts.
    unit_ = nullptr;
}

void Progress::count(std::size_t done, std::size_t total, const char* unit) {
    const std::lock_guard lock(mutex_);
    done_ = done;
    total_ = total;
    unit_ = unit;
}

void Progress::run() {
    std::unique_lock lock(mutex_);
    // A stop within the first second returns before anything is drawn.
    if (wake_.wait_for(lock, first_delay, [this] { return stopping_; })) {
        return;
    }
    while (!stopping_) {
        draw();
        wake_.wait_for(lock, redraw_every, [this] { return stopping_; });
    }
}

// Called with the mutex held. The line is cut to a terminal's usual width so that it never wraps.
void Progress::draw() {
    std::string line = "tarn-package " + command_ + ": " + detail::printable(phase_);
    if (unit_ != nullptr) {
        line += " (" + std::to_string(done_) + " of " + std::to_string(total_) + " " + unit_ + ")";
    }
    line = line.substr(0, 79);
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

} // namespace tarn_package::tool
