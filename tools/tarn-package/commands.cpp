// The bodies of the commands that read, check, convert and profile one package or report.
#include "commands.hpp"

#include <tarn_package/package_views.hpp>
#include <tarn_package/report_views.hpp>
#include <tarn_package/tarn_package.hpp>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "elf_commands.hpp"
#include "event_log.hpp"
#include "printable_text.hpp"
#include "progress.hpp"
#include "run_output.hpp"
#include "sample_package.hpp"
#include "text_format.hpp"
#include "tool_io.hpp"

namespace tarn_package::tool {

namespace {

/// For -v: what a report holds, and the run bytes it was decoded from.
void log_report(std::string_view what, const ProfileReport& report, std::optional<std::size_t> run_bytes) {
    // The total is the sum of every tile's sample count, kept in 64 bits so that adding up the
    // sizes does not narrow.
    std::uint64_t samples = 0;
    for (const auto& tile : report.tiles) {
        samples += tile.samples.size();
    }
    const EventField tiles{"tiles", std::uint64_t{report.tiles.size()}};
    const EventField counted{"samples", samples};
    const EventField clock{"clock_hz", report.clock_hz};
    // run_output_bytes is added only when a length is known; callers pass nullopt for a streamed
    // run and for a report read from a file.
    if (run_bytes) {
        log_tool_event(EventLevel::Info, what,
                       {{"run_output_bytes", std::uint64_t{*run_bytes}}, tiles, counted, clock});
    } else {
        log_tool_event(EventLevel::Info, what, {tiles, counted, clock});
    }
}

} // namespace

int run_example(const std::string& output, bool profiled, const std::string& run_output) {
    // The run output is built from this same app, so it matches whichever variant was chosen.
    const Application app = profiled ? sample::profiled_sample_application() : sample::sample_application();
    // The package is stored first; if that fails, the function returns before any run output is
    // written.
    if (auto stored = with_output(output, [&](std::ostream& out) { return app.write(out); }); !stored) {
        return fail_output(output, stored.error());
    }
    if (!run_output.empty()) {
        if (auto stored = write_output(run_output, sample::sample_run_output(app)); !stored) {
            return fail_output(run_output, stored.error());
        }
    }
    return exit_success;
}

int run_validate(const std::vector<std::string>& files, bool quiet) {
    // Packages that pass are listed on standard output, refusals go to standard error.
    int status = exit_success;
    // A failing file does not stop the loop. status keeps the code of the last failure, so one bad
    // package still fails the command while every other file gets checked.
    auto printed = with_output(std::string(standard_stream), [&](std::ostream& out) -> Result<void> {
        for (const auto& file : files) {
            const auto app = read_package(file);
            if (!app) {
                // Flushing before fail keeps the "ok" lines printed so far ahead of the refusal
                // when both streams reach one terminal.
                out.flush();
                status = fail(file, app.error());
            } else if (!quiet) {
                out << detail::printable(file) << ": ok ("
                    << detail::counted(app->tiles.size(), "tile", "tiles") << ", compiler "
                    << detail::printable(app->compiler_version) << ")\n";
            }
        }
        // Refused packages are not errors of this output; only a failing write to standard output
        // makes `printed` an error.
        return {};
    });
    if (!printed) {
        return fail_output(std::string(standard_stream), printed.error());
    }
    return status;
}

int run_inspect(const std::string& file, bool json, const std::string& svg, const PackageViewOptions& view,
                const std::string& output) {
    // Both overwrite checks run before anything is read, so a destination that names the input is
    // refused before it is touched.
    if ((!svg.empty() && refuse_overwrite({file}, svg)) || refuse_overwrite({file}, output)) {
        return exit_refused;
    }
    const auto app = read_package(file);
    if (!app) {
        return fail(file, app.error());
    }
    // When tiles are selected, a selection that matches no tile of the package is refused instead
    // of producing an empty view. For example, selecting tile 5 in a package with tiles 0 and 1
    // fails.
    if (view.tiles && std::ranges::none_of(app->tiles, [&](const TileImage& tile) {
            return view.tiles->contains(tile.physical_tile);
        })) {
        return fail(
            file, PackageError::invalid("no tile of the package is in the selection " + view.tiles->text()));
    }
    // The SVG is drawn before the main output, so if drawing fails the main output is not written.
    if (!svg.empty()) {
        if (auto drawn = with_output(svg,
                                     [&](std::ostream& out) {
                                         write_memory_svg(out, *app, view);
                                         return Result<void>{};
                                     });
            !drawn) {
            return fail_output(svg, drawn.error());
        }
    }
    const auto stored = with_output(output, [&](std::ostream& out) {
        if (json) {
            // dump(2, ' ', false, replace) indents by two spaces, leaves non-ASCII characters
            // unescaped and replaces invalid UTF-8 instead of throwing, so text taken from a
            // package cannot make the dump fail.
            out << memory_json(memory_use(*app, view), view.top)
                       .dump(2, ' ', false, Json::error_handler_t::replace)
                << "\n";
        } else {
            write_inspect_text(out, *app, view);
        }
        return Result<void>{};
    });
    if (!stored) {
        return fail_output(output, stored.error());
    }
    return exit_success;
}

int run_dump(const std::string& file, JsonData data, const std::string& output) {
    if (refuse_overwrite({file}, output)) {
        return exit_refused;
    }
    const auto app = read_package(file);
    if (!app) {
        return fail(file, app.error());
    }
    if (auto stored =
            with_output(output, [&](std::ostream& out) { return write_application_json(out, *app, data); });
        !stored) {
        return fail_output(output, stored.error());
    }
    return exit_success;
}

int run_pack(const std::string& file, std::optional<JsonData> data, const std::string& output) {
    if (refuse_overwrite({file}, output)) {
        return exit_refused;
    }
    // A file is parsed in place; a stream is parsed as it arrives, so that one that is not JSON
    // fails at its first wrong character instead of being read to its end.
    Progress progress("pack");
    progress.phase("reading the JSON");
    auto input = InputFile::open(file);
    if (!input) {
        return fail(file, input.error());
    }
    // Bounds a text that never ends, such as endless whitespace on a pipe: the document of a
    // text this long would need several times as much memory, far beyond any real package.
    constexpr JsonLimits limits{.max_bytes = std::uint64_t{4} << 30};
    const auto bytes = input->bytes();
    // A mapped input is parsed as one view over its bytes; any other input is parsed from its
    // stream.
    const auto document =
        input->mapped()
            ? parse_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), limits)
            : parse_json(input->stream(), limits);
    // The input's integrity is checked before the parse result, so a failed read is reported as
    // such rather than as the malformed JSON it would look like.
    if (auto intact = input->intact(); !intact) {
        return fail(file, intact.error());
    }
    if (!document) {
        return fail(file, document.error());
    }
    progress.phase("building the package");
    // ELF files that the JSON names are resolved relative to the JSON file's folder, or to the
    // current folder for standard input.
    const auto app = application_from_json(*document, data, elf_reader_beside(file));
    if (!app) {
        return fail(file, app.error());
    }
    // Validation comes first, so that a refused package is blamed on its JSON and no output is made.
    progress.phase("validating the package");
    if (auto valid = app->validate(); !valid) {
        return fail(file, valid.error());
    }
    progress.phase("writing the package");
    if (auto stored = with_output(output, [&](std::ostream& out) { return app->write(out); }); !stored) {
        return fail_output(output, stored.error());
    }
    return exit_success;
}

