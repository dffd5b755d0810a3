// A line of a listing read back into the record it names, and every fault
// a line can have.
//
// A line gives the record id3stamp writes for its values (record_for in
// listing_values.hpp). A value is never cut: one longer than its field, a
// bad escape, a track or genre that is no number in range, is a fault of
// the line.
#pragma once

#include <climits>
#include <cstddef>
#include <span>

#include "listing_values.hpp"
#include "tag_record.hpp"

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

// What one line gives: the file it names where the problem is none.
struct listed_line {
    line_problem problem;
    listed_file file;
};

// Whether the line (without its line feed) is the header, which may stand
// anywhere: listings put together are one listing.
[[nodiscard]] bool is_listing_header(std::span<const unsigned char> line);

// Reads one line, without its line feed; a carriage return at its end is
// dropped, as a spreadsheet may end its lines so.
[[nodiscard]] listed_line read_line(std::span<const unsigned char> line);
