// The tool's input files, taken in the process: a mapped file that another process truncates
// while it is read ends in an error, not in SIGBUS.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <numeric>

#include "process.hpp"
#include "tool_io.hpp"

namespace tarn_package::testing {
namespace {

TEST(InputFileTest, AMappedFileThatShrinksWhileReadIsAnError) {
    const TemporaryFolder folder;
    const auto file = folder.path() / "shrinking.package";
    write_file(file, std::string(std::size_t{1} << 20, '\x01'));
    auto input = tool::InputFile::open(file.string());
    ASSERT_TRUE(input) << input.error().what();
    ASSERT_TRUE(input->mapped());
    EXPECT_TRUE(input->intact());

    std::filesystem::resize_file(file, 100);
    // Every page past the new end faults; the reader goes on over zeros.
    const auto bytes = input->bytes();
    const auto sum = std::accumulate(bytes.begin(), bytes.end(), std::uint64_t{0});
    EXPECT_EQ(sum, 100u); // the 100 bytes left in the file; zeros after them
    const auto intact = input->intact();
    ASSERT_FALSE(intact);
    EXPECT_EQ(intact.error().what(),
              "Io: cannot read: the file shrank while it was read: Input/output error");
}

TEST(InputFileTest, StandardInputAndPipesAreStreams) {
    const TemporaryFolder folder;
    const auto file = folder.path() / "small";
    write_file(file, "abc");
    auto mapped = tool::InputFile::open(file.string());
    ASSERT_TRUE(mapped);
    EXPECT_EQ(std::string(mapped->bytes().begin(), mapped->bytes().end()), "abc");

    auto device = tool::InputFile::open("/dev/zero");
    ASSERT_TRUE(device);
    EXPECT_FALSE(device->mapped());
    char buffer[100000];
    device->stream().read(buffer, sizeof buffer);
    EXPECT_EQ(device->stream().gcount(), static_cast<std::streamsize>(sizeof buffer));
    EXPECT_EQ(device->seen().size(), std::size_t{1} << 16); // what is kept for diagnostics
    EXPECT_TRUE(device->intact());

    auto missing = tool::InputFile::open((folder.path() / "missing").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().what(), "Io: cannot open: No such file or directory");
}

} // namespace
} // namespace tarn_package::testing
