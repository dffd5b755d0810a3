// id3stamp opens its file before it reads the input: typed by hand, a file
// that cannot be opened is told at once, before a line is read; and the
// open file is never read as the input.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/command.hpp"
#include "support/strace.hpp"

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

// With standard input closed, the file would be opened in its place (the
// lowest free descriptor, once the walk of a path through a link has closed
// its folders) and read as the input, were its descriptor not moved above
// the standard streams.
TEST_F(Command, TheOpenFileIsNeverReadAsTheInput)
{
    // binfmt_misc hands an emulator registered with it (the programs of a
    // root of another architecture) the program at the lowest free
    // descriptor: there a program started with its standard input closed
    // finds itself open on it, whatever it does.
    if (const std::string why = failure_of("sh -c '! [ -e /proc/self/fd/0 ]' <&-"); !why.empty())
        GTEST_SKIP() << "a program started here with its standard input closed finds a file open there (an emulator "
                        "registered with binfmt_misc is given the program so): "
                     << why;
    const std::string input = input_of("Itself");
    write_file(path("f"), input);
    ASSERT_EQ(::symlink("f", path("link").c_str()), 0);
    expect_ending(run_tool({.args = {path("link")}, .close_stdin = true}), 1, "Can't read input\n");
    EXPECT_EQ(read_file(path("f")), input);
}

}  // namespace
