// The field reader: what it takes of its input, handed to it whole and in
// pieces of every size, where it stops, and reading a real descriptor.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "field_reader.hpp"
#include "line_feed.hpp"
#include "support/chopped_input.hpp"
#include "support/test_files.hpp"
#include "tag_record.hpp"

namespace {

class FieldReader : public scratch_dir {};

struct outcome {
    std::string record;
    std::size_t consumed = 0;
    input_status status = input_status::incomplete;
};

// The input handed out in pieces of `piece` bytes (0: as much as asked).
outcome read_in_pieces(std::string_view input, std::size_t piece, bool fails = false,
                       std::size_t end_at = std::string_view::npos)
{
    chopped_input source{.input = input, .piece = piece, .fails = fails, .end_at = end_at};
    const chopped_reading read = read_chopped(source);
    EXPECT_LE(read.consumed, source.pos);
    return {as_string(read.record), read.consumed, read.status};
}

std::string lines(std::string_view title, std::string_view artist = "Band", std::string_view album = "Disc",
                  std::string_view year = "1999", std::string_view comment = "Nice")
{
    std::string s;
    for (std::string_view l : {title, artist, album, year, comment})
        (s += l) += '\n';
    return s;
}

struct reader_case {
    std::string name;
    std::string input;  // what the reader must take
    std::string rest;   // what follows it and must be left
    fields expect;      // the record, when it is complete
    input_status status = input_status::complete;
};

constexpr input_status refused = input_status::not_a_genre;

const std::string long_35 = std::string(30, 'x') + "12345";

// The search for a line feed (src/line_feed.cpp) takes 16 and 64 bytes at a
// time where it has a vector unit, and a word at a time where it has not:
// a line feed at each position of a 64-byte window where a search starts
// (behind a field's width) and where one ends (the genre line, a few bytes
// before the end of what a refill holds), zero bytes before it, which a
// search a word at a time must not take for line feeds, and a last line with
// none.
std::vector<reader_case> with_line_feed_rows(std::vector<reader_case> rows)
{
    const std::string width(30, 't');
    const fields cut = {width, "Band", "Disc", "1999", "Nice", 1};
    for (std::size_t past = 0; past < 64; ++past) {
        const std::string n = std::to_string(past);
        rows.push_back(
            {"line feed " + n + " bytes past the width", lines(width + std::string(past, 'u')) + "1\n", "", cut});
        rows.push_back({"genre line " + n + " bytes past the digit",
                        lines("T") + "5" + std::string(past, 'x') + "\n",
                        "U\n",
                        {"T", "Band", "Disc", "1999", "Nice", 5}});
    }
    rows.push_back({"zero bytes before the line feed", lines(width + std::string(40, '\0')) + "1\n", "", cut});
    rows.push_back({"long lines, the genre line unended",
                    width + "uu\nA\nB\nY\n" + std::string(100, 'c') + "\n7" + std::string(100, ' '),
                    "",
                    {width, "A", "B", "Y", std::string(30, 'c'), 7}});
    return rows;
}

const std::vector<reader_case> cases = with_line_feed_rows({
    // clang-format off
    {"typical", lines("Song") + "17\n", "", {"Song", "Band", "Disc", "1999", "Nice", 0x11}},
    {"crlf", "Title\r\nBand\r\nDisc\r\n1999\r\nNice\r\n17\r\n", "", {"Title", "Band", "Disc", "1999", "Nice", 17}},
    {"cr mid line dropped", lines("Ab\rc") + "1\n", "", {"Abc", "Band", "Disc", "1999", "Nice", 1}},
    {"only crs is empty", lines("\r\r\r") + "1\n", "", {"", "Band", "Disc", "1999", "Nice", 1}},
    {"long line cut", lines(long_35) + "1\n", "", {long_35.substr(0, 30), "Band", "Disc", "1999", "Nice", 1}},
    {"exact width", lines(std::string(30, 'w'), std::string(31, 'a')) + "1\n", "",
     {std::string(30, 'w'), std::string(30, 'a'), "Disc", "1999", "Nice", 1}},
    {"crs past width", lines(std::string(29, 'w') + "\r\r" + "yz") + "1\n", "",
     {std::string(29, 'w') + "y", "Band", "Disc", "1999", "Nice", 1}},
    {"empty title", lines("", "Artist") + "1\n", "", {"", "Artist", "Disc", "1999", "Nice", 1}},
    {"all empty", "\n\n\n\n\n0\n", "", {"", "", "", "", "", 0}},
    {"empty year", lines("T", "A", "B", "") + "1\n", "", {"T", "A", "B", "", "Nice", 1}},
    {"five digit year", lines("T", "A", "B", "19999") + "1\n", "", {"T", "A", "B", "1999", "Nice", 1}},
    {"raw bytes", lines(std::string("\0\x80\xff\xe9", 4)) + "1\n", "",
     {std::string("\0\x80\xff\xe9", 4), "Band", "Disc", "1999", "Nice", 1}},
    // The genre, after "%d": white space and blank lines first, a sign, digits.
    {"genre padded", lines("T") + " 17 \n", "", {"T", "Band", "Disc", "1999", "Nice", 0x11}},
    {"blank lines first", lines("T") + "\n \t\n\v\f\r\n17\n", "", {"T", "Band", "Disc", "1999", "Nice", 0x11}},
    {"genre 300", lines("T") + "300\n", "", {"T", "Band", "Disc", "1999", "Nice", 0x2C}},
    {"genre 256", lines("T") + "256\n", "", {"T", "Band", "Disc", "1999", "Nice", 0}},
    {"genre 255", lines("T") + "255\n", "", {"T", "Band", "Disc", "1999", "Nice", 0xFF}},
    {"genre -1", lines("T") + "-1\n", "", {"T", "Band", "Disc", "1999", "Nice", 0xFF}},
    {"genre -255", lines("T") + "-255\n", "", {"T", "Band", "Disc", "1999", "Nice", 1}},
    {"genre +5", lines("T") + "+5\n", "", {"T", "Band", "Disc", "1999", "Nice", 5}},
    {"leading zero", lines("T") + "017\n", "", {"T", "Band", "Disc", "1999", "Nice", 17}},
    {"hex is zero", lines("T") + "0x11\n", "", {"T", "Band", "Disc", "1999", "Nice", 0}},
    {"past 32 bits", lines("T") + "4294967313\n", "", {"T", "Band", "Disc", "1999", "Nice", 0x11}},
    // 10^39 + 17: 10^39 is a multiple of 256.
    {"forty digits", lines("T") + "1000000000000000000000000000000000000017\n", "",
     {"T", "Band", "Disc", "1999", "Nice", 17}},
    {"digits, then text", lines("T") + "  2 trailing\n", "", {"T", "Band", "Disc", "1999", "Nice", 2}},
    // The bytes just outside "%d"'s white space (tab to carriage return)
    // and digits end the genre where they stand: before the digits, they
    // make the line text that is no genre.
    {"a backspace before the digits", lines("T") + "\b5\n", "U\n", {}, refused},
    {"a shift-out before the digits", lines("T") + "\x0e" "5\n", "U\n", {}, refused},
    {"a slash before the digits", lines("T") + "/5\n", "U\n", {}, refused},
    {"a colon after the digits", lines("T") + "5:\n", "", {"T", "Band", "Disc", "1999", "Nice", 5}},
    // "-" alone, white space around it, is no genre; other text on the
    // sixth line is refused, its line taken and the next record left.
    {"minus alone", lines("T") + "-\n", "", {"T", "Band", "Disc", "1999", "Nice", 0xFF}},
    {"minus spaced", lines("T") + " - \n", "", {"T", "Band", "Disc", "1999", "Nice", 0xFF}},
    {"minus crlf", lines("T") + "-\r\n", "U\r\n", {"T", "Band", "Disc", "1999", "Nice", 0xFF}},
    {"minus at the end", lines("T") + "- ", "", {"T", "Band", "Disc", "1999", "Nice", 0xFF}},
    {"a name", lines("T") + "Rock\n", lines("U") + "3\n", {}, refused},
    {"plus alone", lines("T") + "+\n", lines("U") + "3\n", {}, refused},
    {"minus, then a word", lines("T") + "- none\n", "U\n", {}, refused},
    {"minus, then a letter", lines("T") + "-x\n", "U\n", {}, refused},
    {"space after sign", lines("T") + "- 5\n", "U\n", {}, refused},
    {"text at the end", lines("T") + "Rock", "", {}, refused},
    // No sixth line: in a file of records out of step, the last run's.
    {"no genre line", lines("T"), "", {}, input_status::incomplete},
    {"only blanks after", lines("T") + "\n  \n", "", {"T", "Band", "Disc", "1999", "Nice", 0xFF}},
    {"no genre line feed", lines("T") + "42", "", {"T", "Band", "Disc", "1999", "Nice", 42}},
    {"fifth line unended", "T\nA\nB\nY\nlast", "", {}, input_status::incomplete},
    // Exactly the record is taken: the genre line through its line feed.
    {"next record left", lines("T") + "17 and more\n", lines("U") + "3\n",
     {"T", "Band", "Disc", "1999", "Nice", 0x11}},
    {"text line taken", lines("T") + "  pop\n", "9\n", {}, refused},
    {"after blank lines", lines("T") + "\n\n5\n", "\n6\n", {"T", "Band", "Disc", "1999", "Nice", 5}},
    // After a blank genre line, text that is not a number is the next
    // record: the whole of its line is left, leading white space included.
    {"blank genre line", lines("T") + "\n", lines("Next") + "2\n", {"T", "Band", "Disc", "1999", "Nice", 0xFF}},
    {"blank crlf lines", lines("T") + " \r\n\t\r\n", "  Next\r\n", {"T", "Band", "Disc", "1999", "Nice", 0xFF}},
    {"sign after blank line", lines("T") + "\n", "-\n", {"T", "Band", "Disc", "1999", "Nice", 0xFF}},
    // In pieces of 2, 3 and 7 a refill falls among these spaces, so going
    // back to the start of their line goes back past the bytes held.
    {"spaces across a refill", lines("T") + "\n", std::string(20, ' ') + "Next\n",
     {"T", "Band", "Disc", "1999", "Nice", 0xFF}},
    // A zero byte is a byte of the line like any other, not the end of input.
    {"genre line of a zero byte", lines("T") + std::string("\0 x\n", 4), "U\n", {}, refused},
    {"minus, then a zero byte", lines("T") + std::string("-\0\n", 3), "U\n", {}, refused},
    // White space that the input ends in is taken, with or without its line feed.
    {"blanks then end", lines("T") + "\n  ", "", {"T", "Band", "Disc", "1999", "Nice", 0xFF}},
    {"blank crlf then end", lines("T") + "\r\n\t\r", "", {"T", "Band", "Disc", "1999", "Nice", 0xFF}},
    // clang-format on
});

TEST_F(FieldReader, CasesWholeAndInPieces)
{
    for (const auto& c : cases) {
        for (std::size_t piece : {0, 1, 2, 3, 7, 64}) {
            const outcome got = read_in_pieces(c.input + c.rest, piece);
            SCOPED_TRACE(c.name + ", pieces of " + std::to_string(piece));
            EXPECT_EQ(got.status, c.status);
            if (c.status == input_status::complete)
                EXPECT_EQ(got.record, record_of(c.expect));
            EXPECT_EQ(got.consumed, c.input.size());
        }
    }
}

TEST_F(FieldReader, IncompleteInput)
{
    for (std::string input : {"", "T\n", "T\nA\nB\nY\n", "T\nA\nB\nY", "T\nA\nB\nY\nC\n", "T\nA\nB\nY\nC"}) {
        for (std::size_t piece : {0, 1}) {
            const outcome got = read_in_pieces(input, piece);
            EXPECT_EQ(got.status, input_status::incomplete) << input;
            EXPECT_EQ(got.consumed, input.size());
        }
    }
}

// The first end of input is the end: typed by hand, one Ctrl-D after a
// blank genre line finishes the record, and the reader asks for nothing
// more.
TEST_F(FieldReader, StopsAtTheFirstEnd)
{
    const std::string after = "\n17\nmore typed\n";
    for (std::size_t piece : {0, 1}) {
        const outcome ended = read_in_pieces("T\nA\nB\nY\nC\n\n" + after, piece, false, 11);
        EXPECT_EQ(ended.status, input_status::complete);
        EXPECT_EQ(ended.record, record_of({"T", "A", "B", "Y", "C", 0xFF}));
        EXPECT_EQ(ended.consumed, 11u);
        const outcome early = read_in_pieces("T\nA\n" + after, piece, false, 4);
        EXPECT_EQ(early.status, input_status::incomplete);
        EXPECT_EQ(early.consumed, 4u);
    }
}

// A read error is never taken for the end of the input, wherever it comes.
TEST_F(FieldReader, ReadErrorIsAFailure)
{
    for (std::string input : {"", "T\nA\nB\nY\nNi", "T\nA\nB\nY\nNice\n", "T\nA\nB\nY\nNice\n17"}) {
        for (std::size_t piece : {0, 1}) {
            EXPECT_EQ(read_in_pieces(input, piece, true).status, input_status::unreadable) << input;
        }
    }
}

// Lines longer than a buffer, or than a line goes a word at a time before
// the search asks for a vector unit, in blocks as read(2) hands them out: a
// line feed at each position of a 64-byte window just past probe_after bytes
// of search (on i386 the first of these rows asks for SSE2 midway, and the
// rest of the test program searches the long lines with it); at each
// position of a 64-byte window across the end of a refill: in pieces of 1000
// and 4096, the reader's first refill of 4 KiB, and a full buffer behind it;
// zero bytes before one; a last line with none.
TEST_F(FieldReader, LongLines)
{
    const std::string width(30, 't');
    const fields cut = {width, "Band", "Disc", "1999", "Nice", 1};
    const std::size_t far = 2 * probe_after;
    std::vector<reader_case> rows;
    for (std::size_t past = probe_after; past < probe_after + 64; ++past) {
        rows.push_back({"line feed " + std::to_string(past) + " bytes past the width",
                        lines(width + std::string(past, 'u')) + "1\n", "", cut});
    }
    for (std::size_t end : {std::size_t{1000}, std::size_t{4096}, 4096 + input_buffer_size}) {
        for (std::size_t at = end - 32; at < end + 32; ++at)
            rows.push_back({"line feed at byte " + std::to_string(at), lines(std::string(at, 't')) + "1\n", "", cut});
    }
    rows.push_back({"zero bytes before a far line feed", lines(width + std::string(far, '\0')) + "1\n", "", cut});
    rows.push_back(
        {"lines past probe_after, the genre line unended",
         width + std::string(far, 'u') + "\nA\nB\nY\n" + std::string(far, 'c') + "\n3" + std::string(far, ' '),
         "",
         {width, "A", "B", "Y", std::string(30, 'c'), 3}});
    rows.push_back({"giant line",
                    lines(std::string(3 << 20, 'g')) + "8\n",
                    "rest",
                    {std::string(30, 'g'), "Band", "Disc", "1999", "Nice", 8}});
    for (const auto& c : rows) {
        for (std::size_t piece : {0, 4096, 1000}) {
            const outcome got = read_in_pieces(c.input + c.rest, piece);
            SCOPED_TRACE(c.name + ", pieces of " + std::to_string(piece));
            EXPECT_EQ(got.status, input_status::complete);
            EXPECT_EQ(got.record, record_of(c.expect));
            EXPECT_EQ(got.consumed, c.input.size());
        }
    }
}

// A seekable input is left just behind each record, so runs in turn take
// consecutive records, even when one record is far longer than a block, and
// a refused one is left behind its sixth line.
TEST_F(FieldReader, LeavesASeekableInputAtTheNextRecord)
{
    const struct {
        std::string text;
        input_status status;
        unsigned char genre;
    } records[] = {
        {lines("One") + "1\n", input_status::complete, 1},
        {lines("Lost") + "Rock\n", input_status::not_a_genre, 0},
        {lines(std::string(1 << 20, 'L')) + "  \n2 x\n", input_status::complete, 2},
        {lines("Three") + "3", input_status::complete, 3},
    };
    std::string input;
    for (const auto& r : records)
        input += r.text;
    write_file(path("in"), input);
    const int fd = ::open(path("in").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);

    tag_record record;
    off_t end = 0;
    for (const auto& r : records) {
        end += off_t(r.text.size());
        blank_record(record);
        ASSERT_EQ(read_fields(record, fd), r.status) << r.text.substr(0, 8);
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), end) << r.text.substr(0, 8);
        if (r.status == input_status::complete)
            EXPECT_EQ(record[genre_offset], r.genre);
    }
    blank_record(record);
    EXPECT_EQ(read_fields(record, fd), input_status::incomplete);
    ::close(fd);
}

TEST_F(FieldReader, ReadsFromAPipe)
{
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const std::string input = lines("Piped") + "12\n";
    ASSERT_EQ(::write(p[1], input.data(), input.size()), ssize_t(input.size()));
    ::close(p[1]);
    tag_record record;
    blank_record(record);
    ASSERT_EQ(read_fields(record, p[0]), input_status::complete);
    ::close(p[0]);
    EXPECT_EQ(as_string(record), record_of({"Piped", "Band", "Disc", "1999", "Nice", 12}));
}

}  // namespace
