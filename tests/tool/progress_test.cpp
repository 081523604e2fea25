// The progress line of long work, driven as a user at a terminal sees it.
#include <gtest/gtest.h>

#include <string>

#include "tool_fixture.hpp"

namespace tarn_package::testing {
namespace {

class ProgressTest : public ToolTest {};

// Long work shows a progress line on standard error only when it is a terminal, and not with -q.
TEST_F(ProgressTest, ShowsALineForLongWorkOnATerminalOnly) {
    ASSERT_EQ(run({"example", "-o", "sample.package"}).status, 0);
    ASSERT_EQ(run({"dump", "sample.package", "-o", "sample.json"}).status, 0);
    // Runs the shell line with standard error on a pseudo-terminal; prints what reached it.
    const std::string on_terminal =
        "import os, pty, subprocess, sys\n"
        "master, slave = pty.openpty()\n"
        "child = subprocess.Popen(['/bin/sh', '-c', sys.argv[1], 'sh', sys.argv[2]],"
        " stderr=slave, stdout=subprocess.DEVNULL)\n"
        "os.close(slave)\n"
        "seen = b''\n"
        "while True:\n"
        "    try:\n"
        "        part = os.read(master, 4096)\n"
        "    except OSError:\n"
        "        break\n"
        "    if not part:\n"
        "        break\n"
        "    seen += part\n"
        "child.wait()\n"
        "sys.stdout.write(repr(seen) + ' ' + str(child.returncode))\n";
    const std::string slow = "(sleep 2; cat sample.json) | \"$1\" ";
    const auto shown =
        run_process(PYTHON3_EXECUTABLE, {"-c", on_terminal, slow + "pack - -o a.package", TARN_PACKAGE_TOOL},
                    {}, path(""));
    EXPECT_NE(shown.out.find("tarn-package pack: reading the JSON"), std::string::npos) << shown.out;
    EXPECT_TRUE(shown.out.ends_with(" 0")) << shown.out;
    const auto quiet =
        run_process(PYTHON3_EXECUTABLE,
                    {"-c", on_terminal, slow + "-q pack - -o b.package", TARN_PACKAGE_TOOL}, {}, path(""));
    EXPECT_EQ(quiet.out, "b'' 0");
    const auto piped =
        run_process("/bin/sh", {"-c", slow + "pack - -o c.package", "sh", TARN_PACKAGE_TOOL}, {}, path(""));
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(read("a.package"), read("sample.package"));
}

} // namespace
} // namespace tarn_package::testing
