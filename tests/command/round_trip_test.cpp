// The round trip of a record: tagged by id3stamp, shown by id3show, tagged
// again from what was shown, a file is byte for byte as it was; fixed
// records, 10,000 random ones, and the one thing lost.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "support/command.hpp"

namespace {

using namespace std::string_literals;

struct values {
    std::array<std::string, 5> text;
    std::string genre;
};

std::string input_lines(const values& v)
{
    std::string lines;
    for (const std::string& t : v.text)
        lines += t + "\n";
    return lines + v.genre + "\n";
}

// Runs the program with this standard input and output, and returns its
// exit status (-1 for a signal).
int spawn(const std::vector<std::string>& args, int in, int out)
{
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (failed != 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Tags the files in turn from one file of records, a run each, as the
// README's loop does; every run must succeed and all the records be taken.
void tag_in_turn(const std::vector<std::string>& files, const std::string& records)
{
    const int in = ::open(records.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    for (const std::string& f : files)
        ASSERT_EQ(spawn({ID3STAMP_BIN, f}, in, out), 0) << f;
    EXPECT_EQ(::lseek(in, 0, SEEK_CUR), off_t(read_file(records).size())) << "records left over in " << records;
    ::close(in);
    ::close(out);
}

class RoundTrip : public Show {
protected:
    // Tags a file per record with id3stamp, shows them all in one id3show
    // run, tags them again from what was shown: each file must be as the
    // first tagging left it.
    void expect_round_trip(const std::vector<values>& records)
    {
        std::vector<std::string> files;
        files.reserve(records.size());
        std::string input;
        for (std::size_t i = 0; i < records.size(); ++i) {
            files.push_back(path(std::to_string(i) + ".mp3"));
            // Files of every size around the record's: none, part of one,
            // one without a record.
            write_file(files.back(), std::string(std::array<std::size_t, 5>{0, 1, 127, 128, 1000}[i % 5], '\0'));
            input += input_lines(records[i]);
        }
        write_file(path("records.txt"), input);
        tag_in_turn(files, path("records.txt"));
        std::vector<std::string> tagged;
        tagged.reserve(files.size());
        for (const std::string& f : files)
            tagged.push_back(read_file(f));

        const int out = ::open(path("shown.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(out, 0);
        expect_success(show({.args = files, .stdout_fd = out}, 60000));
        ::close(out);
        tag_in_turn(files, path("shown.txt"));
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (read_file(files[i]) != tagged[i]) {
                ADD_FAILURE() << "record " << i << " changed; its input was "
                              << ::testing::PrintToString(input_lines(records[i]));
                return;
            }
        }
    }
};

constexpr std::array<std::size_t, 5> widths{30, 30, 30, 4, 30};

// Whether id3stamp stores the value as a field whose last byte that is no
// space is a zero byte: shown, that zero is taken for padding. A comment of
// the v1.1 form (zero, then a byte that is not) goes whole, and is exempt.
bool ends_in_zero(const std::string& value, std::size_t field)
{
    std::string stored = value.substr(0, widths[field]);
    stored.resize(widths[field], ' ');
    if (field == 4 && stored[28] == '\0' && stored[29] != '\0')
        return false;
    const std::size_t last = stored.find_last_not_of(' ');
    return last != std::string::npos && stored[last] == '\0';
}

TEST_F(RoundTrip, FixedRecords)
{
    const std::string full(40, 'x');
    const std::vector<values> records{
        {{"Song", "Band", "Disc", "1999", "Nice"}, "17"},
        {{"", "", "", "", ""}, "-"},
        {{"", "", "", "", ""}, "0"},
        {{" ", "  ", std::string(30, ' '), "    ", std::string(31, ' ')}, "255"},
        {{full, full, full, full, full}, "254"},
        {{"\0inside\0x"s, "a\0 b"s, "\xe9t\xe9", "19\r99", "Nice\r"}, "-1"},
        {{" lead", "tab\there", "\x01\x7f\xff", "\0\0\0y"s, std::string(28, 'c') + "\0\x07"s}, "300"},
        {{"T", "A", "B", "Y", "Nice"s + std::string(24, ' ') + "\0 "s}, "12"},
        {{"T", "A", "B", "Y", "Nice"s + std::string(24, '\0') + "\0\xff"s}, "1"},
        {{"T", "A", "B", "Y", std::string(28, 'c') + "\0"s}, "2"},
    };
    for (const values& v : records)
        for (std::size_t field = 0; field < 5; ++field)
            ASSERT_FALSE(ends_in_zero(v.text[field], field)) << v.text[field];
    expect_round_trip(records);
}

// Records of any bytes but a line feed: carriage returns (dropped on the
// way in), zero bytes, spaces, bytes above 127; lengths about each width,
// spaces alone; every genre. A value that ends in a zero byte is not
// generated: that zero is the one thing lost (see below). A tool built with
// the sanitizers takes 15 times as long to start, and one run under an
// emulator 30 times: there a tenth of them are run, and the build that
// ships, natively, runs them all.
TEST_F(RoundTrip, RandomRecords)
{
#if defined(ID3STAMP_ADDRESS_SANITIZER) || defined(ID3STAMP_EMULATED)
    constexpr int count = 1000;
#else
    constexpr int count = 10000;
#endif
    std::mt19937 random(20261213);
    const std::string bytes = "az09-_\t \0\0\x01\x7f\x80\xe9\xff"s;
    const auto any = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    std::vector<values> records;
    records.reserve(count);
    for (int i = 0; i < count; ++i) {
        values v;
        for (std::size_t field = 0; field < 5; ++field) {
            const std::size_t w = widths[field];
            const std::array<std::size_t, 7> lengths{0, 1, w - 1, w, w + 1, any(2 * w + 1), any(w + 1)};
            std::string value(lengths[any(lengths.size())], ' ');
            if (any(6) != 0) {
                for (char& c : value)
                    c = bytes[any(bytes.size())];
            }
            if (ends_in_zero(value, field))
                value[value.substr(0, w).find_last_not_of(' ')] = 'z';
            for (std::size_t crs = any(3); crs > 0 && any(4) == 0; --crs)
                value.insert(any(value.size() + 1), 1, '\r');
            v.text[field] = value;
        }
        v.genre = i % 256 == 255 && any(2) == 0 ? "-" : std::to_string(i % 256);
        records.push_back(v);
    }
    expect_round_trip(records);
}

// The one loss: a value that ends in a zero byte loses it, taken for
// padding; readers, which stop at the first zero, show the same.
TEST_F(Show, AValueEndingInAZeroByteLosesIt)
{
    write_file(path("f"), "");
    write_file(path("in"), input_of("Song\0"s));
    tag_in_turn({path("f")}, path("in"));
    EXPECT_EQ(read_file(path("f")), record_of({"Song\0"s, "Band", "Disc", "1999", "Nice", 17}));
    const run_result r = show({.args = {path("f")}});
    expect_shown(r, 0, "", "Song\nBand\nDisc\n1999\nNice\n17\n");
    write_file(path("in"), r.out);
    tag_in_turn({path("f")}, path("in"));
    EXPECT_EQ(read_file(path("f")), record_for("Song"));
}

}  // namespace
