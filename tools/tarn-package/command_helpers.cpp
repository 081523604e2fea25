// What several commands share: diagnostics, reading messages from files and writing reports.
#include "command_helpers.hpp"

#include <tarn_package/json.hpp>
#include <tarn_package/tarn_package.hpp>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <sstream>
#include <variant>

#include "printable_text.hpp"
#include "tool_io.hpp"

namespace tarn_package::tool {
namespace {

// Reads the file as one message of `Record`'s kind: a mapped file in place, refused before it is
// decoded when it holds the other kind; a stream through the library's stream reader, with what
// it delivered looked at after. Either way the library explains a message of the other kind or
// framing.
template <MessageRecord Record>
Result<Record> read_message_file(const std::string& path) {
    auto input = InputFile::open(path);
    if (!input) {
        return std::unexpected(input.error());
    }
    auto record = input->mapped() ? read_diagnosed<Record>(input->bytes()) : Record::read(input->stream());
    if (auto intact = input->intact(); !intact) {
        return std::unexpected(intact.error());
    }
    return input->mapped() ? record : diagnose_read(std::move(record), input->seen());
}

} // namespace

std::string describe(const PackageError& error) {
    if (const auto* invalid = std::get_if<PackageError::Invalid>(&error.value);
        invalid != nullptr && error.reason == PackageError::Reason::WrongMessageKind) {
        return detail::printable(invalid->message);
    }
    return detail::printable(error.what());
}

int fail(std::string_view subject, const PackageError& error) {
    const std::string line = "tarn-package: " + detail::printable(subject) + ": " + describe(error) + "\n";
    std::fputs(line.c_str(), stderr);
    return exit_refused;
}

int fail_output(const std::string& output, const PackageError& error) {
    return fail(output == standard_stream ? "standard output" : output, error);
}

Result<Application> read_package(const std::string& path) {
    return read_message_file<Application>(path);
}

Result<ProfileReport> read_report(const std::string& path) {
    return read_message_file<ProfileReport>(path);
}

std::uint32_t load_base(const Application& app, std::uint32_t tile) {
    const auto& segments = std::ranges::find(app.tiles, tile, &TileImage::physical_tile)->segments;
    return std::ranges::min(segments, {}, &Segment::address).address;
}

namespace {

/// The tiles of `report` that `selection` holds, for the views that take the report whole.
ProfileReport selected_tiles(const ProfileReport& report, const TileSelection& selection) {
    ProfileReport selected{.clock_hz = report.clock_hz, .tiles = {}};
    std::ranges::copy_if(report.tiles, std::back_inserter(selected.tiles),
                         [&](const TileProfile& tile) { return selection.contains(tile.physical_tile); });
    return selected;
}

} // namespace

Result<void> write_report(std::ostream& out, const ProfileReport& report, ReportFormat format,
                          const ReportViewOptions& view) {
    switch (format) {
    case ReportFormat::Json:
        return view.tiles ? write_profile_report_json(out, selected_tiles(report, *view.tiles))
                          : write_profile_report_json(out, report);
    case ReportFormat::Table:
        write_report_table(out, report, view);
        return {};
    case ReportFormat::ChromeTrace:
        write_chrome_trace(out, report, view);
        return {};
    case ReportFormat::Svg:
        write_report_svg(out, report, view);
        return {};
    case ReportFormat::Csv:
        if (!view.by) {
            return std::unexpected(PackageError::invalid("csv needs a grouping"));
        }
        write_report_csv(out, report, *view.by, view);
        return {};
    }
    return std::unexpected(PackageError::invalid("unknown report format"));
}

Result<std::string> render_report(const ProfileReport& report, ReportFormat format) {
    std::ostringstream out;
    if (auto written = write_report(out, report, format); !written) {
        return std::unexpected(written.error());
    }
    return std::move(out).str();
}

} // namespace tarn_package::tool
