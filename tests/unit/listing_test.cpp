// A record as a line of a listing, and a line read back: what each field
// gives, how bytes are escaped, what is a fault of a line, and that every
// record comes back as what it lists.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "listing.hpp"
#include "listing_reader.hpp"
#include "support/test_files.hpp"

namespace {

using namespace std::string_literals;

// A record of these 128 bytes.
tag_record whole(const std::string& bytes)
{
    tag_record record{};
    EXPECT_EQ(bytes.size(), tag_size);
    std::copy(bytes.begin(), bytes.end(), record.begin());
    return record;
}

std::span<const unsigned char> bytes_of(const std::string& s)
{
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

std::string line_of(const std::string& path, const tag_record* record)
{
    std::vector<unsigned char> out(max_listing_line(path.size()));
    const std::size_t size = list_line(bytes_of(path), record, out);
    return {reinterpret_cast<const char*>(out.data()), size};
}

// A field's bytes padded to its width.
std::string padded_to(const std::string& bytes, std::size_t width, char pad = ' ')
{
    std::string field = bytes;
    field.resize(width, pad);
    return field;
}

// A record of these fields, each padded with spaces; the empty title is a
// zero byte.
tag_record record_with(const std::string& title, const std::string& comment, unsigned char genre,
                       const std::string& artist = "", const std::string& year = "")
{
    return whole(padded_record({title.empty() ? "\0"s : title, artist, "", year, comment}, genre));
}

TEST(Listing, EachFieldAndByteAsTheLineHoldsIt)
{
    const std::string nice_track = padded_to("Nice", 28) + "\0"s;
    struct {
        const char* name;
        std::string path;
        tag_record record;
        std::string line;
    } const cases[] = {
        // clang-format off
        {"id3stamp's record", "a.mp3", whole(record_of({"Song", "Band", "Disc", "1999", "Nice", 17})),
         "a.mp3\tSong\tBand\tDisc\t1999\tNice\t\t17\n"},
        {"another program's, padded with zero bytes", "./b.mp3",
         whole(padded_record({"Song", "", "", "99", ""}, 0, '\0')),
         "./b.mp3\tSong\t\t\t99\t\t\t0\n"},
        {"an empty title, no genre", "c", record_with("", "", 255), "c\t\t\t\t\t\t\t-\n"},
        {"a title of spaces alone", "c", record_with(" ", "", 1), "c\t \t\t\t\t\t\t1\n"},
        {"ID3v1.1, track 10, whose byte is a line feed", "d", record_with("", nice_track + "\n", 13, "", "2001"),
         "d\t\t\t\t2001\tNice\t10\t13\n"},
        {"ID3v1.1, track 13 after a full comment", "d", record_with("", std::string(28, 'c') + "\0\r"s, 255),
         "d\t\t\t\t\t" + std::string(28, 'c') + "\t13\t-\n"},
        {"a comment whose bytes 28 and 29 are zero holds no track", "d", record_with("", padded_to("Nice", 30, '\0'), 2),
         "d\t\t\t\t\tNice\t\t2\n"},
        {"the named escapes, and a zero byte inside a value", "e", record_with("a\tb\nc\rd\\e\0f"s, "", 0),
         "e\ta\\tb\\nc\\rd\\\\e\\0f\t\t\t\t\t\t0\n"},
        {"the controls a terminal would obey", "f", record_with("\x1b]52;\a\x7f\x9b", "", 5, "\xc2\x9b" "1m"),
         "f\t\\x1b]52;\\x07\\x7f\\x9b\t\\xc2\\x9b1m\t\t\t\t\t5\n"},
        {"letters of UTF-8 and Latin-1 as they are", "g", record_with("\xc3\xa9t\xc4\x9f \xe9t\xe9", "", 1),
         "g\t\xc3\xa9t\xc4\x9f \xe9t\xe9\t\t\t\t\t\t1\n"},
        {"a path holding a tab, a line feed and a backslash", "h\ti\nj\\k.mp3", record_with("", "", 0),
         "h\\ti\\nj\\\\k.mp3\t\t\t\t\t\t\t0\n"},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(line_of(c.path, &c.record), c.line);
    }
    EXPECT_EQ(line_of("-dash.mp3", nullptr), "-dash.mp3\t\t\t\t\t\t\t-\n");
}

// Every record, listed and read back, is what it lists, and lists again
// as it did; its line fits max_listing_line.
TEST(Listing, EveryRecordComesBackAsItLists)
{
    std::mt19937 random(20261213);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> path_size(1, 40);
    for (int i = 0; i < 10000; ++i) {
        tag_record record{};
        blank_record(record);
        for (std::size_t at = marker_size; at < tag_size; ++at) {
            // Mostly padding or letters, some of every byte.
            const int roll = byte(random);
            record[at] = roll < 64 ? ' ' : roll < 96 ? '\0' : static_cast<unsigned char>(byte(random));
        }
        std::string path;
        for (int n = path_size(random); n > 0; --n)
            path += static_cast<char>(1 + byte(random) % 255);
        const std::string line = line_of(path, &record);
        ASSERT_LE(line.size(), max_listing_line(path.size()));
        ASSERT_EQ(line.find('\n'), line.size() - 1);
        const listed_line read = read_line(bytes_of(line.substr(0, line.size() - 1)));
        const listed_file& file = read.file;
        ASSERT_EQ(read.problem.fault, line_fault::none) << line;
        EXPECT_EQ(std::string(file.path.data(), file.path_size), path);
        EXPECT_EQ(as_string(file.record), as_string(listed_form(record))) << line;
        EXPECT_EQ(line_of(path, &file.record), line);
    }
}

TEST(Listing, WhatALineMayNotHold)
{
    const std::string good = "\tTitle\tBand\tDisc\t1999\tNice\t";
    struct {
        const char* name;
        std::string line;
        line_fault fault;
        std::size_t column;
    } const cases[] = {
        // clang-format off
        {"seven columns", "a.mp3\tT\tB\tD\t1999\tC\t17", line_fault::columns, 0},
        {"nine columns", "a.mp3" + good + "\t17\t", line_fault::columns, 0},
        {"an empty path", good + "\t17", line_fault::empty_path, 0},
        {"a path of PATH_MAX bytes", std::string(PATH_MAX, 'p') + good + "\t17", line_fault::path_too_long, 0},
        {"a zero byte in the path", "a\\0b" + good + "\t17", line_fault::zero_in_path, 0},
        {"a backslash at a value's end", "a\tTi\\\tB\tD\t1999\tC\t\t17", line_fault::bad_escape, 1},
        {"an unknown escape in the artist", "a\tT\tB\\q\tD\t1999\tC\t\t17", line_fault::bad_escape, 2},
        {"a short hex escape", "a\tT\tB\tD\\x4\t1999\tC\t\t17", line_fault::bad_escape, 3},
        {"a hex escape with no digit", "a\tT\tB\tD\t1999\tC\\xg1\t\t17", line_fault::bad_escape, 5},
        {"a title of 31 bytes", "a\t" + std::string(31, 't') + "\tB\tD\t1999\tC\t\t17", line_fault::too_long, 1},
        {"a title of 31 bytes, by escapes", "a\t" + std::string(30, 't') + "\\t\tB\tD\t1999\tC\t\t17",
         line_fault::too_long, 1},
        {"a year of 5 bytes", "a\tT\tB\tD\t19999\tC\t\t17", line_fault::too_long, 4},
        {"a comment of 29 bytes with a track", "a\tT\tB\tD\t1999\t" + std::string(29, 'c') + "\t3\t17",
         line_fault::comment_with_track, 5},
        {"a comment whose byte 28 is a zero", "a\tT\tB\tD\t1999\t" + std::string(28, 'c') + "\\0\t\t17",
         line_fault::comment_makes_track, 5},
        {"a track that is no number", "a" + good + "x\t17", line_fault::track_not_number, 6},
        {"a track of 0", "a" + good + "0\t17", line_fault::track_out_of_range, 6},
        {"a track of 256", "a" + good + "256\t17", line_fault::track_out_of_range, 6},
        {"a genre that is a name", "a" + good + "\tRock", line_fault::genre_not_number, 7},
        {"an empty genre", "a" + good + "\t", line_fault::genre_not_number, 7},
        {"a negative genre", "a" + good + "\t-1", line_fault::genre_not_number, 7},
        {"a genre of 256", "a" + good + "\t256", line_fault::genre_out_of_range, 7},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const line_problem problem = read_line(bytes_of(c.line)).problem;
        EXPECT_EQ(problem.fault, c.fault);
        EXPECT_EQ(problem.column, c.column);
    }
}

// What a line that is no fault gives: the values id3stamp would write for
// them; a file without a record for the line of empty values and "-",
// whatever the line's ending.
TEST(Listing, ALineGivesTheRecordIdStampWrites)
{
    struct {
        const char* name;
        std::string line;
        bool has_record;
        tag_record record;
    } const cases[] = {
        // clang-format off
        {"plain values", "a.mp3\tSong\tBand\tDisc\t1999\tNice\t\t17", true,
         whole(record_of({"Song", "Band", "Disc", "1999", "Nice", 17}))},
        {"a spreadsheet's line end", "a.mp3\tSong\tBand\tDisc\t1999\tNice\t\t17\r", true,
         whole(record_of({"Song", "Band", "Disc", "1999", "Nice", 17}))},
        {"a track", "a\t\t\t\t\tNice\t13\t-", true, record_with("", padded_to("Nice", 28) + "\0\r"s, 255)},
        {"hex escapes in either case", "a\t\\x41\\x6a\t\t\t\t\t\t0", true, whole(record_of({"Aj", "", "", "", "", 0}))},
        {"no values, no genre: no record", "a\t\t\t\t\t\t\t-", false, whole(record_of({"", "", "", "", "", 255}))},
        {"no values, genre 255: no record", "a\t\t\t\t\t\t\t255", false, whole(record_of({"", "", "", "", "", 255}))},
        {"no values but a genre", "a\t\t\t\t\t\t\t0", true, whole(record_of({"", "", "", "", "", 0}))},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const listed_line read = read_line(bytes_of(c.line));
        const listed_file& file = read.file;
        ASSERT_EQ(read.problem.fault, line_fault::none);
        EXPECT_EQ(file.has_record, c.has_record);
        EXPECT_EQ(as_string(file.record), as_string(c.record));
    }
    for (const std::string header : {"path\ttitle\tartist\talbum\tyear\tcomment\ttrack\tgenre",
                                     "path\ttitle\tartist\talbum\tyear\tcomment\ttrack\tgenre\r"})
        EXPECT_TRUE(is_listing_header(bytes_of(header)));
    EXPECT_FALSE(is_listing_header(bytes_of("path\ttitle\tartist\talbum\tyear\tcomment\ttrack\tgenr")));
}

}  // namespace
