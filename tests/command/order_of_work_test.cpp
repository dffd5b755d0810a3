// id3stamp's order of work: the input first, and the file opened once the
// input is complete, so that the record goes to the file the path names
// then; at a terminal, a file that cannot be tagged is told before a line
// is typed, and its record is still read, so that nothing typed ahead is
// left to the shell.
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/command.hpp"
#include "support/terminal.hpp"

namespace {

using OrderOfWork = Command;

// What the run has written to its standard error so far.
std::string said_so_far(const child_run& child)
{
    std::string said(static_cast<std::size_t>(std::max<off_t>(0, ::lseek(child.err_fd, 0, SEEK_CUR))), '\0');
    return said.substr(
        0, static_cast<std::size_t>(std::max<ssize_t>(0, ::pread(child.err_fd, said.data(), said.size(), 0))));
}

// How many bytes written into a pipe or typed at a terminal no one has
// read yet.
int unread_bytes(int fd)
{
    int count = -1;
    return ::ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
}

// The message comes before a line is typed; the record typed then is read,
// and the line after it is left to whoever reads the terminal next.
TEST_F(OrderOfWork, AtATerminalARefusedFileIsToldAtOnceAndItsRecordRead)
{
    pseudo_terminal terminal;
    child_run child = start_tool({.args = {path("missing.mp3")}, .stdin_fd = terminal.terminal()});
    const std::string told = "Can't open " + path("missing.mp3") + "\n";
    EXPECT_TRUE(eventually([&] { return said_so_far(child) == told; })) << said_so_far(child);
    EXPECT_TRUE(terminal.type(input_of("Typed") + "next command\n"));
    const run_result r = finish_tool(child);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, told);
    EXPECT_EQ(terminal.unread(), "next command\n");
}

// A command and its record pasted into an interactive shell at once, the
// path wrong: the record's lines are read by the run, and none is run as a
// command.
TEST_F(OrderOfWork, APastedRecordAfterARefusedPathRunsNothing)
{
    pseudo_terminal terminal;
    const std::string pwned = path("PWNED");
    const pid_t shell = ::fork();
    if (shell == 0) {
        // A session of its own, whose controlling terminal this is, as a
        // terminal emulator starts a shell.
        const int fd = ::setsid() < 0 ? -1 : ::open(terminal.name().c_str(), O_RDWR);
        if (fd < 0 || ::dup2(fd, 0) < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0)
            ::_exit(126);
        char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-i"), nullptr};
        char* const env[] = {const_cast<char*>("PATH=/usr/bin:/bin"), const_cast<char*>("PS1=$ "), nullptr};
        ::execve("/bin/sh", argv, env);
        ::_exit(127);
    }
    ASSERT_GT(shell, 0);
    terminal.close_terminal();
    EXPECT_TRUE(terminal.type(std::string(ID3STAMP_BIN) + " " + path("missing.mp3") + "\ntouch " + pwned +
                              "\nBand\nDisc\n1999\nNice\n17\nexit\n"));
    const std::string shown = terminal.shown_until_closed();
    int status = 0;
    EXPECT_EQ(::waitpid(shell, &status, 0), shell);
    // The shell's "exit" ends it with the status of its last command: the
    // refused run's.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << shown;
    EXPECT_NE(::access(pwned.c_str(), F_OK), 0) << "a line of the record was run: " << shown;
    EXPECT_EQ(shown.find("not found"), std::string::npos) << shown;
}

// A file saved by rename (as editors save) while the input is on its way:
// the record goes to the file the path names once the input is complete,
// and the old one, kept here by a second name, is not touched. From a pipe
// and at a terminal, where the file is looked at before the input too.
TEST_F(OrderOfWork, TheRecordGoesToTheFileThePathNamesWhenTheInputIsComplete)
{
    for (const bool at_a_terminal : {false, true}) {
        SCOPED_TRACE(at_a_terminal ? "at a terminal" : "from a pipe");
        write_file(path("f"), "old");
        ASSERT_EQ(::link(path("f").c_str(), path("kept").c_str()), 0);
        write_file(path("saved"), "new");
        pseudo_terminal terminal;
        int pipe[2];
        ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
        const int typed_into = at_a_terminal ? -1 : pipe[1];
        child_run child = start_tool({.args = {path("f")}, .stdin_fd = at_a_terminal ? terminal.terminal() : pipe[0]});
        ::close(pipe[0]);
        const std::string input = input_of("T");
        const std::string first = input.substr(0, 7);  // "T\nBand\n"
        const auto type = [&](const std::string& bytes) {
            return at_a_terminal ? terminal.type(bytes)
                                 : ::write(typed_into, bytes.data(), bytes.size()) == ssize_t(bytes.size());
        };
        EXPECT_TRUE(type(first));
        // Taken: the run is at its input, and a run that opened its file
        // first has opened it by now.
        const int input_fd = at_a_terminal ? terminal.terminal() : pipe[1];
        EXPECT_TRUE(eventually([&] { return unread_bytes(input_fd) == 0; })) << "the run did not take its input";
        ASSERT_EQ(::rename(path("saved").c_str(), path("f").c_str()), 0);
        EXPECT_TRUE(type(input.substr(first.size())));
        ::close(pipe[1]);
        expect_success(finish_tool(child));
        EXPECT_EQ(read_file(path("f")), "new" + record_for("T"));
        EXPECT_EQ(read_file(path("kept")), "old");
        ASSERT_EQ(::unlink(path("kept").c_str()), 0);
    }
}

}  // namespace
