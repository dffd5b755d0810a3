// A library in one listing: the record of each file as one line of
// tab-separated values keyed by the file's path, and such a line read back
// into the record it names.
//
// The columns are the path, title, artist, album, year, comment, track and
// genre, under a header line that names them. Text loses the spaces and
// zero bytes that pad it, as in the six lines id3stamp reads (a title of
// spaces alone is one space). A tab, line feed, carriage return, backslash
// and a zero byte that is no padding are written \t, \n, \r, \\ and \0, and
// every other control a terminal would obey (visible_text.hpp) \xHH, in
// values and paths alike: a line is one line, and the listing never drives
// a terminal. Track is empty for a plain record and 1 to 255 for an ID3v1.1
// one (comment byte 28 zero, byte 29 not), whose comment is then 28 bytes.
// Genre is its number, "-" for none (255). A file without a record has a
// line of empty values and "-".
//
// Read back, a line gives the record id3stamp writes for its values:
// spaces for padding, a zero byte for an empty title, and for a track the
// comment's byte 28 zero and byte 29 the track. A value is never cut: one
// longer than its field, a bad escape, a track or genre that is no number
// in range, is a fault of the line.
#pragma once

#include <climits>
#include <cstddef>
#include <span>
#include <string_view>

#include "tag_record.hpp"

inline constexpr std::string_view listing_header = "path\ttitle\tartist\talbum\tyear\tcomment\ttrack\tgenre\n";
inline constexpr std::size_t listing_columns = 8;

// The most bytes one byte of a path or a value takes in a line: \xHH.
inline constexpr std::size_t longest_escape = 4;

// The most bytes the line of a file whose path is path_size bytes takes:
// the path and every text field escaped whole, three digits of track and
// of genre, seven tabs and the line feed.
[[nodiscard]] constexpr std::size_t max_listing_line(std::size_t path_size)
{
    return longest_escape * (path_size + genre_offset - marker_size) + 3 + 3 + listing_columns;
}

// Writes the line of the file at `path`, whose record is `record`, or which
// has none (nullptr), into `out`, which has room for
// max_listing_line(path.size()); returns the line's size.
[[nodiscard]] std::size_t list_line(std::span<const unsigned char> path, const tag_record* record,
                                    std::span<unsigned char> out);

// The record as a listing gives it back: its values in id3stamp's form.
// Two records that list alike are the same here.
[[nodiscard]] tag_record listed_form(const tag_record& record);

// What can be wrong with a line.
enum class line_fault {
    none,
    columns,              // not eight columns
    bad_escape,           // a backslash not followed by t n r \ 0 or xHH
    too_long,             // a text value longer than its field
    comment_with_track,   // a comment over 28 bytes, with a track
    comment_makes_track,  // a comment whose byte 28 is zero and 29 not
    track_not_number,
    track_out_of_range,  // not 1 to 255
    genre_not_number,
    genre_out_of_range,  // over 255
    empty_path,
    path_too_long,  // PATH_MAX bytes or more
    zero_in_path,
};

// A line read back: the file's path, and its record or none.
struct listed_file {
    std::array<char, PATH_MAX> path{};  // zero-terminated
    std::size_t path_size = 0;
    bool has_record = false;  // false for a line of empty values and "-"
    tag_record record{};
};

// What went wrong with a line, and in which column (0, the path, to 7).
struct line_problem {
    line_fault fault = line_fault::none;
    std::size_t column = 0;
    std::span<const unsigned char> text{};  // the column as written
    std::size_t columns = 0;                // how many the line has
};

// Whether the line (without its line feed) is the header, which may stand
// anywhere: listings put together are one listing.
[[nodiscard]] bool is_listing_header(std::span<const unsigned char> line);

// Reads one line, without its line feed; a carriage return at its end is
// dropped, as a spreadsheet may end its lines so.
[[nodiscard]] line_problem read_line(std::span<const unsigned char> line, listed_file& file);
