// What the tool holds of an input: a profile keeps only its binding's bytes of the run output,
// and no stream is read past --max-input, whatever sizes and offsets the input declares.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "tool_fixture.hpp"

namespace tarn_package::testing {
namespace {

namespace fs = std::filesystem;

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// The profiled sample with an output "prefix" before the profile binding whose one slice lies at
// `file_offset`: it moves the profile binding to `file_offset` + 8 in the run output.
Application prefixed_sample(std::uint64_t file_offset) {
    Application app = sample::profiled_sample_application();
    app.outputs.insert(
        app.outputs.begin(),
        Binding{.name = "prefix",
                .dtype = "u8",
                .shape = {8},
                .slices = {
                    RegionSlice{.tile = 0, .tile_address = 0x4c000, .file_offset = file_offset, .size = 8}}});
    return app;
}

class StreamBoundsTest : public ToolTest {
  protected:
    /// A run output of `gap` zeros followed by the sample run's profile binding, as a file with a
    /// hole where the zeros are.
    void sparse_run(const std::string& name, std::uint64_t gap) const {
        const auto profile = sample::sample_run_output(sample::profiled_sample_application());
        std::ofstream file(path(name), std::ios::binary);
        file.seekp(static_cast<std::streamoff>(gap));
        file.write(reinterpret_cast<const char*>(profile.data()),
                   static_cast<std::streamsize>(profile.size()));
        ASSERT_TRUE(file.flush());
    }
};

// The profile binding far into the run output: 256 MiB of earlier outputs are skipped on a file
// and read and dropped on a pipe, within an address space far smaller than they are. Offsets
// near 2^62 end on the stream limit, and offsets past 2^64 with the library's own message.
TEST_F(StreamBoundsTest, ProfileKeepsOnlyTheProfileBinding) {
    constexpr std::uint64_t gap = std::uint64_t{256} << 20;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    write_package("far.package", prefixed_sample(gap - 8));
    write_package("hostile.package", prefixed_sample(std::uint64_t{1} << 62));
    write_package("wrapping.package", prefixed_sample(max - 15)); // the binding starts at 2^64 - 8
    sparse_run("far.run", gap);
    write("short.run", std::string(64, '\0'));

    const Application sample = sample::profiled_sample_application();
    const auto expected = sample.profile_report(sample::sample_run_output(sample), 7);
    ASSERT_TRUE(expected);
    std::vector<std::uint8_t> expected_bytes;
    ASSERT_TRUE(expected->write(expected_bytes));

    const struct {
        std::string script;
        bool limits_address_space;
        std::string error; // empty: the report of the sample run is written to out.report
    } cases[] = {
        {"ulimit -v 200000; exec \"$1\" profile far.package far.run --clock-hz 7 -o out.report", true, ""},
        {"ulimit -v 200000; cat far.run | \"$1\" profile far.package - --clock-hz 7 -o out.report", true, ""},
        {"exec \"$1\" profile far.package - --clock-hz 7 -o out.report < far.run", false, ""},
        {"exec \"$1\" --max-input 16M profile hostile.package /dev/zero --clock-hz 7 -o out.report", false,
         "/dev/zero: Invalid: the stream holds more than --max-input allows (16777216 bytes)"},
        {"cat short.run | \"$1\" profile hostile.package - --clock-hz 7 -o out.report", false,
         "-: Invalid: profile binding exceeds runtime output"},
        {"exec \"$1\" profile hostile.package short.run --clock-hz 7 -o out.report", false,
         "short.run: Invalid: profile binding exceeds runtime output"},
        {"exec \"$1\" profile wrapping.package short.run --clock-hz 7 -o out.report", false,
         "wrapping.package: Invalid: profile output range overflow"},
        {"cat short.run | \"$1\" profile wrapping.package - --clock-hz 7 -o out.report", false,
         "wrapping.package: Invalid: profile output range overflow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        if (c.limits_address_space && !address_space_limits_work) {
            continue;
        }
        fs::remove(path("out.report"));
        const auto result = shell("ulimit -t 20; " + c.script);
        if (c.error.empty()) {
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(read("out.report"), text_of(expected_bytes));
        } else {
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, "tarn-package: " + c.error + "\n");
            EXPECT_FALSE(fs::exists(path("out.report")));
        }
    }
}

// A message on a stream is read at most as far as --max-input: one that ends at the limit is
// whole, one byte more is refused, and a segment table claiming 2 TiB ends at the limit instead
// of in memory. Files are not limited; sizes take K, M, G and T.
TEST_F(StreamBoundsTest, StreamsEndAtMaxInput) {
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(populated_application().write(bytes));
    write("s.package", text_of(bytes));
    ASSERT_EQ(run({"dump", "s.package", "-o", "s.json"}).status, 0);
    // 511 segments of 2^32 - 1 words each, and then zeros without end.
    std::string claim(4, '\0');
    claim[0] = static_cast<char>(510 & 0xff);
    claim[1] = static_cast<char>(510 >> 8);
    for (int segment = 0; segment < 511; ++segment) {
        claim += std::string(4, '\xff');
    }
    write("claim.bin", claim);
    const std::string size = std::to_string(bytes.size());
    const std::string smaller = std::to_string(bytes.size() - 1);
    const std::string refused = "Invalid: the stream holds more than --max-input allows (";
    const struct {
        std::string script;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"cat claim.bin /dev/zero | \"$1\" --max-input 4M validate -", 1, "",
         "tarn-package: -: " + refused + "4194304 bytes)\n"},
        {"cat claim.bin /dev/zero | \"$1\" dump - --max-input 1M", 1, "",
         "tarn-package: -: " + refused + "1048576 bytes)\n"},
        {"cat s.package | \"$1\" validate --max-input " + size + " -", 0, "-: ok (1 tile, compiler 0.1.0)\n",
         ""},
        {"cat s.package | \"$1\" validate --max-input " + smaller + " -", 1, "",
         "tarn-package: -: " + refused + smaller + " bytes)\n"},
        {"exec \"$1\" validate --max-input 1 s.package", 0, "s.package: ok (1 tile, compiler 0.1.0)\n", ""},
        {"cat s.json | \"$1\" pack - --max-input 1K -o never.package", 1, "",
         "tarn-package: -: " + refused + "1024 bytes)\n"},
        {"exec \"$1\" validate --max-input 1Q s.package", 2, "",
         "tarn-package validate: --max-input: expected a size in bytes with an optional K, M, G or T suffix, "
         "got 1Q; run 'tarn-package validate --help' for more\n"},
        {"exec \"$1\" --max-input 16777216T validate s.package", 2, "",
         "tarn-package validate: --max-input: expected a size in bytes with an optional K, M, G or T suffix, "
         "got 16777216T; run 'tarn-package validate --help' for more\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const auto result = shell("ulimit -t 20; " + c.script);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
    EXPECT_FALSE(fs::exists(path("never.package")));
    // The default is documented where the option is.
    EXPECT_NE(run({"--help"}).out.find("--max-input SIZE=1G"), std::string::npos);
}

} // namespace
} // namespace tarn_package::testing
