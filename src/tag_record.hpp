// The 128-byte ID3v1 record: its layout, its blank state, and how one is
// recognised at the end of a file.
#pragma once

#include <array>
#include <cstddef>
#include <span>

inline constexpr std::size_t tag_size = 128;

// The same bytes in memory and on disk: no padding, no byte order.
using tag_record = std::array<unsigned char, tag_size>;

// Title, artist, album, year, comment, genre. Positions are never stored:
// each field begins where the one before it ends, the first behind the marker.
inline constexpr std::array<std::size_t, 6> field_widths{30, 30, 30, 4, 30, 1};

inline constexpr std::size_t marker_size = 3;
inline constexpr std::size_t text_fields = 5;

[[nodiscard]] constexpr std::size_t field_offset(std::size_t field)
{
    std::size_t offset = marker_size;
    for (std::size_t i = 0; i < field; ++i)
        offset += field_widths[i];
    return offset;
}

inline constexpr std::size_t genre_offset = field_offset(text_fields);
static_assert(genre_offset == 127);
static_assert(field_offset(field_widths.size()) == tag_size);

// The five text fields together: what lies between the marker and the genre.
inline constexpr std::size_t text_size = genre_offset - marker_size;

// The genre byte of no genre.
inline constexpr unsigned char no_genre = 0xFF;

// The fields by their place in field_widths.
inline constexpr std::size_t title_field = 0;
inline constexpr std::size_t year_field = 3;
inline constexpr std::size_t comment_field = 4;

// ID3v1.1 keeps a track number in the comment's last byte, behind a zero
// byte: a comment whose byte 28 is zero and byte 29 not holds one, and its
// text is then the 28 bytes before them.
inline constexpr std::size_t comment_with_track_width = 28;
inline constexpr std::size_t track_zero_offset = field_offset(comment_field) + comment_with_track_width;
inline constexpr std::size_t track_offset = track_zero_offset + 1;
static_assert(track_offset + 1 == genre_offset);

[[nodiscard]] constexpr bool holds_track(const tag_record& record)
{
    return record[track_zero_offset] == '\0' && record[track_offset] != '\0';
}

// The bytes of a text field less the run of spaces and zero bytes that
// pads its end.
[[nodiscard]] std::span<const unsigned char> unpadded(std::span<const unsigned char> field);

// "TAG", one zero byte, then spaces: the zero stays in the title when the
// input gives it no byte.
void blank_record(tag_record& record);

// Whether these bytes, read 128 bytes before the end of a file, start a record.
[[nodiscard]] bool is_tag(std::span<const unsigned char> tail);
