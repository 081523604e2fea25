/*
 * Writes a plain-text report of a loaded application: the package header, a table of tiles, the
 * input, output and weight bindings, the host exchange, entry points and device configuration
 * writes, profile plans, debug symbols and regions, and last the memory use section. Each section
 * is a `TextTable` passed to `section`, which prints "Title (n):" and the table, or "Title: none".
 * The options' tile selection and `top` limit apply only to tile-based sections. `TileRows`
 * applies them to tiles and profile plans, debug regions use the selection alone, and the memory
 * section gets both through `memory_use` and `write_memory_text`.
 */
#include <tarn_package/package_views.hpp>

#include <tarn_package/package_header.hpp>
#include <tarn_package/profile_decoding.hpp>

#include "printable_text.hpp"
#include "text_format.hpp"
#include "text_table.hpp"

#include <algorithm>
#include <initializer_list>
#include <ostream>
#include <sstream>
#include <string_view>
#include <vector>

namespace tarn_package {
namespace {

using detail::counted;
using detail::hex0x;
using detail::printable;
using detail::TextTable;

std::string dec(std::uint64_t value) {
    return std::to_string(value);
}

// Joins the numbers with ", ", so {3, 7} gives "3, 7" and an empty vector gives an empty string. A
// separator is added only once the text already holds a number.
std::string number_list(const std::vector<std::uint32_t>& values) {
    std::string text;
    for (const auto value : values) {
        text += (text.empty() ? "" : ", ") + dec(value);
    }
    return text;
}

/// A table whose columns are all left-aligned, headed by `headers`.
TextTable table_of(std::initializer_list<std::string> headers) {
    TextTable table;
    for (const auto& header : headers) {
        table.column(header);
    }
    return table;
}

// "Title (n):" and its table, or "Title: none".
void section(std::ostream& out, std::string_view title, std::size_t count, const TextTable& table) {
    // The leading newline leaves a blank line between this section and the one before it.
    out << "\n" << title;
    if (count == 0) {
        out << ": none\n";
        return;
    }
    out << " (" << count << "):\n";
    table.render(out, "  ");
}

/// The tiles of a section that lists them: those selected, `top` rows at most.
class TileRows {
  public:
    // Only a reference to the options is kept, so the options must outlive this object.
    explicit TileRows(const PackageViewOptions& options) : options_(options) {}

    /// Whether the tile is selected; counts it.
    bool selected(std::uint32_t tile) {
        // Without a selection every tile counts as selected.
        if (options_.tiles && !options_.tiles->contains(tile)) {
            return false;
        }
        ++selected_;
        return true;
    }

    /// Whether a selected tile gets a row; counts the rows.
    bool shown() {
        // Without `top` every selected tile gets a row; with `top` = 2, the third selected tile
        // and later ones are counted as selected but not shown.
        if (options_.top && shown_ >= *options_.top) {
            return false;
        }
        ++shown_;
        return true;
    }

    /// "Title (n)" or, when some tiles are left out, "Title (n of m selected|in all)".
    void section(std::ostream& out, std::string_view title, const TextTable& table) const {
        // When nothing was cut, the plain heading is used, so a section with no selected tiles
        // reads "Title: none".
        if (shown_ == selected_) {
            tarn_package::section(out, title, shown_, table);
            return;
        }
        // With `top` = 2 and five selected tiles this prints "Tiles (2 of 5 selected):" when a
        // selection is given, and "Tiles (2 of 5):" when it is not. With `top` = 0 the heading is
        // printed over an empty table.
        out << "\n"
            << title << " (" << shown_ << " of " << selected_ << (options_.tiles ? " selected" : "")
            << "):\n";
        table.render(out, "  ");
    }

