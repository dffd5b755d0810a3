// A record as the six lines id3stamp reads: title, artist, album, year,
// comment, genre.
//
// Written back through id3stamp, the lines give the record
// they were read from, byte for byte, when it is one id3stamp wrote; but a
// value that ends in a zero byte loses that byte, taken for padding.
//
// Each text field is its bytes less the run of spaces and zero bytes at its
// end. A title of spaces alone is one space, since an empty title line
// gives a zero byte where the title starts. A comment of the ID3v1.1 form
// (byte 28 zero, byte 29 not: a track number) is all 30 bytes, so that the
// track goes through. Input lines cannot hold a line feed (it ends the
// line) or a carriage return (dropped): a field that holds one ends before
// the first, and the lines are then not exact. The genre is the byte's
// decimal number, and "-" for 255, no genre.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "decimal.hpp"
#include "tag_record.hpp"

// The most bytes the lines of one record take: the five text fields whole,
// the genre's digits and a line feed for each field.
inline constexpr std::size_t max_lines_size = text_size + byte_digits + field_widths.size();
static_assert(max_lines_size == 133);

// What id3stamp takes for no record: five empty lines and no genre.
inline constexpr std::string_view no_record_lines = "\n\n\n\n\n-\n";

struct written_lines {
    std::size_t size = 0;  // bytes put into the caller's span
    bool exact = true;     // false when a field held a line feed or carriage return
};

// Writes the record's six lines into `out`.
[[nodiscard]] written_lines record_lines(const tag_record& record, std::span<unsigned char, max_lines_size> out);
