// Internal header of the tool: a progress line for long work.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace tarn_package::tool {

/// Shows on standard error what a command is doing, as one line rewritten in place, once the
/// command has taken more than about a second; only when standard error is a terminal and
/// progress is not turned off (`-q`). The line is cleared when the object goes. Quick commands
/// and those whose standard error is a file or pipe print nothing.
class Progress {
  public:
    /// Turns every progress line of the process off (with `false`) or on.
    static void enable(bool enabled) noexcept;

    explicit Progress(std::string command);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    /// What is being done now: "parsing the JSON", "writing the package".
    void phase(std::string what);
    /// How far the phase is: `done` of `total` `unit` ("512 of 1024 tiles").
    void count(std::size_t done, std::size_t total, const char* unit);

  private:
    void run();
    void draw();

    std::string command_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string phase_;
    std::size_t done_ = 0;
    std::size_t total_ = 0;
    const char* unit_ = nullptr;
    bool stopping_ = false;
    bool drawn_ = false;
    std::thread thread_;
};

} // namespace tarn_package::tool