int run_image(const std::string& file, std::uint32_t tile, const std::string& output) {
    if (refuse_overwrite({file}, output)) {
        return exit_refused;
    }
    const auto app = read_package(file);
    if (!app) {
        return fail(file, app.error());
    }
    const auto image = app->tile_image(tile);
    if (!image) {
        return fail(file, image.error());
    }
    if (auto stored = write_output(output, *image); !stored) {
        return fail_output(output, stored.error());
    }
    // The summary goes to standard error and so stays out of the image bytes, even when the image
    // is written to standard output.
    std::fprintf(stderr, "tile %u: load base %s, %zu bytes\n", tile,
                 detail::hex0x(load_base(*app, tile)).c_str(), image->size());
    return exit_success;
}

int run_profile(const std::string& package, const std::string& run_output, std::uint64_t clock_hz,
                const std::string& output) {
    // Both inputs are checked, so the report can overwrite neither the package nor the run output.
    if (refuse_overwrite({package, run_output}, output)) {
        return exit_refused;
    }
    auto app = read_package(package);
    if (!app) {
        return fail(package, app.error());
    }
    auto run = InputFile::open(run_output);
    if (!run) {
        return fail(run_output, run.error());
    }
    const auto report = profile_run_output(*app, *run, clock_hz);
    // As in run_pack, a failed read of the run output takes precedence over the decoding error it
    // would cause.
    if (auto intact = run->intact(); !intact) {
        return fail(run_output, intact.error());
    }
    if (!report) {
        // Only a too-short run output is blamed on the run file; every other decoding failure
        // names the package.
        const bool run_at_fault = report.error().reason == PackageError::Reason::RunOutputTooShort;
        return fail(run_at_fault ? run_output : package, report.error());
    }
    // A stream's bytes before the profile binding were dropped as they arrived: only a mapped
    // run output has a length to report.
    log_report("profile decoded", *report,
               run->mapped() ? std::optional<std::size_t>{run->bytes().size()} : std::nullopt);
    if (auto stored = with_output(output, [&](std::ostream& out) { return report->write(out); }); !stored) {
        return fail_output(output, stored.error());
    }
    return exit_success;
}

int run_report(const std::string& file, ReportFormat format, const ReportViewOptions& view,
               const std::string& output) {
    if (refuse_overwrite({file}, output)) {
        return exit_refused;
    }
    const auto report = read_report(file);
    if (!report) {
        return fail(file, report.error());
    }
    log_report("profile report read", *report, std::nullopt);
    // A fault of the report's content names the report; any other, the output.
    std::optional<PackageError> content_fault;
    // with_output reports a failure of the report's content and a failure of the output in the
    // same way. The lambda therefore records write_report's own error, and that record is checked
    // first so the fault names the right file.
    const auto stored = with_output(output, [&](std::ostream& out) -> Result<void> {
        auto written = write_report(out, *report, format, view);
        if (!written) {
            content_fault = written.error();
        }
        return written;
    });
    if (content_fault) {
        return fail(file, *content_fault);
    }
    if (!stored) {
        return fail_output(output, stored.error());
    }
    return exit_success;
}

} // namespace tarn_package::tool
