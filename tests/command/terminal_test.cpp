// id3stamp typed by hand: a file that cannot be opened is told at once, at
// a terminal, before a line is read.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "command_helpers.hpp"

namespace {

// The run ends at once, and the line typed ahead is left to the terminal;
// from a file the run still takes its record (RunsTakeConsecutiveRecords).
TEST_F(Command, AtATerminalARefusedFileIsToldAtOnce)
{
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const int typed = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY);
    ASSERT_GE(typed, 0);
    const std::string line = "Title\n";
    ASSERT_EQ(::write(terminal, line.data(), line.size()), ssize_t(line.size()));

    expect_refused(run_tool({.args = {path("missing.mp3")}, .stdin_fd = typed}, 5000), path("missing.mp3"));
    ASSERT_EQ(::fcntl(typed, F_SETFL, O_NONBLOCK), 0);
    char left[16] = {};
    EXPECT_EQ(std::string(left, std::size_t(std::max<ssize_t>(0, ::read(typed, left, sizeof left)))), line);
    ::close(typed);
    ::close(terminal);
}

}  // namespace
