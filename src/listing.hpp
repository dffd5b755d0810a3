// A record as one line of a listing, keyed by its file's path, in the form
// listing_values.hpp describes.
#pragma once

#include <cstddef>
#include <span>

#include "decimal.hpp"
#include "listing_values.hpp"
#include "tag_record.hpp"

// The most bytes one byte of a path or a value takes in a line: \xHH.
inline constexpr std::size_t longest_escape = 4;

// The most bytes the line of a file whose path is path_size bytes takes:
// the path and every text field escaped whole, the digits of track and of
// genre, seven tabs and the line feed.
[[nodiscard]] constexpr std::size_t max_listing_line(std::size_t path_size)
{
    return longest_escape * (path_size + text_size) + byte_digits + byte_digits + listing_columns;
}

// Writes the line of the file at `path`, whose record is `record`, or which
// has none (nullptr), into `out`, which has room for
// max_listing_line(path.size()); returns the line's size.
[[nodiscard]] std::size_t list_line(std::span<const unsigned char> path, const tag_record* record,
                                    std::span<unsigned char> out);
