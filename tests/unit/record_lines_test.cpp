// A record as six lines (record_lines): what each field gives, what is not
// exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "record_lines.hpp"
#include "support/test_files.hpp"

namespace {

// The lines of a record given by its bytes, and whether they are exact.
std::string lines_of(const std::string& bytes, bool& exact)
{
    tag_record record{};
    std::copy(bytes.begin(), bytes.end(), record.begin());
    std::array<unsigned char, max_lines_size> out{};
    const written_lines lines = record_lines(record, out);
    exact = lines.exact;
    return {reinterpret_cast<const char*>(out.data()), lines.size};
}

TEST(RecordLines, EachFieldAsIdStampReadsIt)
{
    using namespace std::string_literals;
    const std::string full(30, 'x');
    const std::string v11_comment = "Nice"s + std::string(24, '\0') + "\0\x07"s;
    struct {
        const char* name;
        std::string record;
        std::string lines;
        bool exact = true;
    } const cases[] = {
        {"id3stamp's padding", padded_record({"Song", "Band", "Disc", "1999", "Nice"}, 17),
         "Song\nBand\nDisc\n1999\nNice\n17\n"},
        {"zero padding, another program's", padded_record({"Song", "Band", "Disc", "99", "Nice"}, 0, '\0'),
         "Song\nBand\nDisc\n99\nNice\n0\n"},
        {"spaces and zero bytes mixed at the end, kept inside",
         padded_record({"A \0B \0 "s, " lead", "Disc", "1999", "c"}, 9), "A \0B\n lead\nDisc\n1999\nc\n9\n"s},
        {"every field full", padded_record({full, full, full, "2024", full}, 254),
         full + "\n" + full + "\n" + full + "\n2024\n" + full + "\n254\n"},
        {"no genre", padded_record({"\0"s, "", "", "", ""}, 255), "\n\n\n\n\n-\n"},
        {"the empty title id3stamp writes", padded_record({"\0"s, "", "", "", ""}, 0), "\n\n\n\n\n0\n"},
        {"a title of spaces alone", padded_record({"   ", "", "", "", ""}, 1), " \n\n\n\n\n1\n"},
        {"a v1.1 comment, track 7, whole", padded_record({"T", "", "", "", v11_comment}, 12),
         "T\n\n\n\n" + v11_comment + "\n12\n"},
        {"a v1.1 comment, track 32, whole", padded_record({"T", "", "", "", "Nice"s + std::string(25, '\0') + " "}, 12),
         "T\n\n\n\nNice"s + std::string(25, '\0') + " \n12\n"},
        {"a comment whose byte 28 is zero, and 29 too", padded_record({"T", "", "", "", "Nice"}, 12, '\0'),
         "T\n\n\n\nNice\n12\n"},
        {"a v1.1 comment, track 10: cut there",
         padded_record({"T", "", "", "", "Nice"s + std::string(24, '\0') + "\0\n"s}, 3), "T\n\n\n\nNice\n3\n", false},
        {"a v1.1 comment, track 13: cut there",
         padded_record({"T", "", "", "", "Nice"s + std::string(24, ' ') + "\0\r"s}, 3), "T\n\n\n\nNice\n3\n", false},
        {"a line feed inside a title", padded_record({"Two \nlines", "B", "", "", ""}, 3), "Two\nB\n\n\n\n3\n", false},
        {"a carriage return in the year", padded_record({"T", "", "", "19\r9", ""}, 3), "T\n\n\n19\n\n3\n", false},
        {"a title of a space and a line feed", padded_record({" \n", "", "", "", ""}, 3), "\n\n\n\n\n3\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool exact = false;
        EXPECT_EQ(lines_of(c.record, exact), c.lines);
        EXPECT_EQ(exact, c.exact);
    }
    // The longest lines are what a caller makes room for: a byte more and
    // the last would be written past it.
    bool exact = false;
    EXPECT_EQ(lines_of(padded_record({full, full, full, "2024", full}, 254), exact).size(), max_lines_size);
}

TEST(RecordLines, EveryGenreByItsNumber)
{
    for (unsigned genre = 0; genre < 256; ++genre) {
        bool exact = false;
        const std::string lines = lines_of(padded_record({"T", "", "", "", ""}, static_cast<unsigned char>(genre)),
                                           exact);
        EXPECT_EQ(lines, "T\n\n\n\n\n" + (genre == 255 ? std::string("-") : std::to_string(genre)) + "\n");
    }
}

}  // namespace
