// A line of a listing read back into the record it names, and every fault a
// line can have.

#include "listing_reader.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

bool is_listing_header(std::span<const unsigned char> line)
{
    if (!line.empty() && line.back() == '\r')
        line = line.first(line.size() - 1);
    // Not substr(): see take_component in link_walk.cpp.
    const std::string_view header(listing_header.data(), listing_header.size() - 1);
    return std::string_view(reinterpret_cast<const char*>(line.data()), line.size()) == header;
}

namespace {

int hex_value(unsigned char c)
{
    const std::size_t at = hex_digits.find(static_cast<char>(c | 0x20));
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// How many bytes a column's text stands for, put into `into` as far as it
// has room (past it they are counted, not stored); none where an escape is
// bad.
std::optional<std::size_t> unescape(std::span<const unsigned char> text, std::span<unsigned char> into)
{
    std::size_t size = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char byte = text[i];
        if (byte == '\\') {
            if (++i == text.size())
                return std::nullopt;
            const std::size_t named = short_escapes.find(static_cast<char>(text[i]));
            if (named != std::string_view::npos) {
                byte = static_cast<unsigned char>(escaped_bytes[named]);
            } else {
                if (text[i] != 'x' || i + 2 >= text.size() || hex_value(text[i + 1]) < 0 || hex_value(text[i + 2]) < 0)
                    return std::nullopt;
                byte = static_cast<unsigned char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
                i += 2;
            }
        }
        if (size < into.size())
            into[size] = byte;
        ++size;
    }
    return size;
}

// A number of decimal digits alone, at most `highest`; -1 where the text is
// not one, -2 where it is past highest.
int number_in(std::span<const unsigned char> text, int highest)
{
    if (text.empty())
        return -1;
    int value = 0;
    for (const unsigned char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = std::min(value * 10 + (c - '0'), highest + 1);
    }
    return value > highest ? -2 : value;
}

// A line with this fault: it names no file.
listed_line fault_in(line_fault fault, std::size_t column, std::span<const unsigned char> text)
{
    return {.problem = {.fault = fault, .column = column, .text = text, .columns = listing_columns}};
}

}  // namespace

listed_line read_line(std::span<const unsigned char> line)
{
    if (!line.empty() && line.back() == '\r')
        line = line.first(line.size() - 1);
    std::array<std::span<const unsigned char>, listing_columns> columns{};
    std::size_t count = 0;
    for (std::size_t start = 0;; ++count) {
        const auto tab = std::find(line.begin() + static_cast<std::ptrdiff_t>(start), line.end(), '\t');
        const std::size_t end = static_cast<std::size_t>(tab - line.begin());
        if (count < listing_columns)
            columns[count] = line.subspan(start, end - start);
        if (tab == line.end())
            break;
        start = end + 1;
    }
    ++count;
    if (count != listing_columns)
        return {.problem = {.fault = line_fault::columns, .column = 0, .text = line, .columns = count}};

    // The path, zero-terminated for the open.
    listed_line read;
    listed_file& file = read.file;
    const std::span<unsigned char> path(reinterpret_cast<unsigned char*>(file.path.data()), file.path.size() - 1);
    const std::optional<std::size_t> path_size = unescape(columns[0], path);
    if (!path_size)
        return fault_in(line_fault::bad_escape, 0, columns[0]);
    const std::size_t size = *path_size;
    if (size == 0)
        return fault_in(line_fault::empty_path, 0, columns[0]);
    if (size > path.size())
        return fault_in(line_fault::path_too_long, 0, columns[0]);
    if (std::find(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(size), '\0') !=
        path.begin() + static_cast<std::ptrdiff_t>(size))
        return fault_in(line_fault::zero_in_path, 0, columns[0]);
    file.path[size] = '\0';
    file.path_size = size;

    // The values, each unescaped into its place in a record.
    tag_record values_record{};
    listed_values values;
    bool any_value = false;
    for (std::size_t field = 0; field < text_fields; ++field) {
        const std::span<const unsigned char> text = columns[1 + field];
        const std::span<unsigned char> place(values_record.data() + field_offset(field), field_widths[field]);
        const std::optional<std::size_t> size = unescape(text, place);
        if (!size)
            return fault_in(line_fault::bad_escape, 1 + field, text);
        if (*size > place.size())
            return fault_in(line_fault::too_long, 1 + field, text);
        values.text[field] = place.first(*size);
        any_value = any_value || *size != 0;
    }
    const std::span<const unsigned char> track = columns[track_column];
    if (!track.empty()) {
        const int number = number_in(track, 255);
        if (number == -1)
            return fault_in(line_fault::track_not_number, track_column, track);
        if (number < 1)
            return fault_in(line_fault::track_out_of_range, track_column, track);
        values.track = static_cast<unsigned>(number);
        if (values.text[comment_field].size() > comment_with_track_width)
            return fault_in(line_fault::comment_with_track, 1 + comment_field, columns[1 + comment_field]);
    }
    const std::span<const unsigned char> genre = columns[genre_column];
    if (!(genre.size() == 1 && genre[0] == '-')) {
        const int number = number_in(genre, 255);
        if (number == -1)
            return fault_in(line_fault::genre_not_number, genre_column, genre);
        if (number < 0)
            return fault_in(line_fault::genre_out_of_range, genre_column, genre);
        values.genre = static_cast<unsigned char>(number);
    }
    file.record = record_for(values);
    // Written so, a comment whose byte 28 is zero and 29 not would be read
    // back as holding a track.
    if (values.track == 0 && holds_track(file.record))
        return fault_in(line_fault::comment_makes_track, 1 + comment_field, columns[1 + comment_field]);
    file.has_record = any_value || values.track != 0 || values.genre != no_genre;
    read.problem.columns = listing_columns;
    return read;
}
