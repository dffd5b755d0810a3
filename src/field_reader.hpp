// Fills a blank record from the input: five lines (title, artist, album,
// year, comment), then a decimal genre number, "-" or nothing.
//
// The reader takes the five lines, any blank lines after them, and the line
// that holds the genre through its line feed, and not one byte more, so a
// caller can hand back what was read beyond the record. After a blank line,
// text that is not a number is the next record's title: the reader stops at
// the start of its line. Other text on the line right after the comment is
// not a genre: the record is refused, and taken through that line's line
// feed.
#pragma once

#include <cstddef>

#include "byte_source.hpp"
#include "tag_record.hpp"

enum class input_status {
    complete,     // the five lines and a sixth, a sixth without its line feed included
    incomplete,   // the input ended before the sixth line
    not_a_genre,  // text on the sixth line that is neither a number nor "-"
    unreadable,   // reading the input failed
};

// Reads one record from the source. A missing genre gives 0xFF.
[[nodiscard]] input_status read_fields(tag_record& record, byte_source& in);

// The buffer the reader fills from a descriptor: a long line goes by in
// reads of this size, and one search for its end can pass probe_after
// (line_feed.hpp).
inline constexpr std::size_t input_buffer_size = std::size_t{1} << 18;  // 256 KiB

// Reads one record from fd, waiting for input when fd is non-blocking. When
// fd can seek, it is put back just behind the record, so the next reader of
// fd starts at the next record.
[[nodiscard]] input_status read_fields(tag_record& record, int fd);
