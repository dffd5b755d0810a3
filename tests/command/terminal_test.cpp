// What the programs write to a terminal: a record's bytes and the paths in
// messages shown in visible form, so that whoever writes a record or names
// a file cannot drive the terminal of whoever shows it; and the same runs
// into a pipe, byte for byte as ever.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "record_lines.hpp"
#include "support/command.hpp"
#include "support/terminal.hpp"

namespace {

using Terminal = Command;

// All that the run writes into a pipe, read as it goes, until its end
// closes the write end, which nothing else holds. Each read waits within a
// bound, and a run that writes without end fails at 64 KiB.
std::string written(int read_end)
{
    std::string got;
    char chunk[4096];
    for (;;) {
        if (got.size() > std::size_t{64} * 1024) {
            ADD_FAILURE() << "the run wrote more than 64 KiB";
            break;
        }
        pollfd ready{.fd = read_end, .events = POLLIN, .revents = 0};
        if (::poll(&ready, 1, 5000) != 1) {
            ADD_FAILURE() << "no end to what the run wrote";
            break;
        }
        const ssize_t n = ::read(read_end, chunk, sizeof chunk);
        if (n <= 0) {
            EXPECT_EQ(n, 0) << std::strerror(errno);
            break;
        }
        got.append(chunk, std::size_t(n));
    }
    return got;
}

// The controls a record or a path may drive a terminal with: the OSC that
// sets the clipboard, the CSIs that move up, erase what is below and hide
// what follows, and CSI as one byte (an 8-bit terminal's) and in UTF-8.
// The year is a CSI that clears the screen; the comment is cut at its
// carriage return, which the run tells. Letters of UTF-8 and Latin-1 are
// shown as they are.
TEST_F(Terminal, AtATerminalControlsAreShownVisibly)
{
    using namespace std::string_literals;
    const std::string name = "\x1b[8A\x1b[J.mp3";
    const std::string gone = "gone\n\x1b[8A\x1b[J.mp3";
    const std::string shown_name = path("") + "^[[8A^[[J.mp3";
    const std::string shown_gone = path("") + "gone^J^[[8A^[[J.mp3";
    const std::string title = "\x1b]52;c;SGVsbG8=\a";
    write_file(path(name), "audio" + record_of({title, "\x1b[8A\x1b[J", "\x1b[8mhidden", "\x9b"s + "2J",
                                                "\xc2\x9b"s + "1m\xc3\xa9t\xe9\rrest", 17}));
    const std::string lines = title + "\n\x1b[8A\x1b[J\n\x1b[8mhidden\n\x9b" + "2J\n\xc2\x9b" + "1m\xc3\xa9t\xe9\n17\n";
    const std::string shown_lines = "^[]52;c;SGVsbG8=^G\n^[[8A^[[J\n^[[8mhidden\nM-^[2J\nM-BM-^[1m\xc3\xa9t\xe9\n17\n";
    const std::string no_record(no_record_lines);
    // Too long to open, and for the buffer that a message's path is shown
    // through: the message goes out in pieces.
    const std::string longest(std::size_t{3} * PATH_MAX, '\x1b');
    std::string shown_longest = path("");
    for (std::size_t i = 0; i < longest.size(); ++i)
        shown_longest += "^[";
    struct {
        const char* name;
        bool show;
        std::string file;
        std::string at_terminal;
        std::string into_pipe;
    } const rows[] = {
        // clang-format off
        {"id3show, a record of controls not shown exactly", true, name,
         "Can't show " + shown_name + " exactly\n" + shown_lines,
         "Can't show " + path(name) + " exactly\n" + lines},
        {"id3show, a missing file", true, gone, "Can't open " + shown_gone + "\n" + no_record,
         "Can't open " + path(gone) + "\n" + no_record},
        {"id3stamp, a missing file", false, gone, "Can't open " + shown_gone + "\n",
         "Can't open " + path(gone) + "\n"},
        {"id3show, a path longer than the buffer", true, longest, "Can't open " + shown_longest + "\n" + no_record,
         "Can't open " + path(longest) + "\n" + no_record},
        {"id3stamp, a path longer than the buffer", false, longest, "Can't open " + shown_longest + "\n",
         "Can't open " + path(longest) + "\n"},
        // clang-format on
    };
    for (const auto& row : rows) {
        for (const bool terminal : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (terminal ? ", at a terminal" : ", into a pipe"));
            // At a terminal, a raw one: what the run writes is shown
            // unchanged, a line feed not made a carriage return and one.
            pseudo_terminal shown(terminal_mode::raw);
            int ends[2] = {-1, -1};
            if (!terminal)
                ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0) << std::strerror(errno);
            const int write_end = terminal ? shown.terminal() : ends[1];
            child_run child = start_tool({.args = {path(row.file)},
                                          .input = input_of("T"),
                                          .stdout_fd = write_end,
                                          .stderr_fd = write_end,
                                          .program = row.show ? ID3SHOW_BIN : ID3STAMP_BIN});
            shown.close_terminal();
            std::string out;
            if (terminal) {
                out = shown.shown_until_closed();
            } else {
                ::close(ends[1]);
                out = written(ends[0]);
                ::close(ends[0]);
            }
            run_result r = finish_tool(child);
            r.out = out;
            expect_shown(r, 1, "", terminal ? row.at_terminal : row.into_pipe);
            if (terminal)
                EXPECT_EQ(r.out.find_first_of("\x1b\a\x9b"), std::string::npos);
        }
    }
}

}  // namespace
