// The bodies of the commands that read, check, convert and profile one package or report.
#include "commands.hpp"

#include <tarn_package/package_views.hpp>
#include <tarn_package/report_views.hpp>
#include <tarn_package/tarn_package.hpp>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>

#include "elf_commands.hpp"
#include "printable_text.hpp"
#include "sample_package.hpp"
#include "text_format.hpp"
#include "tool_io.hpp"

namespace tarn_package::tool {
namespace {

// The bytes of a run that a profile of `app` can use: the outputs back to back, as far as the
// package's outputs reach; anything after them is not read.
std::uint64_t run_output_extent(const Application& app) {
    std::uint64_t extent = 0;
    for (const auto& output : app.outputs) {
        const std::uint64_t size = binding_size(output);
        extent = size > std::numeric_limits<std::uint64_t>::max() - extent
                     ? std::numeric_limits<std::uint64_t>::max()
                     : extent + size;
    }
    return extent;
}

} // namespace

int run_example(const std::string& output, bool profiled, const std::string& run_output) {
    const Application app = profiled ? sample::profiled_sample_application() : sample::sample_application();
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

int run_validate(const std::vector<std::string>& files) {
    int status = exit_success;
    auto printed = with_output(std::string(standard_stream), [&](std::ostream& out) -> Result<void> {
        for (const auto& file : files) {
            const auto app = read_package(file);
            out << detail::printable(file) << ": ";
            if (app) {
                out << "ok (" << detail::counted(app->tiles.size(), "tile", "tiles") << ", compiler "
                    << detail::printable(app->compiler_version) << ")\n";
            } else {
                out << describe(app.error()) << "\n";
                status = exit_refused;
            }
            out.flush();
        }
        return {};
    });
    if (!printed) {
        return fail_output(std::string(standard_stream), printed.error());
    }
    return status;
}

int run_inspect(const std::string& file, bool json, const std::string& svg, const std::string& output) {
    const auto app = read_package(file);
    if (!app) {
        return fail(file, app.error());
    }
    const MemoryUse use = memory_use(*app);
    if (!svg.empty()) {
        if (auto drawn = with_output(svg,
                                     [&](std::ostream& out) {
                                         write_memory_svg(out, *app, use);
                                         return Result<void>{};
                                     });
            !drawn) {
            return fail_output(svg, drawn.error());
        }
    }
    std::string text;
    if (json) {
        text = memory_json(use).dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    } else {
        text = inspect_text(*app);
        append_memory_text(text, use);
    }
    if (auto stored = write_output(output, text); !stored) {
        return fail_output(output, stored.error());
    }
    return exit_success;
}

int run_dump(const std::string& file, JsonData data, const std::string& output) {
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

int run_pack(const std::string& file, JsonData data, const std::string& output) {
    // A file is parsed in place; a stream is parsed as it arrives, so that one that is not JSON
    // fails at its first wrong character instead of being read to its end.
    auto input = InputFile::open(file);
    if (!input) {
        return fail(file, input.error());
    }
    const auto bytes = input->bytes();
    const auto document =
        input->mapped()
            ? parse_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))
            : parse_json(input->stream());
    if (auto intact = input->intact(); !intact) {
        return fail(file, intact.error());
    }
    if (!document) {
        return fail(file, document.error());
    }
    const auto app = application_from_json(*document, data, elf_reader_beside(file));
    if (!app) {
        return fail(file, app.error());
    }
    // Validation comes first, so that a refused package is blamed on its JSON and no output is made.
    if (auto valid = app->validate(); !valid) {
        return fail(file, valid.error());
    }
    if (auto stored = with_output(output, [&](std::ostream& out) { return app->write(out); }); !stored) {
        return fail_output(output, stored.error());
    }
    return exit_success;
}

int run_image(const std::string& file, std::uint32_t tile, const std::string& output) {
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
    std::fprintf(stderr, "tile %u: load base %s, %zu bytes\n", tile,
                 detail::hex0x(load_base(*app, tile)).c_str(), image->size());
    return exit_success;
}

int run_profile(const std::string& package, const std::string& run_output, std::uint64_t clock_hz,
                const std::string& output) {
    const auto app = read_package(package);
    if (!app) {
        return fail(package, app.error());
    }
    const auto run = read_input_prefix(run_output, run_output_extent(*app));
    if (!run) {
        return fail(run_output, run.error());
    }
    const auto report = app->profile_report(*run, clock_hz);
    if (!report) {
        const bool run_at_fault = report.error().reason == PackageError::Reason::RunOutputTooShort;
        return fail(run_at_fault ? run_output : package, report.error());
    }
    if (auto stored = with_output(output, [&](std::ostream& out) { return report->write(out); }); !stored) {
        return fail_output(output, stored.error());
    }
    return exit_success;
}

int run_report(const std::string& file, ReportFormat format, const ReportViewOptions& view,
               const std::string& output) {
    const auto report = read_report(file);
    if (!report) {
        return fail(file, report.error());
    }
    if (view.tiles && std::ranges::none_of(report->tiles, [&](const TileProfile& tile) {
            return view.tiles->contains(tile.physical_tile);
        })) {
        return fail(file,
                    PackageError::invalid("no tile of the report is in the selection " + view.tiles->text()));
    }
    // A fault of the report's content names the report; any other, the output.
    std::optional<PackageError> content_fault;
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
