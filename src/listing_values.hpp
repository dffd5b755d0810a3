// What a listing's writing and its reading share: its columns, its escapes,
// and a record's values as a line holds them.
//
// A library in one listing: the record of each file as one line of
// tab-separated values keyed by the file's path. The columns are the path,
// title, artist, album, year, comment, track and genre, under a header line
// that names them. Text loses the spaces and zero bytes that pad it, as in
// the six lines id3stamp reads (a title of spaces alone is one space). A
// tab, line feed, carriage return, backslash and a zero byte that is no
// padding are written \t, \n, \r, \\ and \0, and every other control a
// terminal would obey (visible_text.hpp) \xHH, in values and paths alike: a
// line is one line, and the listing never drives a terminal. Track is empty
// for a plain record and 1 to 255 for an ID3v1.1 one (comment byte 28 zero,
// byte 29 not), whose comment is then 28 bytes. Genre is its number, "-"
// for none (255). A file without a record has a line of empty values and
// "-".
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "tag_record.hpp"

inline constexpr std::string_view listing_header = "path\ttitle\tartist\talbum\tyear\tcomment\ttrack\tgenre\n";
inline constexpr std::size_t listing_columns = 8;
inline constexpr std::size_t track_column = 6;
inline constexpr std::size_t genre_column = 7;

// The bytes that have an escape of their own, and the letter that names
// each behind the backslash: \t \n \r \\ \0. Any other is \x and two of
// hex_digits.
inline constexpr std::string_view escaped_bytes{"\t\n\r\\\0", 5};
inline constexpr std::string_view short_escapes = "tnr\\0";
inline constexpr std::string_view hex_digits = "0123456789abcdef";

// What a record lists: its five text values, less their padding; its
// track, 0 for none; its genre byte.
struct listed_values {
    std::array<std::span<const unsigned char>, text_fields> text{};
    unsigned track = 0;
    unsigned char genre = no_genre;
};

// The values a record lists, as spans of its bytes.
[[nodiscard]] listed_values values_in(const tag_record& record);

// The record id3stamp writes for these values: spaces for padding, a zero
// byte for an empty title, and for a track the comment's byte 28 zero and
// byte 29 the track.
[[nodiscard]] tag_record record_for(const listed_values& values);

// The record as a listing gives it back: its values in id3stamp's form.
// Two records that list alike are the same here.
[[nodiscard]] tag_record listed_form(const tag_record& record);
