// validate as a shell user runs it: results on standard output, refusals on standard error, -q,
// and files that are no message named for what they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_fixture.hpp"

namespace tarn_package::testing {
namespace {

class ValidateTest : public ToolTest {
  protected:
    void SetUp() override {
        // ASSERT in SetUp stops the test if example or dump fails, since every case needs those
        // files.
        ASSERT_EQ(run({"example", "-o", "sample.package"}).status, 0);
        ASSERT_EQ(run({"dump", "sample.package", "-o", "sample.json"}).status, 0);
        write("empty", "");
        write("notes.txt", "a package, surely\n");
        write("lib.so", std::string("\x7f"
                                    "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0",
                                    16));
        write("archive.gz", std::string("\x1f\x8b\x08\0\0\0\0\0", 8));
    }
};

TEST_F(ValidateTest, RefusalsGoToStandardErrorAndQuietPrintsNothingOnSuccess) {
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{"validate", "sample.package"}, 0, "sample.package: ok (1 tile, compiler 0.1.0)\n", ""},
        {{"-q", "validate", "sample.package"}, 0, "", ""},
        {{"--quiet", "validate", "sample.package", "sample.package"}, 0, "", ""},
        {{"validate", "sample.package", "empty", "sample.package"},
         1,
         "sample.package: ok (1 tile, compiler 0.1.0)\nsample.package: ok (1 tile, compiler 0.1.0)\n",
         "tarn-package: empty: not an application package: it is empty\n"},
        {{"-q", "validate", "empty"},
         1,
         "",
         "tarn-package: empty: not an application package: it is empty\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const auto result = run(c.arguments);
        // Validation goes on past a refused file: the sample after empty is still reported, and
        // one failure is enough for status 1. Quiet hides only the ok lines, never refusals.
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

TEST_F(ValidateTest, NamesWhatAFileThatIsNoMessageLooksLike) {
    const struct {
        std::string file;
        std::string what;
    } cases[] = {
        {"sample.json", "JSON text; pack makes a package of the JSON form"},
        {"empty", "empty"},
        {"notes.txt", "text"},
        {"lib.so", "an ELF file"},
        {"archive.gz", "gzip-compressed data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto validated = run({"validate", c.file});
        EXPECT_EQ(validated.status, 1);
        EXPECT_EQ(validated.err,
                  "tarn-package: " + c.file + ": not an application package: it is " + c.what + "\n");
        // The same from a pipe, and for a command that reads a report.
        const auto piped = run({"validate", "-"}, read(c.file));
        EXPECT_EQ(piped.err, "tarn-package: -: not an application package: it is " + c.what + "\n");
        const auto report = run({"report", c.file});
        EXPECT_EQ(report.status, 1);
        EXPECT_TRUE(report.err.starts_with("tarn-package: " + c.file + ": not a profile report: it is "))
            << report.err;
    }
}

} // namespace
} // namespace tarn_package::testing
