// Measures every operation of the library and of the tool beside its baseline, in the same
// process and on the same bytes, and prints one line per goal: the ratio, the bound, whether it
// is met, and the absolute figures. The same lines go to a JSON file. Exits 0 whether goals are
// met or missed, and 1 when a benchmark cannot run.
//
//   tarn_package_goals --work DIR --tool PATH [--runs N] [--quick] [--only TEXT] [--keep]
//                      (--only: just the goals whose operation contains TEXT, e.g. "ofstream";
//                      --keep: leave the generated packages in DIR)
//   tarn_package_goals --instructions OPERATION   (one operation on the small workloads, for
//                                                  bench/callgrind)

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <spanstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <tarn_package/package_view.hpp>
#include <tarn_package/tarn_package.hpp>

#include "baselines.hpp"
#include "measure.hpp"
#include "workloads.hpp"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

namespace tarn_package::bench {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr double mebibyte = 1024.0 * 1024.0;

// 60,000 host pages, whose page map has 62,233 buckets: indices that are multiples of it all
// land in one bucket under an unkeyed hash of the number.
constexpr std::uint32_t colliding_page_count = 60'000;
constexpr std::uint32_t colliding_page_stride = 62'233;

struct Options {
    fs::path work = "build/release/bench/work";
    fs::path tool = "build/release/tools/tarn-package/tarn-package";
    int runs = 7;
    bool quick = false;
    std::string only;  // when set, only the measurements whose first line names this text
    bool keep = false; // keep the work folder's packages and outputs for a closer look
    std::string instructions;
    Launcher* launcher = nullptr; // starts the tool's runs; set while the goals run
};

// Unwraps a library result; a failure means the benchmark cannot run.
template <class T>
T take(Result<T> result, const char* what) {
    if (!result) {
        throw std::runtime_error(std::string(what) + ": " + result.error().what());
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

Bytes written(const auto& record) {
    Bytes bytes;
    take(record.write(bytes), "write");
    return bytes;
}

void save(const fs::path& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// A data-heavy package: its records, its message and the message saved as a file.
struct DataPackage {
    std::size_t mebibytes = 0;
    Application app;
    Bytes message;
    fs::path file;
};

// Everything the goals measure, built once.
struct Workloads {
    std::vector<DataPackage> data;
    Application records;
    Bytes records_message;
    Bytes run_output;
    ProfileReport report;
    Bytes report_message;
    fs::path report_file;
    Application sequential_pages;
    Application colliding_pages;

    [[nodiscard]] const DataPackage& largest() const { return data.back(); }
    // The JSON dump runs on the middle size: seven dumps of the largest take minutes on their own.
    [[nodiscard]] const DataPackage& middle() const { return data.at(1); }
};

// The hand-written baselines must build exactly what the library builds, or their times mean
// nothing.
void check_baselines(const Application& app, const Bytes& message, const ProfileReport& report,
                     const Bytes& report_message) {
    Bytes raw;
    raw_report_write(report, raw);
    if (unchecked_application(message) != app || unchecked_report(report_message) != report ||
        raw != report_message) {
        throw std::runtime_error("a baseline does not build what the library builds");
    }
}

Workloads build_workloads(const Options& options) {
    Workloads w;
    for (const std::size_t mebibytes :
         options.quick ? std::vector<std::size_t>{1, 4, 16} : std::vector<std::size_t>{16, 64, 256}) {
        DataPackage package{mebibytes,
                            data_heavy(mebibytes),
                            {},
                            options.work / ("data-" + std::to_string(mebibytes) + ".package")};
        package.message = written(package.app);
        save(package.file, package.message);
        w.data.push_back(std::move(package));
    }
    w.records = record_heavy(options.quick ? small_records : full_records);
    w.records_message = written(w.records);
    w.run_output = profile_run(w.records);
    w.report = take(w.records.profile_report(w.run_output, 1'500'000'000), "profile_report");
    w.report_message = written(w.report);
    check_baselines(w.records, w.records_message, w.report, w.report_message);
    w.report_file = options.work / "record-heavy.report";
    save(w.report_file, w.report_message);
    w.sequential_pages = host_pages(colliding_page_count, 1);
    w.colliding_pages = host_pages(colliding_page_count, colliding_page_stride);
    return w;
}

// The outcome of one goal line.
struct Outcome {
    double ratio = 0;
    std::string figures;
    nlohmann::json details = nlohmann::json::object();
};

// One line of the summary.
struct Line {
    std::string operation;
    std::string baseline;
    double bound = 0;
};

// One measurement and the goal lines it decides, in the order of its outcomes.
struct Measurement {
    std::vector<Line> lines;
    std::function<std::vector<Outcome>(const Workloads&, const Options&)> measure;
};

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

std::string mebibytes_text(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / mebibyte);
    return text;
}

Outcome time_outcome(const Timing& timing) {
    return {timing.ratio,
            seconds_text(timing.operation) + " vs " + seconds_text(timing.baseline) + " processor, " +
                seconds_text(timing.operation_wall) + " vs " + seconds_text(timing.baseline_wall) + " wall",
            {{"operation_seconds", timing.operation},
             {"baseline_seconds", timing.baseline},
             {"operation_wall_seconds", timing.operation_wall},
             {"baseline_wall_seconds", timing.baseline_wall},
             {"operation_peak_bytes", timing.operation_peak},
             {"baseline_peak_bytes", timing.baseline_peak},
             {"operation_page_faults", timing.operation_faults},
             {"baseline_page_faults", timing.baseline_faults}}};
}

// Peak memory against what the goal allows: the ratio is peak / allowance.
Outcome memory_outcome(double peak, double allowance) {
    return {peak / allowance,
            "peak " + mebibytes_text(peak) + ", allowed " + mebibytes_text(allowance),
            {{"peak_bytes", peak}, {"allowed_bytes", allowance}}};
}

// --- the operations and their baselines ---

Kept fresh_copy(std::span<const std::uint8_t> bytes) {
    auto copy = std::make_unique_for_overwrite<std::uint8_t[]>(bytes.size());
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    return keep(std::shared_ptr<std::uint8_t[]>(std::move(copy)));
}

Kept read_span(std::span<const std::uint8_t> bytes) {
    return keep(take(Application::read(bytes), "read"));
}

// The same message one byte past an 8-byte boundary.
Bytes unaligned_copy(const Bytes& message) {
    Bytes shifted(message.size() + 1);
    std::memcpy(shifted.data() + 1, message.data(), message.size());
    return shifted;
}

// A read-only private mapping of a whole file, unmapped when it goes.
class MappedFile {
  public:
    explicit MappedFile(const fs::path& path) : size_(fs::file_size(path)) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        void* at = fd < 0 ? MAP_FAILED : ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (fd >= 0) {
            ::close(fd);
        }
        if (at == MAP_FAILED) {
            throw std::runtime_error("cannot map " + path.string());
        }
        data_ = static_cast<const std::uint8_t*>(at);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile() { ::munmap(const_cast<std::uint8_t*>(data_), size_); }

    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

  private:
    std::size_t size_ = 0;
    const std::uint8_t* data_ = nullptr;
};

Kept read_mapped(const fs::path& path) {
    const MappedFile file(path);
    return read_span(file.bytes());
}

// Writes `bytes` into a new file at `path` with one call, as the baseline of every writer.
void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// The images of every tile, each freed before the next is built, as a loader that places them.
Kept every_image(const Application& app) {
    std::size_t total = 0;
    for (const TileImage& tile : app.tiles) {
        total += take(app.tile_image(tile.physical_tile), "tile_image").size();
    }
    return keep(total);
}

// The same bytes laid out by hand: one uninitialised buffer per tile and one copy per segment.
// The data-heavy segments are contiguous and fully initialised, so nothing is left to zero.
Kept every_image_copy(const Application& app) {
    std::size_t total = 0;
    for (const TileImage& tile : app.tiles) {
        const std::uint32_t base = tile.segments.front().address;
        const Segment& last = tile.segments.back();
        const std::size_t size = last.address + last.memory_size - base;
        auto image = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        for (const Segment& segment : tile.segments) {
            std::memcpy(image.get() + (segment.address - base), segment.data.data(), segment.data.size());
        }
        escape(image.get());
        total += size;
    }
    return keep(total);
}

// --- the measurements ---

std::string size_name(const DataPackage& package) {
    return std::to_string(package.mebibytes) + " MiB";
}

// Time per MiB at every size, against their median: the largest deviation either way.
// The spread of `values` around their median: the largest of value / median and median / value.
double spread(const std::vector<double>& values) {
    const double typical = median(values);
    double result = 0;
    for (const double value : values) {
        result = std::max({result, value / typical, typical / value});
    }
    return result;
}

// Time per MiB across the sizes. The baseline's own time per MiB is shown beside it: on these
// machines a fresh page costs more once an operation needs more pages than the kernel keeps
// ready, which moves the copy as much as the operation.
Outcome scaling_outcome(const std::vector<Timing>& timings, const Workloads& w) {
    std::vector<double> per_mebibyte;
    std::vector<double> baseline_per_mebibyte;
    Outcome outcome;
    for (std::size_t i = 0; i < timings.size(); ++i) {
        const auto mebibytes = static_cast<double>(w.data[i].mebibytes);
        per_mebibyte.push_back(timings[i].operation / mebibytes);
        baseline_per_mebibyte.push_back(timings[i].baseline / mebibytes);
        char text[80];
        std::snprintf(text, sizeof text, "%s%s %.2f ms (copy %.2f ms)", i ? ", " : "",
                      size_name(w.data[i]).c_str(), per_mebibyte.back() * 1000,
                      baseline_per_mebibyte.back() * 1000);
        outcome.figures += text;
        outcome.details[size_name(w.data[i])] = {{"seconds", timings[i].operation},
                                                 {"seconds_per_mib", per_mebibyte.back()},
                                                 {"baseline_seconds_per_mib", baseline_per_mebibyte.back()}};
    }
    outcome.ratio = spread(per_mebibyte);
    outcome.details["baseline_spread"] = spread(baseline_per_mebibyte);
    char text[48];
    std::snprintf(text, sizeof text, "; the copy's own spread %.2f", spread(baseline_per_mebibyte));
    outcome.figures = "ms per MiB: " + outcome.figures + text;
    return outcome;
}

// An operation on every data-heavy size in fresh memory: the largest size's ratio, then scaling.
std::vector<Outcome> across_sizes(const Workloads& w, const Options& options,
                                  const std::function<Operation(const DataPackage&)>& operation) {
    std::vector<Timing> timings;
    for (const DataPackage& package : w.data) {
        timings.push_back(compare(Memory::Fresh, options.runs, operation(package),
                                  [&] { return fresh_copy(package.message); }));
    }
    return {time_outcome(timings.back()), scaling_outcome(timings, w)};
}

std::vector<Outcome> read_sizes(const Workloads& w, const Options& options) {
    return across_sizes(w, options, [](const DataPackage& package) -> Operation {
        return [&] { return read_span(package.message); };
    });
}

std::vector<Outcome> write_vector_sizes(const Workloads& w, const Options& options) {
    return across_sizes(w, options, [](const DataPackage& package) -> Operation {
        return [&] { return keep(written(package.app)); };
    });
}

std::vector<Outcome> read_aligned_warm(const Workloads& w, const Options& options) {
    const Bytes& message = w.largest().message;
    return {time_outcome(compare(
        Memory::Warm, options.runs, [&] { return read_span(message); },
        [&] { return fresh_copy(message); }))};
}

std::vector<Outcome> read_unaligned(const Workloads& w, const Options& options) {
    const Bytes shifted = unaligned_copy(w.largest().message);
    const std::span<const std::uint8_t> message(shifted.data() + 1, shifted.size() - 1);
    return {time_outcome(compare(
        Memory::Fresh, options.runs, [&] { return read_span(message); },
        [&] { return fresh_copy(message); }))};
}

std::vector<Outcome> read_istream(const Workloads& w, const Options& options) {
    const Bytes& message = w.largest().message;
    const auto read = [&] {
        std::ispanstream input(
            std::span<const char>(reinterpret_cast<const char*>(message.data()), message.size()));
        return keep(take(Application::read(input), "read"));
    };
    return {time_outcome(compare(Memory::Fresh, options.runs, read, [&] { return fresh_copy(message); }))};
}

std::vector<Outcome> read_ifstream(const Workloads& w, const Options& options) {
    const DataPackage& package = w.largest();
    const auto read = [&] {
        std::ifstream input(package.file, std::ios::binary);
        return keep(take(Application::read(input), "read"));
    };
    return {time_outcome(
        compare(Memory::Fresh, options.runs, read, [&] { return fresh_copy(package.message); }))};
}

// Writing into a file stream, against the same bytes written from memory to the same kind of
// stream; then the peak growth of memory against the message plus 10 % of records and message.
std::vector<Outcome> write_ofstream(const Workloads& w, const Options& options) {
    const DataPackage& package = w.largest();
    const fs::path target = options.work / "written.package";
    // Both sides write a new file, removed when the run's result is dropped (untimed): replacing
    // a file that was just written costs as much again, at random, as the system drops its pages.
    const auto removed_later = [&] { return Kept(nullptr, [&target](void*) { fs::remove(target); }); };
    const auto write = [&] {
        std::ofstream output(target, std::ios::binary | std::ios::trunc);
        take(package.app.write(output), "write");
        return removed_later();
    };
    const Timing timing = compare(Memory::Fresh, options.runs, write, [&] {
        write_file(target, package.message);
        return removed_later();
    });
    const double records = static_cast<double>(record_bytes(package.app));
    const double message = static_cast<double>(package.message.size());
    return {time_outcome(timing),
            memory_outcome(records + static_cast<double>(timing.operation_peak), (records + message) * 1.1)};
}

std::vector<Outcome> tile_images(const Workloads& w, const Options& options) {
    const Application& app = w.largest().app;
    return {time_outcome(compare(
        Memory::Fresh, options.runs, [&] { return every_image(app); },
        [&] { return every_image_copy(app); }))};
}

std::vector<Outcome> record_read(const Workloads& w, const Options& options) {
    return {time_outcome(compare(
        Memory::Fresh, options.runs, [&] { return read_span(w.records_message); },
        [&] { return keep(unchecked_application(w.records_message)); }))};
}

std::vector<Outcome> record_validate(const Workloads& w, const Options& options) {
    const auto validate = [&] {
        take(w.records.validate(), "validate");
        return Kept();
    };
    return {time_outcome(
        compare(Memory::Fresh, options.runs, validate, [&] { return read_span(w.records_message); }))};
}

std::vector<Outcome> profile_decoding(const Workloads& w, const Options& options) {
    const auto decode = [&] {
        return keep(take(w.records.profile_report(w.run_output, 1'500'000'000), "profile"));
    };
    return {time_outcome(
        compare(Memory::Fresh, options.runs, decode, [&] { return keep(w.records.profile_tiles); }))};
}

std::vector<Outcome> report_read(const Workloads& w, const Options& options) {
    return {time_outcome(compare(
        Memory::Fresh, options.runs,
        [&] { return keep(take(ProfileReport::read(w.report_message), "report read")); },
        [&] { return keep(unchecked_report(w.report_message)); }))};
}

std::vector<Outcome> report_write(const Workloads& w, const Options& options) {
    return {time_outcome(compare(
        Memory::Fresh, options.runs, [&] { return keep(written(w.report)); },
        [&] {
            Bytes bytes;
            raw_report_write(w.report, bytes);
            return keep(std::move(bytes));
        }))};
}

// A tool command beside `baseline`: its time, then its peak memory against `allowance`. An
// argument "{output}" names a file in the work folder. With `fresh_output` the command's output
// is removed after each run, as the baseline's is.
std::vector<Outcome> tool_command(const Options& options, const std::vector<std::string>& args,
                                  const Operation& baseline, double allowance, bool fresh_output = false) {
    std::vector<std::string> argv{options.tool.string()};
    for (const std::string& arg : args) {
        argv.push_back(arg == "{output}" ? (options.work / "tool-file.out").string() : arg);
    }
    const fs::path output = options.work / "tool.out";
    std::size_t peak = 0;
    const auto run = [&] {
        peak = std::max(peak, options.launcher->run(argv, output).peak);
        if (fresh_output) {
            options.launcher->remove(output);
        }
        return Kept();
    };
    return {time_outcome(compare(Memory::Fresh, options.runs, run, baseline, false)),
            memory_outcome(static_cast<double>(peak), allowance)};
}

// validate, inspect and image of the largest package against reading it from a mapped file.
std::vector<Outcome> tool_reader(const Workloads& w, const Options& options, std::vector<std::string> args) {
    const DataPackage& package = w.largest();
    args.insert(args.begin() + 1, package.file.string());
    const double allowance =
        static_cast<double>(fs::file_size(package.file) + record_bytes(package.app)) * 1.1;
    return tool_command(
        options, args, [&] { return read_mapped(package.file); }, allowance);
}

// A tool command that writes a document, against writing as many bytes to the same file. Both
// write into a new file: replacing one that was just written costs anywhere from a tenth to eight
// times the writing itself, as the system happens to drop its cached pages, so each output is
// removed after its run by the launcher, whose time counts for neither.
std::vector<Outcome> tool_writer(const Options& options, std::vector<std::string> args, std::size_t records) {
    const fs::path output = options.work / "tool.out";
    std::vector<std::string> argv{options.tool.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    options.launcher->run(argv, output);
    const Bytes filler(fs::file_size(output), '{');
    options.launcher->remove(output);
    const double allowance = static_cast<double>(records) + 64 * mebibyte;
    std::vector<Outcome> outcomes = tool_command(
        options, args,
        [&] {
            write_file(output, filler);
            options.launcher->remove(output);
            return Kept();
        },
        allowance, true);
    outcomes.front().details["output_bytes"] = filler.size();
    return outcomes;
}

// `pack` of a JSON text beside Python's json.load of the same text, from the same file. With
// `refused`, the text is not a package's, and `pack` must refuse it after parsing it whole.
std::vector<Outcome> pack_json(const Options& options, const fs::path& text, bool refused) {
    const std::string tool = options.tool.string();
    const std::string package = (options.work / "packed.package").string();
    const std::vector<std::string> pack =
        refused ? std::vector<std::string>{"/bin/sh",
                                           "-c",
                                           "\"$0\" pack \"$1\" -o \"$2\" 2>/dev/null; test $? -eq 1",
                                           tool,
                                           text.string(),
                                           package}
                : std::vector<std::string>{tool, "pack", text.string(), "-o", package};
    const std::vector<std::string> load{
        TARN_PACKAGE_PYTHON, "-c", "import json, sys; json.load(open(sys.argv[1], 'rb'))", text.string()};
    const fs::path output = options.work / "tool.out";
    std::size_t peak = 0;
    const auto run = [&](const std::vector<std::string>& argv) {
        return [&options, &output, &package, &peak, argv] {
            peak = std::max(peak, options.launcher->run(argv, output).peak);
            options.launcher->remove(package);
            return Kept();
        };
    };
    Outcome outcome = time_outcome(compare(Memory::Fresh, options.runs, run(pack), run(load), false));
    outcome.details["text_bytes"] = fs::file_size(text);
    return {outcome};
}

// The JSON of a package with 400,000 debug symbols, as `dump` writes it.
std::vector<Outcome> pack_symbols(const Workloads&, const Options& options) {
    Application app = data_heavy(1);
    for (std::uint32_t i = 0; i < 400'000; ++i) {
        app.debug_symbols.push_back(DebugSymbol{.name = "symbol_" + std::to_string(i), .address = 4 * i});
    }
    const fs::path package = options.work / "symbols.package";
    const fs::path text = options.work / "symbols.json";
    save(package, written(app));
    options.launcher->run({options.tool.string(), "dump", package.string(), "-o", text.string()},
                          (options.work / "tool.out").string());
    return pack_json(options, text, false);
}

// 1 MiB of empty objects in one array: what made the earlier parser quadratic.
std::vector<Outcome> pack_empty_objects(const Workloads&, const Options& options) {
    std::string empties = "[";
    while (empties.size() < (std::size_t{1} << 20)) {
        empties += "{},";
    }
    empties.back() = ']';
    const fs::path text = options.work / "empty-objects.json";
    save(text, Bytes(empties.begin(), empties.end()));
    return pack_json(options, text, true);
}

// --- the package view ---

// The tile whose image the one-tile goals lay out.
constexpr std::uint32_t view_tile = 7;

// A view of a freshly mapped file; the mapping lives as long as the view.
struct MappedView {
    std::shared_ptr<MappedFile> file;
    PackageView view;
};

MappedView open_mapped(const fs::path& path) {
    auto file = std::make_shared<MappedFile>(path);
    return {file, take(PackageView::open(file->bytes()), "PackageView::open")};
}

Outcome faults_outcome(const Timing& timing) {
    return {timing.operation_faults / timing.baseline_faults,
            std::to_string(static_cast<long>(timing.operation_faults)) + " vs " +
                std::to_string(static_cast<long>(timing.baseline_faults)) + " page faults",
            {{"operation_page_faults", timing.operation_faults},
             {"baseline_page_faults", timing.baseline_faults}}};
}

std::vector<Outcome> view_open(const Workloads& w, const Options& options) {
    const fs::path& file = w.largest().file;
    const Timing timing = compare(
        Memory::Fresh, options.runs, [&] { return keep(open_mapped(file)); },
        [&] {
            const MappedFile mapped(file);
            return keep(in_place_walk(mapped.bytes()));
        });
    return {time_outcome(timing), faults_outcome(timing)};
}

std::vector<Outcome> view_open_records(const Workloads& w, const Options& options) {
    return {time_outcome(compare(
        Memory::Fresh, options.runs,
        [&] { return keep(take(PackageView::open(w.records_message), "PackageView::open")); },
        [&] { return read_span(w.records_message); }))};
}

std::vector<Outcome> view_one_tile(const Workloads& w, const Options& options) {
    const fs::path& file = w.largest().file;
    const std::size_t size = take(open_mapped(file).view.tile_image_size(view_tile), "tile_image_size");
    return {time_outcome(compare(
        Memory::Fresh, options.runs,
        [&] {
            const MappedView mapped = open_mapped(file);
            Bytes image(size);
            take(mapped.view.tile_image_into(view_tile, image), "tile_image_into");
            return keep(std::move(image));
        },
        [&] {
            const MappedFile mapped(file);
            Bytes image(size);
            walk_and_copy_tile(mapped.bytes(), view_tile, image);
            return keep(std::move(image));
        }))};
}

std::vector<Outcome> view_every_tile(const Workloads& w, const Options& options) {
    const fs::path& file = w.largest().file;
    const std::size_t size = take(open_mapped(file).view.tile_image_size(view_tile), "tile_image_size");
    return {time_outcome(compare(
        Memory::Fresh, options.runs,
        [&] {
            const MappedView mapped = open_mapped(file);
            Bytes staging(size);
            for (const TileView& tile : mapped.view.tiles()) {
                take(mapped.view.tile_image_into(tile.physical_tile, staging), "tile_image_into");
                escape(staging.data());
            }
            return keep(std::move(staging));
        },
        [&] {
            const MappedFile mapped(file);
            Bytes staging(size);
            static_cast<void>(copy_every_tile(mapped.bytes(), staging));
            return keep(std::move(staging));
        }))};
}

std::vector<Outcome> colliding_pages(const Workloads& w, const Options& options) {
    const auto validate = [](const Application& app) {
        take(app.validate(), "validate");
        return Kept();
    };
    return {time_outcome(compare(
        Memory::Fresh, options.runs, [&] { return validate(w.colliding_pages); },
        [&] { return validate(w.sequential_pages); }))};
}

// --- the table of goals ---

const std::vector<Measurement>& goal_table() {
    static const std::vector<Measurement> table = {
        {{{"Application::read, aligned span, {largest}, fresh", "fresh copy of the message", 1.1},
          {"scaling of Application::read, fresh", "time per MiB across sizes", 1.2}},
         read_sizes},
        {{{"Application::read, aligned span, {largest}, warm", "copy of the message", 1.3}},
         read_aligned_warm},
        {{{"Application::read, unaligned span, {largest}, fresh", "fresh copy of the message", 1.3}},
         read_unaligned},
        {{{"Application::read, std::istream, {largest}, fresh", "fresh copy of the message", 1.3}},
         read_istream},
        {{{"Application::read, std::ifstream, {largest}, fresh", "fresh copy of the message", 1.3}},
         read_ifstream},
        {{{"Application::write, empty vector, {largest}, fresh", "fresh copy of the message", 2.0},
          {"scaling of Application::write, fresh", "time per MiB across sizes", 1.2}},
         write_vector_sizes},
        {{{"Application::write, std::ofstream, {largest}, fresh", "the message written to a std::ofstream",
           1.3},
          {"Application::write, std::ofstream, peak memory", "records + message + 10 %", 1.0}},
         write_ofstream},
        {{{"Application::tile_image, every tile, {largest}, fresh", "fresh copy of the image bytes", 1.1}},
         tile_images},
        {{{"record-heavy Application::read, fresh (instructions: bench/callgrind)", "unchecked converter",
           1.25}},
         record_read},
        {{{"record-heavy Application::validate, fresh", "record-heavy Application::read", 0.1}},
         record_validate},
        {{{"Application::profile_report, profile run, fresh", "deep copy of every planned step", 1.1}},
         profile_decoding},
        {{{"ProfileReport::read, fresh (instructions: bench/callgrind)", "unchecked converter", 1.25}},
         report_read},
        {{{"ProfileReport::write, fresh (instructions: bench/callgrind)", "raw build of the message", 1.25}},
         report_write},
        {{{"PackageView::open, {largest}, mapped file", "in-place walk with the runtime's readers", 1.5},
          {"PackageView::open, {largest}, page faults", "in-place walk with the runtime's readers", 1.5}},
         view_open},
        {{{"record-heavy PackageView::open, fresh", "record-heavy Application::read", 1.0}},
         view_open_records},
        {{{"PackageView::tile_image_into, one tile of {largest}, mapped file",
           "the walk + one copy of the tile", 1.5}},
         view_one_tile},
        {{{"PackageView::tile_image_into, every tile of {largest}, mapped file",
           "one copy of every image byte from the mapping", 1.1}},
         view_every_tile},
        {{{"Application::validate, 60,000 host pages at multiples of 62,233", "the same with pages 0..59,999",
           3.0}},
         colliding_pages},
        {{{"tarn-package validate, {largest}", "Application::read from a mapped file", 1.3},
          {"tarn-package validate, peak memory", "file + records + 10 %", 1.0}},
         [](const Workloads& w, const Options& o) { return tool_reader(w, o, {"validate"}); }},
        {{{"tarn-package inspect, {largest}", "Application::read from a mapped file", 1.3},
          {"tarn-package inspect, peak memory", "file + records + 10 %", 1.0}},
         [](const Workloads& w, const Options& o) {
             return tool_reader(w, o, {"inspect", "-o", "{output}"});
         }},
        {{{"tarn-package image, {largest}", "Application::read from a mapped file", 1.3},
          {"tarn-package image, peak memory", "file + records + 10 %", 1.0}},
         [](const Workloads& w, const Options& o) {
             return tool_reader(w, o, {"image", "--tile", "0", "-o", "{output}"});
         }},
        {{{"tarn-package dump, {middle}", "writing the same number of bytes", 3.0},
          {"tarn-package dump, peak memory", "records + 64 MiB", 1.0}},
         [](const Workloads& w, const Options& o) {
             return tool_writer(o, {"dump", w.middle().file.string()}, record_bytes(w.middle().app));
         }},
        {{{"tarn-package pack, 400,000 debug symbols", "Python's json.load of the same text", 5.0}},
         pack_symbols},
        {{{"tarn-package pack, 1 MiB of [{},{},...], refused", "Python's json.load of the same text", 5.0}},
         pack_empty_objects},
        {{{"tarn-package report --format json", "writing the same number of bytes", 3.0},
          {"tarn-package report --format json, peak memory", "records + 64 MiB", 1.0}},
         [](const Workloads& w, const Options& o) {
             return tool_writer(o, {"report", w.report_file.string(), "--format", "json"},
                                record_bytes(w.report));
         }},
        {{{"tarn-package report --format chrome-trace", "writing the same number of bytes", 3.0},
          {"tarn-package report --format chrome-trace, peak memory", "records + 64 MiB", 1.0}},
         [](const Workloads& w, const Options& o) {
             return tool_writer(o, {"report", w.report_file.string(), "--format", "chrome-trace"},
                                record_bytes(w.report));
         }},
    };
    return table;
}

// --- the summary ---

struct Row {
    Line line;
    Outcome outcome;
};

// Fills in the sizes named "{largest}" and "{middle}" in the table.
std::string with_size(std::string text, const Workloads& w) {
    for (const auto& [name, package] : {std::pair{std::string_view("{largest}"), &w.largest()},
                                        std::pair{std::string_view("{middle}"), &w.middle()}}) {
        if (const auto at = text.find(name); at != std::string::npos) {
            text.replace(at, name.size(), size_name(*package));
        }
    }
    return text;
}

std::string summary_line(const Row& row) {
    char ratio[64];
    std::snprintf(ratio, sizeof ratio, ": ratio %.2f (goal <= %g) %s", row.outcome.ratio, row.line.bound,
                  row.outcome.ratio <= row.line.bound ? "met" : "missed");
    return row.line.operation + ratio + "; " + row.outcome.figures + " (baseline: " + row.line.baseline + ")";
}

nlohmann::json summary_json(const std::vector<Row>& rows, const Options& options) {
    nlohmann::json goals = nlohmann::json::array();
    for (const Row& row : rows) {
        goals.push_back({{"operation", row.line.operation},
                         {"baseline", row.line.baseline},
                         {"ratio", row.outcome.ratio},
                         {"goal", row.line.bound},
                         {"met", row.outcome.ratio <= row.line.bound},
                         {"figures", row.outcome.figures},
                         {"details", row.outcome.details}});
    }
    return {{"runs", options.runs},
            {"times", "processor seconds (user and system), medians; wall-clock medians in details"},
            {"ratio", "median over the back-to-back pairs of operation / baseline"},
            {"goals", goals}};
}

int run_goals(Options options) {
    // First, while this process is small: the tool's runs start from the launcher's copy of it.
    Launcher launcher;
    options.launcher = &launcher;
    fs::create_directories(options.work);
    std::fprintf(stderr, "bench: generating the workloads in %s\n", options.work.c_str());
    const Workloads w = build_workloads(options);
    std::vector<Row> rows;
    for (const Measurement& measurement : goal_table()) {
        if (measurement.lines.front().operation.find(options.only) == std::string::npos) {
            continue;
        }
        std::fprintf(stderr, "bench: %s\n", with_size(measurement.lines.front().operation, w).c_str());
        const std::vector<Outcome> outcomes = measurement.measure(w, options);
        for (std::size_t i = 0; i < measurement.lines.size(); ++i) {
            Line line = measurement.lines[i];
            line.operation = with_size(line.operation, w);
            rows.push_back({line, outcomes.at(i)});
            std::fprintf(stderr, "  %s\n", summary_line(rows.back()).c_str());
        }
    }
    std::printf("\nsummary: %d alternating runs; processor times are medians, ratios the median of each "
                "pair's operation / baseline\n",
                options.runs);
    for (const Row& row : rows) {
        std::printf("%s\n", summary_line(row).c_str());
    }
    const fs::path json_path = options.work.parent_path() / "summary.json";
    std::ofstream(json_path) << summary_json(rows, options).dump(2) << '\n';
    std::printf("written to %s\n", json_path.c_str());
    if (!options.keep) {
        fs::remove_all(options.work); // several hundred MiB of packages and outputs
    }
    return 0;
}

// --- one operation for an instruction counter ---

// Each operation on the small record-heavy workload, collected alone between two toggles.
int run_instructions(const std::string& name) {
    const Application app = record_heavy(small_records);
    const Bytes message = written(app);
    const Bytes run_output = profile_run(app);
    const ProfileReport report = take(app.profile_report(run_output, 1'500'000'000), "profile_report");
    const Bytes report_message = written(report);
    check_baselines(app, message, report, report_message);
    const std::map<std::string, Operation> operations = {
        {"application-read", [&] { return read_span(message); }},
        {"application-unchecked", [&] { return keep(unchecked_application(message)); }},
        {"profile-report",
         [&] { return keep(take(app.profile_report(run_output, 1'500'000'000), "profile_report")); }},
        {"profile-plans-copy", [&] { return keep(app.profile_tiles); }},
        {"report-read", [&] { return keep(take(ProfileReport::read(report_message), "report read")); }},
        {"report-unchecked", [&] { return keep(unchecked_report(report_message)); }},
        {"report-write", [&] { return keep(written(report)); }},
        {"report-raw-write",
         [&] {
             Bytes bytes;
             raw_report_write(report, bytes);
             return keep(std::move(bytes));
         }},
    };
    const auto found = operations.find(name);
    if (found == operations.end()) {
        std::fprintf(stderr, "bench: unknown operation %s\n", name.c_str());
        return 1;
    }
    found->second(); // once untimed, so that lazily built state is not counted
    CALLGRIND_TOGGLE_COLLECT;
    Kept result = found->second();
    CALLGRIND_TOGGLE_COLLECT;
    return 0;
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                throw std::runtime_error(arg + " needs a value");
            }
            return argv[++i];
        };
        if (arg == "--work") {
            options.work = value();
        } else if (arg == "--tool") {
            options.tool = value();
        } else if (arg == "--runs") {
            options.runs = std::stoi(value());
        } else if (arg == "--quick") {
            options.quick = true;
        } else if (arg == "--keep") {
            options.keep = true;
        } else if (arg == "--only") {
            options.only = value();
        } else if (arg == "--instructions") {
            options.instructions = value();
        } else {
            throw std::runtime_error("unknown argument " + arg);
        }
    }
    return options;
}

} // namespace
} // namespace tarn_package::bench

int main(int argc, char** argv) {
    using namespace tarn_package::bench;
    try {
        const Options options = parse(argc, argv);
        return options.instructions.empty() ? run_goals(options) : run_instructions(options.instructions);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench: %s\n", error.what());
        return 1;
    }
}
