// Writes one view of a generated profile report, or the report itself, to a file, for checks
// by outside tools and by the tool's own tests:
// render_sample <svg|trace|table|report> <tiles> <steps per tile> <clock hz> <output file>
// ("phases" writes the SVG of a report of short steps in phases instead; the clock is ignored)
#include <tarn_package/report_views.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <tarn_package/tarn_package.hpp>

#include "report_fixtures.hpp"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: render_sample <svg|trace|table|report> <tiles> <steps> <clock hz> <output>\n");
        return 2;
    }
    const std::string_view view = argv[1];
    const auto report = tarn_package::testing::generated_report(
        static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)),
        static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)), std::strtoull(argv[4], nullptr, 10));
    std::ofstream out(argv[5], std::ios::binary);
    if (view == "phases") {
        tarn_package::write_report_svg(out,
                                       tarn_package::testing::phased_report(
                                           static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)),
                                           static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10))));
    } else if (view == "svg") {
        tarn_package::write_report_svg(out, report);
    } else if (view == "trace") {
        tarn_package::write_chrome_trace(out, report);
    } else if (view == "report") {
        std::vector<std::uint8_t> bytes;
        if (!report.write(bytes)) {
            return 1;
        }
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    } else {
        tarn_package::write_report_table(out, report);
    }
    return out.good() ? 0 : 1;
}
