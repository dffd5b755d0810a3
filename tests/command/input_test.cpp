// How the tool takes its input: a record from standard input, runs in turn
// on one file of records, batch loops, input that ends or cannot be read.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/command.hpp"

namespace {

using Input = SharedInput;

TEST_F(Input, UsageReadsNoInput)
{
    const int fd = open_input(input_of("T"));
    const run_result r = run_tool({.args = {}, .stdin_fd = fd});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
    ::close(fd);
}

// A standard input that cannot be read is a failure, never a short record,
// and the file is not touched.
TEST_F(Input, UnreadableInputIsRefused)
{
    write_file(path("f"), "audio");
    // A terminal whose other side has gone gives EIO.
    const int pty = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(pty, 0);
    ASSERT_EQ(::grantpt(pty), 0);
    ASSERT_EQ(::unlockpt(pty), 0);
    ::close(::open(::ptsname(pty), O_RDWR | O_NOCTTY));
    const int dir = ::open(path("").c_str(), O_RDONLY | O_DIRECTORY);
    for (const int input : {dir, pty}) {
        expect_ending(run_tool({.args = {path("f")}, .stdin_fd = input}, 5000), 1, "Can't read input\n");
        EXPECT_EQ(read_file(path("f")), "audio");
    }
    ::close(dir);
    ::close(pty);
}

// Runs in turn on one seekable input take one record each, including a run
// whose file cannot be opened.
TEST_F(Input, RunsTakeConsecutiveRecords)
{
    const std::string records[] = {input_of("First", "1"), input_of("Second", "  2 trailing"),
                                   "Third\r\nBand\r\nDisc\r\n1999\r\nNice\r\n\r\n\r\n3\r\n"};
    const int fd = open_input(records[0] + records[1] + records[2]);
    write_file(path("a"), "");
    write_file(path("c"), "");

    expect_success(run_tool({.args = {path("a")}, .stdin_fd = fd}));
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), off_t(records[0].size()));
    EXPECT_EQ(run_tool({.args = {path("b")}, .stdin_fd = fd}).status, 1);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), off_t(records[0].size() + records[1].size()));
    expect_success(run_tool({.args = {path("c")}, .stdin_fd = fd}));
    ::close(fd);

    EXPECT_EQ(read_file(path("a")), record_for("First", 1));
    EXPECT_EQ(read_file(path("c")), record_for("Third", 3));
}

// A blank genre line means no genre and must not take the next record's
// title; text on a genre line is refused and its line taken, even one that
// starts with a zero byte, so the next run has the next record; a number may
// follow blank lines. Every other file is tagged with its own record.
//
// A run reads 4,096 bytes first: the first record's blank lines end at byte
// 4,091, and the white space that starts the next title runs past that
// block. The run must give back all of it, from the start of its line,
// though that lies before the bytes the reader then holds.
TEST_F(Input, GenreLinesInAFileOfRecords)
{
    using namespace std::string_literals;
    const std::string to_4091(4091 - input_of("A", "").size(), '\n');
    const std::string spaced_title = std::string(20, ' ') + "Next";
    constexpr int refused = -1;
    struct {
        std::string title;
        std::string genre_line;
        int genre;
    } const records[] = {
        // clang-format off
        {"A", to_4091, 0xFF},
        {spaced_title, "2", 2},
        {"B", "", 0xFF},
        {"C", "Rock", refused},
        {"D", "\n \n5", 5},
        {"E", "", 0xFF},
        {"F", "7", 7},
        {"G", "\0 zero"s, refused},
        {"H", "8", 8},
        // clang-format on
    };
    ASSERT_EQ(input_of("A", to_4091).size(), 4091u);
    std::string input;
    for (const auto& r : records)
        input += input_of(r.title, r.genre_line);
    const int fd = open_input(input);
    for (const auto& r : records) {
        SCOPED_TRACE(r.title);
        write_file(path("f"), "audio");
        const run_result run = run_tool({.args = {path("f")}, .stdin_fd = fd});
        if (r.genre == refused) {
            expect_ending(run, 1, "Line 6 is not a genre\n");
            EXPECT_EQ(read_file(path("f")), "audio");
        } else {
            expect_success(run);
            EXPECT_EQ(read_file(path("f")), "audio" + record_for(r.title, static_cast<unsigned char>(r.genre)));
        }
    }
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), off_t(input.size()));
    ::close(fd);
}

// A line lost from a file of records (here file 2's comment) puts a title
// on the sixth line of every later run: each is refused, and the last run,
// which finds the end of the input where its sixth line was, is incomplete.
// No file is tagged with a record out of step.
TEST_F(Input, ALostLineRefusesTheRunsAfterIt)
{
    std::string input;
    for (const char* n : {"1", "2", "3", "4"}) {
        const std::string s = n;
        for (const std::string& line : {"Title " + s, "Artist " + s, "Album " + s, "199" + s, "Comment " + s, s})
            input += line + "\n";
    }
    const std::string comment_2 = "Comment 2\n";
    input.erase(input.find(comment_2), comment_2.size());
    const int fd = open_input(input);
    for (const char* f : {"1.mp3", "2.mp3", "3.mp3", "4.mp3"})
        write_file(path(f), "audio");

    expect_success(run_tool({.args = {path("1.mp3")}, .stdin_fd = fd}));
    for (const auto& [f, said] : {std::pair{"2.mp3", "Line 6 is not a genre\n"},
                                  {"3.mp3", "Line 6 is not a genre\n"},
                                  {"4.mp3", "Incomplete input\n"}}) {
        SCOPED_TRACE(f);
        expect_ending(run_tool({.args = {path(f)}, .stdin_fd = fd}), 1, said);
        EXPECT_EQ(read_file(path(f)), "audio");
    }
    ::close(fd);
    EXPECT_EQ(read_file(path("1.mp3")),
              "audio" + record_of({"Title 1", "Artist 1", "Album 1", "1991", "Comment 1", 1}));
}

// The batch loop of the README: names from one file, records from another.
// IFS= keeps a name's leading space.
TEST_F(Input, ShellLoopOverFiles)
{
    write_file(path("tags.txt"), input_of("One", "1") + input_of("Two", "2") + input_of("Three", "3"));
    write_file(path("files.txt"), "1.mp3\nmissing.mp3\n 3.mp3\n");
    for (const char* f : {"1.mp3", " 3.mp3"})
        write_file(path(f), "audio");
    const std::string script = "cd '" + path("") +
                               "' && while IFS= read -r f <&3; do '" ID3STAMP_BIN
                               "' \"$f\" 2>/dev/null || echo \"$f\" >> failed; done 3< files.txt < tags.txt";
    ASSERT_EQ(std::system(script.c_str()), 0);
    EXPECT_EQ(read_file(path("1.mp3")), "audio" + record_for("One", 1));
    EXPECT_EQ(read_file(path(" 3.mp3")), "audio" + record_for("Three", 3));
    EXPECT_EQ(read_file(path("failed")), "missing.mp3\n");
}

// A typed genre line ends the run: it must not wait for the end of input.
TEST_F(Input, EndsAfterTheGenreLineOnAnOpenPipe)
{
    write_file(path("a"), "x");
    const run_result r = run_tool({.args = {path("a")}, .input = input_of("T"), .hold_input_open = true}, 5000);
    EXPECT_FALSE(r.timed_out);
    expect_success(r);
    EXPECT_EQ(read_file(path("a")), std::string("x") + record_for("T"));
}

}  // namespace
