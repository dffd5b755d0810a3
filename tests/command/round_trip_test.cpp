// The round trip of a record: tagged by id3stamp, shown by id3show, tagged
// again from what was shown, a file is byte for byte as it was; fixed
// records known by their bytes, 10,000 random ones, and the one thing lost.
#include <fcntl.h>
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

// Tags the files in turn from one file of records, a run each, as the
// README's loop does; every run must succeed and all the records be taken.
void tag_in_turn(const std::vector<std::string>& files, const std::string& records)
{
    const int in = ::open(records.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    for (const std::string& f : files) {
        const run_result r = run_tool({.args = {f}, .stdin_fd = in, .stdout_fd = out});
        ASSERT_EQ(r.status, 0) << f << ": " << r.err;
    }
    EXPECT_EQ(::lseek(in, 0, SEEK_CUR), off_t(read_file(records).size())) << "records left over in " << records;
    ::close(in);
    ::close(out);
}

class RoundTrip : public Show {
protected:
    // The sizes of the files before the first tagging: none, part of a
    // record, one without a record.
    static constexpr std::array<std::size_t, 5> sizes{0, 1, 127, 128, 1000};

    // Tags a file per record with id3stamp, shows them all in one id3show
    // run, tags them again from what was shown: each file must be as the
    // first tagging left it. Returns the files as tagged first.
    std::vector<std::string> expect_round_trip(const std::vector<values>& records)
    {
        std::vector<std::string> files;
        files.reserve(records.size());
        std::string input;
        for (std::size_t i = 0; i < records.size(); ++i) {
            files.push_back(path(std::to_string(i) + ".mp3"));
            write_file(files.back(), std::string(sizes[i % sizes.size()], '\0'));
            input += input_lines(records[i]);
        }
        write_file(path("records.txt"), input);
        tag_in_turn(files, path("records.txt"));
        std::vector<std::string> tagged;
        tagged.reserve(files.size());
        for (const std::string& f : files)
            tagged.push_back(read_file(f));

        const int out = ::open(path("shown.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(out, 0);
        expect_success(show({.args = files, .stdout_fd = out}, 60000));
        ::close(out);
        tag_in_turn(files, path("shown.txt"));
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (read_file(files[i]) != tagged[i]) {
                ADD_FAILURE() << "record " << i << " changed; its input was "
                              << ::testing::PrintToString(input_lines(records[i]));
                break;
            }
        }
        return tagged;
    }
};

// Records known by their bytes: each row's input, and the record id3stamp
// writes of it, which is still there after the round trip. A value ending
// in a zero byte would lose it (below), so none here does; a comment of the
// v1.1 form, a zero byte then one that is not, keeps both.
TEST_F(RoundTrip, FixedRecords)
{
    const std::string full(40, 'x');
    const std::string c28(28, 'c');
    const std::string nice24 = "Nice" + std::string(24, ' ');
    const std::string zeros24 = "Nice" + std::string(24, '\0');
    struct row {
        const char* name;
        values input;
        std::string record;
    };
    const row rows[] = {
        {"the usual fields",
         {{"Song", "Band", "Disc", "1999", "Nice"}, "17"},
         record_of({"Song", "Band", "Disc", "1999", "Nice", 17})},
        {"empty, no genre", {{"", "", "", "", ""}, "-"}, record_of({"", "", "", "", "", 255})},
        {"empty, genre 0", {{"", "", "", "", ""}, "0"}, record_of({"", "", "", "", "", 0})},
        {"spaces alone",
         {{" ", "  ", std::string(30, ' '), "    ", std::string(31, ' ')}, "255"},
         padded_record({"", "", "", "", ""}, 255)},
        {"every field past its width",
         {{full, full, full, full, full}, "254"},
         padded_record({full, full, full, full, full}, 254)},
        {"zero bytes inside, bytes above 127, carriage returns dropped, genre -1",
         {{"\0inside\0x"s, "a\0 b"s, "\xe9t\xe9", "19\r99", "Nice\r"}, "-1"},
         padded_record({"\0inside\0x"s, "a\0 b"s, "\xe9t\xe9", "1999", "Nice"}, 255)},
        {"controls, a track 7 behind a full comment, genre 300",
         {{" lead", "tab\there", "\x01\x7f\xff", "\0\0\0y"s, c28 + "\0\x07"s}, "300"},
         padded_record({" lead", "tab\there", "\x01\x7f\xff", "\0\0\0y"s, c28 + "\0\x07"s}, 44)},
        {"a track 32, a space, behind spaces",
         {{"T", "A", "B", "Y", nice24 + "\0 "s}, "12"},
         padded_record({"T", "A", "B", "Y", nice24 + "\0 "s}, 12)},
        {"a track 255 behind zero bytes",
         {{"T", "A", "B", "Y", zeros24 + "\0\xff"s}, "1"},
         padded_record({"T", "A", "B", "Y", zeros24 + "\0\xff"s}, 1)},
        {"a comment's byte 28 zero, its byte 29 the padding",
         {{"T", "A", "B", "Y", c28 + "\0"s}, "2"},
         padded_record({"T", "A", "B", "Y", c28 + "\0"s}, 2)},
    };
    std::vector<values> records;
    for (const row& r : rows)
        records.push_back(r.input);
    const std::vector<std::string> tagged = expect_round_trip(records);
    ASSERT_EQ(tagged.size(), std::size(rows));
    for (std::size_t i = 0; i < tagged.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        // A file of zero bytes holds no record, whatever its size.
        EXPECT_EQ(tagged[i], std::string(sizes[i % sizes.size()], '\0') + rows[i].record);
    }
}

// Records of any bytes but a line feed: carriage returns (dropped on the
// way in), zero bytes, spaces, bytes above 127; lengths about each width,
// spaces alone; every genre. A value that ends in a zero byte is not
// generated: that zero is the one thing lost (see below), and the comments
// of the v1.1 form that end so are among the fixed records.
TEST_F(RoundTrip, RandomRecords)
{
    constexpr int count = random_records;
    std::mt19937 random(20261213);
    const std::string bytes = "az09-_\t \0\0\x01\x7f\x80\xe9\xff"s;
    const auto any = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    std::vector<values> records;
    records.reserve(count);
    for (int i = 0; i < count; ++i) {
        values v;
        for (std::size_t field = 0; field < 5; ++field) {
            const std::size_t w = width_of(field);
            const std::array<std::size_t, 7> lengths{0, 1, w - 1, w, w + 1, any(2 * w + 1), any(w + 1)};
            std::string value(lengths[any(lengths.size())], ' ');
            if (any(6) != 0) {
                for (char& c : value)
                    c = bytes[any(bytes.size())];
            }
            // The last byte of a field that is no space is no zero byte.
            if (const std::size_t last = value.substr(0, w).find_last_not_of(' ');
                last != std::string::npos && value[last] == '\0')
                value[last] = 'z';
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
TEST_F(RoundTrip, AValueEndingInAZeroByteLosesIt)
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
