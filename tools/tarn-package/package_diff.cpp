// The diff command: two packages compared field by field along their JSON paths, or two reports
// compared by the cycles of each operation and tile.
#include "package_diff.hpp"

#include <tarn_package/fields.hpp>
#include <tarn_package/json.hpp>
#include <tarn_package/render.hpp>
#include <tarn_package/report_views.hpp>

#include <cstdio>
#include <type_traits>

#include "command_helpers.hpp"
#include "text_format.hpp"
#include "text_table.hpp"
#include "tool_io.hpp"

namespace tarn_package::tool {
namespace {

/// Exit status of diff, as cmp and diff have it.
constexpr int exit_equal = 0;
// Exit status of diff: 0 when the two inputs are equal, 1 when they differ, 2 when either cannot
// be read or the result cannot be written.
constexpr int exit_different = 1;
constexpr int exit_trouble = 2;

/// A value as the JSON form writes it, for the message of a difference.
template <class T>
std::string shown(const T& value) {
    // Described enums show by their name. Strings show as compact quoted JSON, with invalid UTF-8
    // replaced rather than thrown on, so abc appears as "abc". Other values, numbers in practice,
    // go through std::to_string.
    if constexpr (DescribedEnum<T>) {
        return std::string(to_string(value));
    } else if constexpr (std::is_same_v<T, std::string>) {
        return Json(value).dump(-1, ' ', false, Json::error_handler_t::replace);
    } else {
        return std::to_string(value);
    }
}

// Walks two values of one type in step and appends one PackageDifference per differing leaf to a
// vector the caller owns; the vector is held by reference, so it must outlive the Differ.
class Differ {
  public:
    explicit Differ(std::vector<PackageDifference>& out) : out_(out) {}

    template <class T>
    void compare(const std::string& path, const T& a, const T& b) {
        // Equal subtrees are dropped whole, so a record with no differences adds nothing and is
        // never descended into; T needs operator==.
        if (a == b) {
            return;
        }
        // A byte string is summed up in one entry rather than one entry per differing byte.
        if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
            bytes(path, a, b);
        } else if constexpr (DescribedRecord<T>) {
            for_each_field<T>([&](const auto& field) {
                // The root path is empty, so top-level fields get no leading dot: "tiles", then
                // "tiles[3].segments".
                compare(path + (path.empty() ? "" : ".") + std::string(field.name), field.get(a),
                        field.get(b));
            });
        } else if constexpr (is_list_v<T>) {
            // Runs to the longer list's length. Items past the shorter list are reported whole and
            // not descended into; with 2 items in A and 4 in B this gives "inputs[2]" and
            // "inputs[3]", both "only in B".
            for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
                const std::string item = path + "[" + std::to_string(i) + "]";
                if (i >= a.size()) {
                    out_.push_back({item, "only in B"});
                } else if (i >= b.size()) {
                    out_.push_back({item, "only in A"});
                } else {
                    compare(item, a[i], b[i]);
                }
            }
        } else {
            // A differing leaf, for example "3 in A, 5 in B".
            out_.push_back({path, shown(a) + " in A, " + shown(b) + " in B"});
        }
    }

  private:
    // Only reached when a != b, so at least one common byte differs or the sizes differ, and
    // `what` is never left empty. With 32 bytes each, differing from offset 16 on, this gives "16
    // bytes differ, first at offset 0x10". With an equal 10-byte prefix and sizes 10 and 12 it
    // gives "10 bytes in A, 12 bytes in B". Both parts are joined by "; ".
    void bytes(const std::string& path, const std::vector<std::uint8_t>& a,
               const std::vector<std::uint8_t>& b) {
        std::size_t differing = 0;
        std::size_t first = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
            if (a[i] != b[i]) {
                first = std::min(first, i);
                ++differing;
            }
        }
        std::string what;
        if (differing != 0) {
            what = detail::counted(differing, "byte") + (differing == 1 ? " differs" : " differ") +
                   ", first at offset " + detail::hex0x(first);
        }
        if (a.size() != b.size()) {
            what += (what.empty() ? "" : "; ") + detail::counted(a.size(), "byte") + " in A, " +
                    detail::counted(b.size(), "byte") + " in B";
        }
        out_.push_back({path, what});
    }

    std::vector<PackageDifference>& out_;
};

