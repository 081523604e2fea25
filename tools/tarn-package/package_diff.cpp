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
#include "printable_text.hpp"
#include "text_format.hpp"
#include "text_table.hpp"
#include "tool_io.hpp"

namespace tarn_package::tool {
namespace {

/// Exit status of diff, as cmp and diff have it.
constexpr int exit_equal = 0;
constexpr int exit_different = 1;
constexpr int exit_trouble = 2;

/// Fields that hold addresses, offsets into a memory or register values, shown in hexadecimal as
/// the package summary shows them.
bool hexadecimal_field(std::string_view path) {
    const std::string_view name = path.substr(path.find_last_of('.') + 1);
    return name == "address" || name == "entry_point" || name == "tile_address" || name == "command_offset" ||
           name == "offset" ||
           (name == "value" && path.find("device_config_writes") != std::string_view::npos);
}

/// A value as the JSON form writes it, for the message of a difference; addresses in hexadecimal.
template <class T>
std::string shown(const std::string& path, const T& value) {
    if constexpr (DescribedEnum<T>) {
        return std::string(to_string(value));
    } else if constexpr (std::is_same_v<T, std::string>) {
        return Json(value).dump(-1, ' ', false, Json::error_handler_t::replace);
    } else if constexpr (std::is_integral_v<T>) {
        return hexadecimal_field(path) ? detail::hex0x(value) : std::to_string(value);
    } else {
        return std::to_string(value);
    }
}

class Differ {
  public:
    explicit Differ(std::vector<PackageDifference>& out) : out_(out) {}

    template <class T>
    void compare(const std::string& path, const T& a, const T& b) {
        if (a == b) {
            return;
        }
        if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
            bytes(path, a, b);
        } else if constexpr (DescribedRecord<T>) {
            for_each_field<T>([&](const auto& field) {
                compare(path + (path.empty() ? "" : ".") + std::string(field.name), field.get(a),
                        field.get(b));
            });
        } else if constexpr (is_list_v<T>) {
            for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
                const std::string item = path + "[" + std::to_string(i) + "]";
                if (i >= a.size()) {
                    out_.push_back({item, "only in B", Json{{"only_in", "B"}}});
                } else if (i >= b.size()) {
                    out_.push_back({item, "only in A", Json{{"only_in", "A"}}});
                } else {
                    compare(item, a[i], b[i]);
                }
            }
        } else {
            out_.push_back({path, shown(path, a) + " in A, " + shown(path, b) + " in B",
                            Json{{"a", typed(a)}, {"b", typed(b)}}});
        }
    }

  private:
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
        Json values{{"a_bytes", a.size()}, {"b_bytes", b.size()}, {"differing_bytes", differing}};
        if (differing != 0) {
            values["first_offset"] = first;
        }
        out_.push_back({path, what, std::move(values)});
    }

    /// A value as a JSON value of its own type: a number, a text or an enumerant's name.
    template <class T>
    static Json typed(const T& value) {
        if constexpr (DescribedEnum<T>) {
            return std::string(to_string(value));
        } else {
            return value;
        }
    }

    std::vector<PackageDifference>& out_;
};

int print_package_differences(const std::vector<PackageDifference>& differences, bool json) {
    std::string text;
    if (json) {
        Json list = Json::array();
        for (const auto& difference : differences) {
            Json entry{{"path", difference.path}, {"difference", difference.what}};
            entry.update(difference.values);
            list.push_back(std::move(entry));
        }
        text = Json{{"kind", "package"}, {"equal", differences.empty()}, {"differences", list}}.dump(
                   2, ' ', false, Json::error_handler_t::replace) +
               "\n";
    } else {
        for (const auto& difference : differences) {
            text += difference.path + ": " + detail::printable(difference.what) + "\n";
        }
    }
    if (auto written = write_output("-", text); !written) {
        fail("-", written.error());
        return exit_trouble;
    }
    return differences.empty() ? exit_equal : exit_different;
}

int print_report_changes(const ProfileReport& a, const ProfileReport& b, bool json,
                         const ReportDiffOptions& options) {
    const ReportDiff diff = diff_reports(a, b, options);
    const auto written = with_output(std::string(standard_stream), [&](std::ostream& out) {
        if (json) {
            write_report_diff_json(out, diff, options);
        } else {
            write_report_diff_text(out, diff, options);
        }
        return Result<void>{};
    });
    if (!written) {
        fail_output(std::string(standard_stream), written.error());
        return exit_trouble;
    }
    return diff.different ? exit_different : exit_equal;
}

} // namespace

std::vector<PackageDifference> package_differences(const Application& a, const Application& b) {
    std::vector<PackageDifference> differences;
    Differ(differences).compare(std::string(), a, b);
    return differences;
}

int run_diff(const std::string& first, const std::string& second, bool json,
             const ReportDiffOptions& options) {
    // Each file is read once, so that either may be a pipe.
    auto a = read_any_message(first);
    if (!a) {
        fail(first, a.error());
        return exit_trouble;
    }
    auto b = read_any_message(second);
    if (!b) {
        fail(second, b.error());
        return exit_trouble;
    }
    const auto* package_a = std::get_if<Application>(&*a);
    const auto* package_b = std::get_if<Application>(&*b);
    if ((package_a == nullptr) != (package_b == nullptr)) {
        PackageError error = PackageError::invalid(
            package_a != nullptr ? "not an application package: it is a profile report"
                                 : "not a profile report: it is an application package");
        error.reason = PackageError::Reason::WrongMessageKind;
        fail(package_a != nullptr ? second : first, error);
        return exit_trouble;
    }
    if (package_a != nullptr) {
        if (options.top || options.tiles || options.threshold) {
            std::fputs("tarn-package diff: --top, --tiles and --threshold apply to reports, not packages\n",
                       stderr);
            return exit_trouble;
        }
        return print_package_differences(package_differences(*package_a, *package_b), json);
    }
    return print_report_changes(std::get<ProfileReport>(*a), std::get<ProfileReport>(*b), json, options);
}

} // namespace tarn_package::tool