  private:
    const PackageViewOptions& options_;
    std::size_t selected_ = 0;
    std::size_t shown_ = 0;
};

void header(std::ostream& out, const Application& app, const PackageViewOptions& options) {
    out << "Package header:\n";
    out << "  Schema version:     " << package_schema_version << "\n";
    out << "  Target:             " << package_target << "\n";
    // The end is the base plus the size, widened to 64 bits before adding so the sum cannot wrap.
    out << "  Tile memory:        " << hex0x(tile_memory_base) << ".."
        << hex0x(std::uint64_t{tile_memory_base} + tile_memory_size) << " (" << tile_memory_size
        << " bytes)\n";
    out << "  Compiler version:   " << printable(app.compiler_version) << "\n";
    // A selection is listed only when one was given, in its shortest form.
    if (options.tiles) {
        out << "  Tiles shown:        " << options.tiles->text() << "\n";
    }
}

void tiles(std::ostream& out, const Application& app, const PackageViewOptions& options) {
    TextTable table = table_of({"Tile", "Entry", "Segments", "Load range", "Initialised"});
    TileRows rows(options);
    for (const auto& tile : app.tiles) {
        // Short-circuiting matters: `shown` runs only for selected tiles, so tiles outside the
        // selection never use up one of the `top` rows.
        if (!rows.selected(tile.physical_tile) || !rows.shown()) {
            continue;
        }
        // A tile with no segments shows "-" for its range and 0 initialised bytes.
        std::string range = "-";
        std::uint64_t initialised = 0;
        if (!tile.segments.empty()) {
            // The range runs from the lowest segment start to the highest segment end, gaps
            // included. Initialised bytes count only stored data, which can be less than the
            // memory size. Segments at 0x100 (size 0x40, 16 data bytes) and at 0x200 (size 0x10,
            // no data) give 0x100..0x210 and 16.
            std::uint64_t low = tile.segments.front().address;
            std::uint64_t high = 0;
            for (const auto& segment : tile.segments) {
                low = std::min<std::uint64_t>(low, segment.address);
                high = std::max<std::uint64_t>(high, std::uint64_t{segment.address} + segment.memory_size);
                initialised += segment.data.size();
            }
            range = hex0x(low) + ".." + hex0x(high);
        }
        table.row({dec(tile.physical_tile), hex0x(tile.entry_point), dec(tile.segments.size()), range,
                   dec(initialised)});
    }
    rows.section(out, "Tiles", table);
}

void bindings(std::ostream& out, std::string_view title, const std::vector<Binding>& list) {
    TextTable table = table_of({"Name", "Dtype", "Shape", "Slices", "Extent"});
    for (const auto& binding : list) {
        // An empty shape prints as "[]", and a shape of {2, 3} as "[2, 3]".
        std::string shape = "[";
        shape += number_list(binding.shape);
        shape += ']';
        table.row({printable(binding.name), printable(binding.dtype), shape, dec(binding.slices.size()),
                   dec(binding_size(binding))});
    }
    section(out, title, list.size(), table);
}

std::string batches(const std::vector<HostSlice>& slices, const std::vector<std::uint32_t>& ends) {
    // Batch ends are added only when there are any; otherwise only the slice count is shown.
    std::string text = counted(slices.size(), "slice", "slices");
    if (!ends.empty()) {
        text += " in " + counted(ends.size(), "batch", "batches") + " (ends " + number_list(ends) + ")";
    }
    return text;
}

void host_exchange(std::ostream& out, const HostExchange& host) {
    out << "\nHost exchange:\n";
    out << "  Startup mark:       " << host.startup_mark << "\n";
    out << "  Command word:       page " << host.command_page << ", offset " << hex0x(host.command_offset)
        << "\n";
    // An empty attach order prints "none" rather than a blank.
    out << "  Attach order:       " << (host.attach_order.empty() ? "none" : number_list(host.attach_order))
        << "\n";
    TextTable pages = table_of({"Index", "Size"});
    for (const auto& page : host.pages) {
        pages.row({dec(page.index), dec(page.size)});
    }
    section(out, "Host pages", host.pages.size(), pages);
    TextTable calls = table_of({"Name", "Command", "Phases", "Invocations", "Inputs", "Outputs"});
    for (const auto& call : host.calls) {
        calls.row({printable(call.name), dec(call.command), dec(call.phases), dec(call.invocations),
                   batches(call.inputs, call.input_batch_ends),
                   batches(call.outputs, call.output_batch_ends)});
    }
    section(out, "Host calls", host.calls.size(), calls);
}

void entry_points_and_config(std::ostream& out, const Application& app) {
    TextTable entries = table_of({"Name", "Command", "External syncs"});
    for (const auto& entry : app.entry_points) {
        entries.row({printable(entry.name), dec(entry.command), dec(entry.external_syncs)});
    }
    section(out, "Entry points", app.entry_points.size(), entries);
    TextTable writes = table_of({"Offset", "Value"});
    for (const auto& write : app.device_config_writes) {
        writes.row({hex0x(write.offset), hex0x(write.value)});
    }
    section(out, "Device configuration writes", app.device_config_writes.size(), writes);
}

void profile_and_debug(std::ostream& out, const Application& app, const PackageViewOptions& options) {
    TextTable plans = table_of({"Tile", "Steps"});
    TileRows plan_rows(options);
    for (const auto& plan : app.profile_tiles) {
        if (plan_rows.selected(plan.physical_tile) && plan_rows.shown()) {
            plans.row({dec(plan.physical_tile), dec(plan.steps.size())});
        }
    }
    plan_rows.section(out, "Profile plans", plans);
    TextTable symbols = table_of({"Address", "Name"});
    for (const auto& symbol : app.debug_symbols) {
        symbols.row({hex0x(symbol.address), printable(symbol.name)});
    }
    section(out, "Debug symbols", app.debug_symbols.size(), symbols);
    // Regions of every tile are always shown; those of one tile follow the selection.
    TextTable regions = table_of({"Tile", "Range", "Size", "Name"});
    std::size_t region_count = 0;
    // Regions bound to `any_tile` are always kept. Other regions are filtered by the selection,
    // but `top` does not apply to them.
    for (const auto& region : app.debug_regions) {
        if (region.physical_tile != any_tile && options.tiles &&
            !options.tiles->contains(region.physical_tile)) {
            continue;
        }
        // Only rows actually added are counted, so the heading's count matches the table.
        ++region_count;
        regions.row({region.physical_tile == any_tile ? "any" : dec(region.physical_tile),
                     hex0x(region.address) + ".." + hex0x(std::uint64_t{region.address} + region.size),
                     dec(region.size), printable(region.name)});
    }
    section(out, "Debug regions", region_count, regions);
}

} // namespace

// Section order is fixed here. The memory section uses the same selection, through `memory_use`,
// and the same `top` limit.
void write_inspect_text(std::ostream& out, const Application& app, const PackageViewOptions& options) {
    header(out, app, options);
    tiles(out, app, options);
    bindings(out, "Inputs", app.inputs);
    bindings(out, "Outputs", app.outputs);
    bindings(out, "Weights", app.weights);
    host_exchange(out, app.host_exchange);
    entry_points_and_config(out, app);
    profile_and_debug(out, app, options);
    write_memory_text(out, memory_use(app, options), options.top);
}

// Renders into a string stream and moves its buffer out, so the whole report is returned as one
// string.
std::string inspect_text(const Application& app, const PackageViewOptions& options) {
    std::ostringstream out;
    write_inspect_text(out, app, options);
    return std::move(out).str();
}

} // namespace tarn_package