// Writes to standard output. The JSON form carries kind, equal and the list; the text form has one
// "path: what" line per difference, so equal packages print nothing. A failed write returns 2
// whatever the comparison found.
int print_package_differences(const std::vector<PackageDifference>& differences, bool json) {
    std::string text;
    if (json) {
        Json list = Json::array();
        for (const auto& difference : differences) {
            list.push_back(Json{{"path", difference.path}, {"difference", difference.what}});
        }
        text =
            Json{{"kind", "package"}, {"equal", differences.empty()}, {"differences", list}}.dump(2) + "\n";
    } else {
        for (const auto& difference : differences) {
            text += difference.path + ": " + difference.what + "\n";
        }
    }
    if (auto written = write_output("-", text); !written) {
        fail("-", written.error());
        return exit_trouble;
    }
    return differences.empty() ? exit_equal : exit_different;
}

// B's cycles over A's, to three decimals: 150 in B and 100 in A give "x1.500". The caller passes
// "-" instead when A is 0.
std::string ratio_text(std::uint64_t b, std::uint64_t a) {
    char text[32];
    std::snprintf(text, sizeof text, "x%.3f", static_cast<double>(b) / static_cast<double>(a));
    return text;
}

// Negative numbers already carry their minus sign and zero stays "0", so only gains get a sign
// added: 50 gives "+50".
std::string signed_text(std::int64_t value) {
    return (value > 0 ? "+" : "") + std::to_string(value);
}

// `equal` compares the whole reports, not the cycle changes. Reports can therefore differ while
// `changes` is empty; the message further down covers that case.
int print_report_changes(const ProfileReport& a, const ProfileReport& b, bool json) {
    const std::vector<CycleChange> changes = compare_reports(a, b);
    const bool equal = a == b;
    std::string text;
    if (json) {
        Json list = Json::array();
        for (const auto& change : changes) {
            list.push_back(Json{{"group", change.group},
                                {"name", change.name},
                                {"a_cycles", change.a},
                                {"b_cycles", change.b}});
        }
        // Replace rather than throw on invalid UTF-8, since group and name come from the reports.
        text = Json{{"kind", "report"},
                    {"equal", equal},
                    {"a_clock_hz", a.clock_hz},
                    {"b_clock_hz", b.clock_hz},
                    {"changes", list}}
                   .dump(2, ' ', false, Json::error_handler_t::replace) +
               "\n";
    } else {
        if (a.clock_hz != b.clock_hz) {
            text += "clock_hz: " + std::to_string(a.clock_hz) + " in A, " + std::to_string(b.clock_hz) +
                    " in B\n";
        }
        if (!changes.empty()) {
            detail::TextTable table;
            table.column("group");
            table.column("name");
            for (const char* header : {"a_cycles", "b_cycles", "change", "ratio"}) {
                table.column(header, detail::TextTable::Align::Right);
            }
            for (const auto& change : changes) {
                // Subtracts as signed values so that a fall in cycles prints as a negative number
                // instead of wrapping: 150 in A and 100 in B give "-50".
                const auto a_cycles = static_cast<std::int64_t>(change.a);
                const auto b_cycles = static_cast<std::int64_t>(change.b);
                table.row({change.group, change.name, std::to_string(change.a), std::to_string(change.b),
                           signed_text(b_cycles - a_cycles),
                           change.a == 0 ? "-" : ratio_text(change.b, change.a)});
            }
            table.render(text);
        } else if (!equal && a.clock_hz == b.clock_hz) {
            text += "the reports differ in their steps' fields, not in cycles\n";
        }
    }
    if (auto written = write_output("-", text); !written) {
        fail("-", written.error());
        return exit_trouble;
    }
    return equal ? exit_equal : exit_different;
}

} // namespace

std::vector<PackageDifference> package_differences(const Application& a, const Application& b) {
    std::vector<PackageDifference> differences;
    Differ(differences).compare(std::string(), a, b);
    return differences;
}

// Both files are tried as packages first. If exactly one reads as a package, the other is reported
// with its package error, and no report read is tried. Only when neither is a package are both
// read as reports, first before second.
int run_diff(const std::string& first, const std::string& second, bool json) {
    // A package reads only as a package (its header is checked); anything else is tried as a report.
    const auto package_a = read_package(first);
    const auto package_b = read_package(second);
    if (package_a && package_b) {
        return print_package_differences(package_differences(*package_a, *package_b), json);
    }
    if (package_a || package_b) {
        fail(package_a ? second : first, package_a ? package_b.error() : package_a.error());
        return exit_trouble;
    }
    const auto report_a = read_report(first);
    if (!report_a) {
        fail(first, report_a.error());
        return exit_trouble;
    }
    const auto report_b = read_report(second);
    if (!report_b) {
        fail(second, report_b.error());
        return exit_trouble;
    }
    return print_report_changes(*report_a, *report_b, json);
}

} // namespace tarn_package::tool
