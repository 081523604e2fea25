// tarn-package: checks, takes apart and builds packages and shows profile reports.
#include <CLI/CLI.hpp>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <concepts>
#include <csignal>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "commands.hpp"
#include "elf_commands.hpp"
#include "event_log.hpp"
#include "frequency.hpp"
#include "image_all.hpp"
#include "package_diff.hpp"
#include "printable_text.hpp"
#include "progress.hpp"
#include "tool_io.hpp"
#include <tarn_package/report_views.hpp>

namespace {

using namespace tarn_package;
using namespace tarn_package::tool;

// Names accepted by dump's --data, mapped to the form segment data takes in the JSON; std::map
// keeps the names sorted, so add_choice offers them in alphabetical order.
const std::map<std::string, JsonData> data_forms{
    {"base64", JsonData::Base64}, {"hex", JsonData::Hex}, {"omit", JsonData::Omit}};
const std::map<std::string, ReportFormat> report_formats{{"table", ReportFormat::Table},
                                                         {"json", ReportFormat::JsonForm},
                                                         {"chrome-trace", ReportFormat::ChromeTrace},
                                                         {"svg", ReportFormat::Svg},
                                                         {"csv", ReportFormat::Csv}};
// The callback of --by looks names up here with at(), so its IsMember list must hold exactly these
// four keys, or a name it lets through would throw std::out_of_range.
const std::map<std::string, ReportGrouping> report_groupings{{"kind", ReportGrouping::Kind},
                                                             {"operation", ReportGrouping::Operation},
                                                             {"kernel", ReportGrouping::Kernel},
                                                             {"tile", ReportGrouping::Tile}};
const std::map<std::string, LogFormat> log_formats{{"text", LogFormat::Text}, {"json", LogFormat::Json}};

// What the command line asked for; filled by the parser, read by the command chosen.
struct Arguments {
    bool verbose = false;
    // Filled through the byte_size transform, so the value here is already in bytes; the "1G"
    // shown in help is only display text, and this initializer is the real default.
    std::uint64_t max_input = default_max_input;
    bool quiet = false;
    LogFormat log_format = LogFormat::Text;
    std::string file;
    std::string second_file;
    std::vector<std::string> files;
    // "-" is the sentinel for standard output that every command receives unchanged.
    std::string output = "-";
    JsonData data = JsonData::Base64;
    std::optional<JsonData> pack_data; // none: the form the document declares
    ReportFormat format = ReportFormat::Table;
    ReportViewOptions view;
    PackageViewOptions package_view;
    ReportDiffOptions diff_view;
    bool diff_json = false;
    bool inspect_json = false;
    std::string svg;
    // Stays 0 when --tile is absent; the image callback, not this value, decides whether a tile
    // was asked for.
    std::uint32_t tile = 0;
    // Always set by the required --clock-hz; 0 is a value the user may write and means an unknown
    // clock.
    std::uint64_t clock_hz = 0;
    std::string keep;
    // Empty unless --all was given; the image command picks run_image_all by testing for that.
    std::string image_folder;
    ImageFormat image_format = ImageFormat::Binary;
    // Empty unless --elf was given; dump then writes plain JSON.
    std::string elf_folder;
    bool profiled = false;
    std::string run_output;
    // Assigned by the callback of whichever subcommand was parsed; run calls it without a check,
    // so every subcommand's callback must set it.
    std::function<int()> command;
};

// CLI11 wraps "-1" into an unsigned number and saturates overlong ones; numbers here are exact,
// in decimal or with "0x" in hexadecimal, and fit their option's width.
template <std::unsigned_integral T>
CLI::Validator unsigned_number() {
    // The lambda rewrites the text in place to plain decimal, so CLI11's own conversion afterwards
    // sees only a number that already fits T.
    return CLI::Validator(
        [](std::string& text) {
            const bool hexadecimal = text.starts_with("0x") || text.starts_with("0X");
            const char* first = text.data() + (hexadecimal ? 2 : 0);
            const char* last = text.data() + text.size();
            T value = 0;
            // For an unsigned T, from_chars takes no minus sign, so "-1" fails here instead of
            // wrapping, and a value too wide for T gives result_out_of_range instead of
            // saturating.
            const auto [end, error] = std::from_chars(first, last, value, hexadecimal ? 16 : 10);
            // "0x" alone leaves first equal to last; "12abc" stops early, leaving end short of
            // last; both are refused. Example: "0x10" parses "10" in base 16 to 16, and the text
            // becomes "16".
            if (first == last || error != std::errc() || end != last) {
                return "expected an unsigned " + std::to_string(std::numeric_limits<T>::digits) +
                       "-bit integer, got " + text;
            }
            text = std::to_string(value);
            return std::string();
        },
        "UINT" + std::to_string(std::numeric_limits<T>::digits));
}

// A size in bytes, with an optional suffix K, M, G or T for a power of 1024; exact, as numbers are.
CLI::Validator byte_size() {
    // The empty description keeps the option's help line free of a validator name; --max-input
    // gives its own type name.
    return CLI::Validator(
        [](std::string& text) {
            constexpr std::string_view suffixes = "KMGT";
            std::uint64_t value = 0;
            const char* last = text.data() + text.size();
            const auto [end, error] = std::from_chars(text.data(), last, value);
            // A suffix counts only as the single last character, so "4KB" and lowercase "4k" find
            // none and are refused below.
            const std::size_t suffix = end + 1 == last ? suffixes.find(*end) : std::string_view::npos;
            // K is at index 0, so its shift is 10; G at index 2 gives 30. Example: "4K" is 4 << 10
            // = 4096, and "1G" is 1073741824.
            const int shift = suffix == std::string_view::npos ? 0 : 10 * static_cast<int>(suffix + 1);
            // The last test refuses a value whose shift would lose high bits: "16777216T" passes
            // the parse but exceeds 2^64 once shifted by 40.
            if (end == text.data() || error != std::errc() || (end != last && shift == 0) ||
                value > (std::numeric_limits<std::uint64_t>::max() >> shift)) {
                return "expected a size in bytes with an optional K, M, G or T suffix, got " + text;
            }
            text = std::to_string(value << shift);
            return std::string();
        },
        "");
}

// An option that takes one of the names of `choices` and stores the value it maps to.
template <class T>
CLI::Option* add_choice(CLI::App& command, const std::string& name, T& target,
                        const std::map<std::string, T>& choices, const std::string& default_name,
                        const std::string& what) {
    // The names feed IsMember, which refuses anything else before the callback runs, so
    // choices.at() there cannot throw.
    std::vector<std::string> names;
    for (const auto& [choice, value] : choices) {
        names.push_back(choice);
    }
    // choices is copied into the callback because callers pass temporary braced lists; target is
    // captured by reference and must outlive parsing. Without the option, target keeps its
    // initializer, and default_str only labels it in help.
    return command
        .add_option_function<std::string>(
            name, [&target, choices](const std::string& choice) { target = choices.at(choice); }, what)
        ->check(CLI::IsMember(names))
        ->default_str(default_name)
        ->type_name("FORMAT");
}

CLI::Option* add_output(CLI::App& command, Arguments& args, const std::string& what) {
    // capture_default_str shows the "-" initializer of args.output in the help text.
    return command.add_option("-o,--output", args.output, what + " (\"-\": standard output)")
        ->capture_default_str()
        ->type_name("FILE");
}

CLI::Option* add_input(CLI::App& command, Arguments& args, const std::string& name, const std::string& what) {
    return command.add_option(name, args.file, what + " (\"-\": standard input)")
        ->required()
        ->type_name("FILE");
}

// --top and --tiles of the views that list tiles.
void add_tile_options(CLI::App& command, std::optional<std::size_t>& top, std::optional<TileSelection>& tiles,
                      const std::string& top_what) {
    // The 32-bit validator limits --top even though the option stores a size_t; top stays empty
    // unless the option appears.
    command
        .add_option_function<std::size_t>(
            "--top", [&top](std::size_t rows) { top = rows; }, top_what)
        ->check(unsigned_number<std::uint32_t>());
    command
        .add_option_function<std::string>(
            "--tiles",
            [&tiles](const std::string& list) {
                // A failed parse becomes CLI::ValidationError, which is a CLI::ParseError, so run
                // reports it as a usage error with exit_usage.
                auto selection = TileSelection::parse(list);
                if (!selection) {
                    // A list is refused as `Invalid`; its message alone is the usage error.
                    const auto* invalid = std::get_if<PackageError::Invalid>(&selection.error().value);
                    // Any other error kind falls back to its full what() text.
                    throw CLI::ValidationError(invalid != nullptr ? invalid->message
                                                                  : selection.error().what());
                }
                tiles = std::move(*selection);
            },
            "only these physical tiles, as in 0-63,128")
        ->type_name("LIST");
}

void add_check_commands(CLI::App& app, Arguments& args) {
    auto* example = app.add_subcommand("example", "Write the built-in sample package");
    add_output(*example, args, "package file to write");
    // The flag's option pointer is kept so --run-output can require it.
    auto* profiled = example->add_flag("--profiled", args.profiled,
                                       "write the sample with a cycle profile output binding");
    example->add_option("--run-output", args.run_output, "also write a profiling run's outputs to this file")
        ->type_name("FILE")
        ->needs(profiled);
    example->callback([&] {
        // One stream cannot carry both the package and the run's outputs.
        if (args.output == "-" && args.run_output == "-") {
            throw CLI::ValidationError("--output and --run-output cannot both be standard output");
        }
        // Capturing args by reference is sound because run calls the command while its Arguments
        // is still alive.
        args.command = [&] { return run_example(args.output, args.profiled, args.run_output); };
    });

    auto* validate = app.add_subcommand("validate", "Read packages and report whether each is valid");
    validate->add_option("FILE", args.files, "package files (\"-\": standard input)")->required();
    validate->callback([&] { args.command = [&] { return run_validate(args.files, args.quiet); }; });

    auto* inspect = app.add_subcommand("inspect", "Print a readable summary of a package");
    add_input(*inspect, args, "FILE", "package file");
    // With a bool target, "json" sets inspect_json to true and "text" to false.
    add_choice(*inspect, "--format", args.inspect_json, {{"text", false}, {"json", true}}, "text",
               "text, or the memory use of every tile as JSON");
    inspect->add_option("--svg", args.svg, "also draw the memory use of every tile into this SVG file")
        ->type_name("FILE");
    add_tile_options(*inspect, args.package_view.top, args.package_view.tiles,
                     "rows of each section that lists tiles: the first, or the fullest for memory use");
    add_output(*inspect, args, "file to write");
    inspect->callback([&] {
        args.command = [&] {
            return run_inspect(args.file, args.inspect_json, args.svg, args.package_view, args.output);
        };
    });
}

void add_conversion_commands(CLI::App& app, Arguments& args) {
    auto* dump = app.add_subcommand("dump", "Print a package as JSON");
    add_input(*dump, args, "FILE", "package file");
    add_choice(*dump, "--data", args.data, data_forms, "base64", "form of segment data");
    auto* dump_output = add_output(*dump, args, "JSON file to write");
    // --elf writes several files into a folder, so it is exclusive with -o, which names one
    // output.
    dump->add_option("--elf", args.elf_folder,
                     "write DIR/package.json with every tile as an ELF file DIR/tile-N.elf beside it")
        ->type_name("DIR")
        ->excludes(dump_output);
    dump->callback([&] {
        args.command = [&] {
            return args.elf_folder.empty() ? run_dump(args.file, args.data, args.output)
                                           : run_dump_elf(args.file, args.elf_folder);
        };
    });

    auto* pack = app.add_subcommand("pack", "Turn the JSON form of a package back into a package");
    add_input(*pack, args, "JSON", "JSON file as written by dump");
    // The choices map to optionals, so without --data pack_data stays empty and run_pack follows
    // the document's own declaration.
    add_choice(*pack, "--data", args.pack_data,
               {{"base64", std::optional(JsonData::Base64)}, {"hex", std::optional(JsonData::Hex)}},
               "as declared", "form of segment data in the JSON; must agree with its data_form member");
    add_output(*pack, args, "package file to write");
    pack->callback([&] { args.command = [&] { return run_pack(args.file, args.pack_data, args.output); }; });

    auto* image = app.add_subcommand("image", "Write the flat memory image of one tile, or of every tile");
    add_input(*image, args, "FILE", "package file");
    // The option pointers are kept so the callback can count which of --tile and --all were given.
    auto* tile = image->add_option("--tile", args.tile, "physical tile number")
                     ->check(unsigned_number<std::uint32_t>());
    auto* all = image
                    ->add_option("--all", args.image_folder,
                                 "write every tile's image and images.json into this folder")
                    ->type_name("DIR")
                    ->excludes(tile);
    add_output(*image, args, "image file to write")->excludes(all);
    add_choice(*image, "--format", args.image_format,
               {{"binary", ImageFormat::Binary}, {"elf", ImageFormat::Elf}}, "binary",
               "the flat bytes of tile memory, or an ELF executable");
    // tile and all are captured by value: they are locals of this function, gone once parsing runs
    // the callback.
    image->callback([&, tile, all] {
        // excludes already refuses both together; this also refuses neither, which no option marks
        // as required on its own.
        if (tile->count() + all->count() != 1) {
            throw CLI::ValidationError("--tile or --all is required");
        }
        args.command = [&] {
            if (!args.image_folder.empty()) {
                return run_image_all(args.file, args.image_folder, args.image_format);
            }
            // Without --all, the format picks which one-tile writer runs; it goes to -o, which
            // --all excludes.
            return args.image_format == ImageFormat::Elf ? run_image_elf(args.file, args.tile, args.output)
                                                         : run_image(args.file, args.tile, args.output);
        };
    });
}

// --by, --top and --tiles of the report views.
void add_view_options(CLI::App& command, ReportViewOptions& view) {
    command
        .add_option_function<std::string>(
            "--by", [&view](const std::string& name) { view.by = report_groupings.at(name); },
            "show the one table of these groups instead of the overview (table), or a row per group "
            "instead of one per sample (csv)")
        ->check(CLI::IsMember({"kind", "operation", "kernel", "tile"}))
        ->type_name("GROUPING");
    add_tile_options(command, view.top, view.tiles,
                     "rows of each ranked table, the largest first (table, and csv with --by)");
}

void add_report_commands(CLI::App& app, Arguments& args) {
    auto* profile =
        app.add_subcommand("profile", "Decode the outputs of a profiling run into a profile report");
    add_input(*profile, args, "FILE", "package file");
    profile->add_option("RUN_OUTPUT", args.second_file, "the run's output bytes (\"-\": standard input)")
        ->required();
    profile
        ->add_option_function<std::string>(
            "--clock-hz",
            [&args](const std::string& text) {
                // parse_frequency keeps values exact, so "1.5GHz" gives 1500000000 exactly; its
                // message goes out under the option's name.
                const auto hertz = parse_frequency(text);
                if (!hertz) {
                    throw CLI::ValidationError("--clock-hz", hertz.error());
                }
                args.clock_hz = *hertz;
            },
            "clock frequency of the tiles: hertz (1500000000, 1.5e9) or with a unit (1.5GHz, 1500MHz, "
            "1500000kHz); 0 means unknown, and the report's views then show cycles only")
        ->required()
        ->type_name("FREQUENCY");
    add_output(*profile, args, "report file to write");
    profile->callback([&] {
        // Both positionals reading standard input would compete for one stream.
        if (args.file == "-" && args.second_file == "-") {
            throw CLI::ValidationError("FILE and RUN_OUTPUT cannot both be standard input");
        }
        args.command = [&] { return run_profile(args.file, args.second_file, args.clock_hz, args.output); };
    });

    auto* report = app.add_subcommand("report", "Show a stored profile report");
    add_input(*report, args, "REPORT", "report file");
    add_choice(*report, "--format", args.format, report_formats, "table", "view of the report");
    add_view_options(*report, args.view);
    add_output(*report, args, "file to write");
    report->callback([&] {
        // Checked in the callback because it runs after all options are parsed, when the format
        // and the view are both known and can be judged together.
        if (auto refusal = report_options_refusal(args.format, args.view)) {
            throw CLI::ValidationError(*refusal);
        }
        args.command = [&] { return run_report(args.file, args.format, args.view, args.output); };
    });

    auto* diff = app.add_subcommand(
        "diff",
        "Compare two packages field by field, or two reports by cycles (exit 0 equal, 1 different, 2 error)");
    diff->add_option("A", args.file, "first package or report (\"-\": standard input)")->required();
    diff->add_option("B", args.second_file, "second package or report")->required();
    // Only two names pass IsMember, so a bool is enough to hold the choice.
    diff->add_option_function<std::string>(
            "--format", [&](const std::string& form) { args.diff_json = form == "json"; },
            "form of the differences")
        ->check(CLI::IsMember({"text", "json"}))
        ->default_str("text")
        ->type_name("FORMAT");
    add_tile_options(*diff, args.diff_view.top, args.diff_view.tiles,
                     "rows of the operations and of the tiles of reports, the largest changes first");
    diff->add_option_function<double>(
            "--threshold", [&](double percent) { args.diff_view.threshold = percent; },
            "for reports: exit 1 only when some change of cycles exceeds this percentage, as a CI gate")
        ->check(CLI::NonNegativeNumber)
        ->type_name("PERCENT");
    diff->callback([&] {
        args.command = [&] { return run_diff(args.file, args.second_file, args.diff_json, args.diff_view); };
    });

    auto* demo = app.add_subcommand("demo", "Run the whole road on the sample package");
    demo->add_option("--keep", args.keep, "write the files into this folder and keep them")->type_name("DIR");
    demo->callback([&] { args.command = [&] { return run_demo(args.keep); }; });
}

// CLI11 starts its messages with a capital ("The following argument was not expected: x"); the
// tool's diagnostics are lower case, and an unexpected word says what it is.
std::string usage_message(const CLI::ParseError& error, bool in_command) {
    // Example: "The following argument was not expected: x" becomes "unknown command x" at top
    // level, "unexpected argument x" inside a command, and "unknown option --x" when the word
    // starts with a dash.
    std::string message = error.what();
    const std::string unexpected = "not expected: ";
    if (const auto at = message.find(unexpected); at != std::string::npos) {
        const std::string word = message.substr(at + unexpected.size());
        if (word.starts_with('-')) {
            return "unknown option " + word;
        }
        return (in_command ? "unexpected argument " : "unknown command ") + word;
    }
    if (message == "A subcommand is required") {
        return "a command is required";
    }
    // The first letter is lowered only when the second is lower case, so a message opening with an
    // all-capital word keeps it; "Could not convert" becomes "could not convert".
    if (message.size() > 1 && std::isupper(static_cast<unsigned char>(message[0])) &&
        std::islower(static_cast<unsigned char>(message[1]))) {
        message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
    }
    return message;
}

// One line: the command, what is wrong, and where to read more.
int usage_error(const CLI::App& app, const CLI::ParseError& error) {
    std::string program = "tarn-package";
    // These are the subcommands parsing reached; the last one names the command in the message.
    const auto commands = app.get_subcommands();
    if (!commands.empty()) {
        program += " " + commands.back()->get_name();
    }
    std::string message = usage_message(error, !commands.empty());
    // A misspelt command is reported by CLI11 as a missing one; name what was typed instead.
    if (const auto extras = app.remaining(); commands.empty() && !extras.empty()) {
        message = (extras.front().starts_with('-') ? "unknown option " : "unknown command ") + extras.front();
    }
    const std::string line =
        program + ": " + detail::printable(message) + "; run '" + program + " --help' for more\n";
    std::fputs(line.c_str(), stderr);
    return exit_usage;
}

// With no arguments at all: what a command line looks like and which commands there are.
int short_usage(const CLI::App& app) {
    std::string commands;
    // An empty filter yields every subcommand in the order the add_*_commands calls registered
    // them.
    for (const auto* command : app.get_subcommands({})) {
        commands += (commands.empty() ? "" : ", ") + command->get_name();
    }
    const std::string text = "usage: tarn-package [-v] [--log-format FORMAT] COMMAND [ARGS]...\n"
                             "commands: " +
                             commands + "\nRun 'tarn-package --help' for more\n";
    std::fputs(text.c_str(), stderr);
    return exit_usage;
}

int run(int argc, char** argv) {
    CLI::App app("Checks, takes apart and builds application packages, and shows profile reports.",
                 "tarn-package");
    app.set_version_flag("--version", "tarn-package " TARN_PACKAGE_VERSION);
    // Exactly one command per run; the parse fails with none or with two.
    app.require_subcommand(1);
    // Fallthrough lets the tool's options such as -v or --max-input appear after the command name
    // as well as before it.
    app.fallthrough();
    Arguments args;
    app.add_flag("-v,--verbose", args.verbose, "print the library's events on standard error");
    app.add_flag("-q,--quiet", args.quiet,
                 "print nothing but errors: no list of valid packages, no progress line");
    add_choice(app, "--log-format", args.log_format, log_formats, "text",
               "form of the events printed by --verbose");
    app.add_option("--max-input", args.max_input,
                   "most bytes to read from a stream: standard input, a pipe, a device (K, M, G, T: 1024^n)")
        ->transform(byte_size())
        ->type_name("SIZE")
        ->default_str("1G");
    add_check_commands(app, args);
    add_conversion_commands(app, args);
    add_report_commands(app, args);
    // With no arguments at all, a short list of commands is printed instead of CLI11's
    // missing-command error; it still returns exit_usage.
    if (argc <= 1) {
        return short_usage(app);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help and --version end parsing with exit code 0; app.exit prints their text and
        // returns that status.
        if (error.get_exit_code() == 0) {
            return app.exit(error); // --help, --version
        }
        return usage_error(app, error);
    }
    // Logging, the input limit and progress are set up before the command runs, so its first
    // events and reads already see them.
    if (args.verbose) {
        log_events(args.log_format);
    }
    limit_streamed_input(args.max_input);
    Progress::enable(!args.quiet);
    const int status = args.command();
    // What the commands printed through the C library must have reached standard output too.
    if (std::fflush(stdout) != 0) {
        return fail_output(std::string(standard_stream),
                           PackageError::Io{std::error_code(errno, std::generic_category()), "cannot write"});
    }
    return status;
}

} // namespace

// The one barrier of the tool: whatever escapes a command, running out of memory included, ends
// it with one line on standard error and the status of a refused input, never with an abort.
int main(int argc, char** argv) {
    // A write beyond the file size limit fails with EFBIG and is reported, instead of ending the
    // process with SIGXFSZ half way through an output.
    std::signal(SIGXFSZ, SIG_IGN);
    // Everything the command line and the commands throw is caught here, so the process never ends
    // through an uncaught exception.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("tarn-package: out of memory\n", stderr);
    } catch (const std::exception& fault) {
        // Building the message can itself throw; the fixed line that follows then needs no
        // allocation.
        try {
            std::fputs(("tarn-package: " + detail::printable(fault.what()) + "\n").c_str(), stderr);
        } catch (...) {
            std::fputs("tarn-package: unexpected failure\n", stderr);
        }
    } catch (...) {
        std::fputs("tarn-package: unexpected failure\n", stderr);
    }
    // Every escaped failure exits with the status of a refused input.
    return exit_refused;
}
