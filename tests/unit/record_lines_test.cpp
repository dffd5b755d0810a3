// A record as six lines (record_lines), and a file's record read under a
// shared lock (read_tag): what each field gives, what is not exact, where a
// file holds a record at all.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "record_lines.hpp"
#include "support/test_files.hpp"
#include "tag_placement.hpp"

namespace {

// A record of these raw fields, each cut or padded with `pad` to its width.
tag_record padded_record(char pad, const std::array<std::string, 5>& text, unsigned char genre)
{
    tag_record record{};
    std::string bytes = "TAG";
    for (std::size_t field = 0; field < text.size(); ++field) {
        std::string value = text[field].substr(0, static_cast<std::size_t>(field_widths[field]));
        value.resize(static_cast<std::size_t>(field_widths[field]), pad);
        bytes += value;
    }
    bytes += static_cast<char>(genre);
    std::copy(bytes.begin(), bytes.end(), record.begin());
    return record;
}

// The same, padded with spaces, as id3stamp pads.
tag_record raw_record(const std::array<std::string, 5>& text, unsigned char genre)
{
    return padded_record(' ', text, genre);
}

std::string lines_of(const tag_record& record, bool& exact)
{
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
        tag_record record;
        std::string lines;
        bool exact = true;
    } const cases[] = {
        {"id3stamp's padding", raw_record({"Song", "Band", "Disc", "1999", "Nice"}, 17),
         "Song\nBand\nDisc\n1999\nNice\n17\n"},
        {"zero padding, another program's", padded_record('\0', {"Song", "Band", "Disc", "99", "Nice"}, 0),
         "Song\nBand\nDisc\n99\nNice\n0\n"},
        {"spaces and zero bytes mixed at the end, kept inside",
         raw_record({"A \0B \0 "s, " lead", "Disc", "1999", "c"}, 9), "A \0B\n lead\nDisc\n1999\nc\n9\n"s},
        {"every field full", raw_record({full, full, full, "2024", full}, 254),
         full + "\n" + full + "\n" + full + "\n2024\n" + full + "\n254\n"},
        {"no genre", raw_record({"\0"s, "", "", "", ""}, 255), "\n\n\n\n\n-\n"},
        {"the empty title id3stamp writes", raw_record({"\0"s, "", "", "", ""}, 0), "\n\n\n\n\n0\n"},
        {"a title of spaces alone", raw_record({"   ", "", "", "", ""}, 1), " \n\n\n\n\n1\n"},
        {"a v1.1 comment, track 7, whole", raw_record({"T", "", "", "", v11_comment}, 12),
         "T\n\n\n\n" + v11_comment + "\n12\n"},
        {"a v1.1 comment, track 32, whole", raw_record({"T", "", "", "", "Nice"s + std::string(25, '\0') + " "}, 12),
         "T\n\n\n\nNice"s + std::string(25, '\0') + " \n12\n"},
        {"a comment whose byte 28 is zero, and 29 too", padded_record('\0', {"T", "", "", "", "Nice"}, 12),
         "T\n\n\n\nNice\n12\n"},
        {"a v1.1 comment, track 10: cut there",
         raw_record({"T", "", "", "", "Nice"s + std::string(24, '\0') + "\0\n"s}, 3), "T\n\n\n\nNice\n3\n", false},
        {"a v1.1 comment, track 13: cut there",
         raw_record({"T", "", "", "", "Nice"s + std::string(24, ' ') + "\0\r"s}, 3), "T\n\n\n\nNice\n3\n", false},
        {"a line feed inside a title", raw_record({"Two \nlines", "B", "", "", ""}, 3), "Two\nB\n\n\n\n3\n", false},
        {"a carriage return in the year", raw_record({"T", "", "", "19\r9", ""}, 3), "T\n\n\n19\n\n3\n", false},
        {"a title of a space and a line feed", raw_record({" \n", "", "", "", ""}, 3), "\n\n\n\n\n3\n", false},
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
    EXPECT_EQ(lines_of(raw_record({full, full, full, "2024", full}, 254), exact).size(), max_lines_size);
}

TEST(RecordLines, EveryGenreByItsNumber)
{
    for (unsigned genre = 0; genre < 256; ++genre) {
        bool exact = false;
        const std::string lines = lines_of(raw_record({"T", "", "", "", ""}, static_cast<unsigned char>(genre)), exact);
        EXPECT_EQ(lines, "T\n\n\n\n\n" + (genre == 255 ? std::string("-") : std::to_string(genre)) + "\n");
    }
}

class ReadTag : public scratch_dir {};

// Only "TAG", exactly, 128 bytes before the end is a record; the tail read
// is the record itself.
TEST_F(ReadTag, FindsTheRecordAtTheEnd)
{
    const std::string record = record_for("Song");
    std::string lowercase = record;
    lowercase.replace(0, 3, "tag");
    struct {
        const char* name;
        std::string bytes;
        bool found;
    } const cases[] = {
        {"empty", "", false},
        {"127 bytes", std::string(127, 'a'), false},
        {"128 bytes, no record", std::string(128, 'a'), false},
        {"a record alone", record, true},
        {"a record after audio", std::string(1000, 'a') + record, true},
        {"a lowercase tag", std::string(10, 'a') + lowercase, false},
        {"a record, then a byte", record + "a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path("f"), c.bytes);
        const int fd = ::open(path("f").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        tag_probe probe;
        EXPECT_TRUE(read_tag(fd, probe));
        ::close(fd);
        EXPECT_EQ(probe.found, c.found);
        EXPECT_EQ(probe.size, off_t(c.bytes.size()));
        if (c.found)
            EXPECT_EQ(as_string(probe.tail), record);
    }
}

}  // namespace
