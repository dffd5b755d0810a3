#include "listing.hpp"

#include <algorithm>
#include <cstring>

#include "decimal.hpp"
#include "visible_text.hpp"

namespace {

constexpr std::size_t track_column = 6;
constexpr std::size_t genre_column = 7;
constexpr std::size_t comment_with_track_width = track_zero_offset - field_offset(comment_field);
constexpr unsigned char no_genre = 0xFF;

// The byte a short escape names, after the backslash: \t \n \r \\ \0.
constexpr std::string_view short_escapes = "tnr\\0";
constexpr std::string_view escaped_bytes{"\t\n\r\\\0", 5};
constexpr std::string_view hex_digits = "0123456789abcdef";

std::size_t put_text(std::span<const unsigned char> text, unsigned char* out)
{
    unsigned char* at = out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t named = escaped_bytes.find(static_cast<char>(text[i]));
        if (named != std::string_view::npos) {
            *at++ = '\\';
            *at++ = static_cast<unsigned char>(short_escapes[named]);
            ++i;
            continue;
        }
        const terminal_character character = next_character(text.subspan(i));
        for (std::size_t end = i + character.size; i < end; ++i) {
            if (!character.control) {
                *at++ = text[i];
                continue;
            }
            *at++ = '\\';
            *at++ = 'x';
            *at++ = static_cast<unsigned char>(hex_digits[text[i] >> 4]);
            *at++ = static_cast<unsigned char>(hex_digits[text[i] & 0xF]);
        }
    }
    return static_cast<std::size_t>(at - out);
}

// One field of the record, as its bytes.
std::span<const unsigned char> field_bytes(const tag_record& record, std::size_t field, std::size_t width)
{
    return {record.data() + field_offset(field), width};
}

// What a record lists: its five text values, less their padding; its
// track, 0 for none; its genre byte.
struct listed_values {
    std::array<std::span<const unsigned char>, text_fields> text{};
    unsigned track = 0;
    unsigned char genre = no_genre;
};

// A title of spaces alone is one space: an empty title is a zero byte where
// the title starts.
constexpr unsigned char lone_space[] = {' '};

listed_values values_of(const tag_record& record)
{
    listed_values values;
    for (std::size_t field = 0; field < text_fields; ++field) {
        std::size_t width = static_cast<std::size_t>(field_widths[field]);
        if (field == comment_field && holds_track(record)) {
            width = comment_with_track_width;
            values.track = record[track_offset];
        }
        values.text[field] = unpadded(field_bytes(record, field, width));
    }
    if (values.text[title_field].empty() && record[field_offset(title_field)] == ' ')
        values.text[title_field] = lone_space;
    values.genre = record[genre_offset];
    return values;
}

// The record id3stamp writes for these values.
tag_record record_of(const listed_values& values)
{
    tag_record record{};
    blank_record(record);
    for (std::size_t field = 0; field < text_fields; ++field)
        std::copy(values.text[field].begin(), values.text[field].end(), record.begin() + field_offset(field));
    if (values.track != 0) {
        record[track_zero_offset] = '\0';
        record[track_offset] = static_cast<unsigned char>(values.track);
    }
    record[genre_offset] = values.genre;
    return record;
}

}  // namespace

std::size_t list_line(std::span<const unsigned char> path, const tag_record* record, std::span<unsigned char> out)
{
    unsigned char* at = out.data();
    at += put_text(path, at);
    if (record == nullptr) {
        constexpr std::string_view no_record = "\t\t\t\t\t\t\t-\n";
        std::copy(no_record.begin(), no_record.end(), at);
        return static_cast<std::size_t>(at - out.data()) + no_record.size();
    }
    const listed_values values = values_of(*record);
    for (const std::span<const unsigned char> text : values.text) {
        *at++ = '\t';
        at += put_text(text, at);
    }
    *at++ = '\t';
    if (values.track != 0)
        at += put_decimal(values.track, at);
    *at++ = '\t';
    if (values.genre == no_genre)
        *at++ = '-';
    else
        at += put_decimal(values.genre, at);
    *at++ = '\n';
    return static_cast<std::size_t>(at - out.data());
}

tag_record listed_form(const tag_record& record)
{
    return record_of(values_of(record));
}

bool is_listing_header(std::span<const unsigned char> line)
{
    if (!line.empty() && line.back() == '\r')
        line = line.first(line.size() - 1);
    // Not substr(): see next_component in safe_open.cpp.
    const std::string_view header(listing_header.data(), listing_header.size() - 1);
    return std::string_view(reinterpret_cast<const char*>(line.data()), line.size()) == header;
}

namespace {

int hex_value(unsigned char c)
{
    const std::size_t at = hex_digits.find(static_cast<char>(c | 0x20));
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// The bytes a column's text stands for, into `into`; false where an escape
// is bad. `size` says how many there are, and may exceed into.size() (they
// are counted, not stored, past it).
bool unescape(std::span<const unsigned char> text, std::span<unsigned char> into, std::size_t& size)
{
    size = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char byte = text[i];
        if (byte == '\\') {
            if (++i == text.size())
                return false;
            const std::size_t named = short_escapes.find(static_cast<char>(text[i]));
            if (named != std::string_view::npos) {
                byte = static_cast<unsigned char>(escaped_bytes[named]);
            } else {
                if (text[i] != 'x' || i + 2 >= text.size() || hex_value(text[i + 1]) < 0 || hex_value(text[i + 2]) < 0)
                    return false;
                byte = static_cast<unsigned char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
                i += 2;
            }
        }
        if (size < into.size())
            into[size] = byte;
        ++size;
    }
    return true;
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

line_problem fault_in(line_fault fault, std::size_t column, std::span<const unsigned char> text)
{
    return {.fault = fault, .column = column, .text = text, .columns = listing_columns};
}

}  // namespace

line_problem read_line(std::span<const unsigned char> line, listed_file& file)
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
        return {.fault = line_fault::columns, .column = 0, .text = line, .columns = count};

    // The path, zero-terminated for the open.
    std::size_t size = 0;
    const std::span<unsigned char> path(reinterpret_cast<unsigned char*>(file.path.data()), file.path.size() - 1);
    if (!unescape(columns[0], path, size))
        return fault_in(line_fault::bad_escape, 0, columns[0]);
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
        const std::span<unsigned char> place(values_record.data() + field_offset(field),
                                             static_cast<std::size_t>(field_widths[field]));
        if (!unescape(text, place, size))
            return fault_in(line_fault::bad_escape, 1 + field, text);
        if (size > place.size())
            return fault_in(line_fault::too_long, 1 + field, text);
        values.text[field] = place.first(size);
        any_value = any_value || size != 0;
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
    file.record = record_of(values);
    // Written so, a comment whose byte 28 is zero and 29 not would be read
    // back as holding a track.
    if (values.track == 0 && holds_track(file.record))
        return fault_in(line_fault::comment_makes_track, 1 + comment_field, columns[1 + comment_field]);
    file.has_record = any_value || values.track != 0 || values.genre != no_genre;
    return {.fault = line_fault::none, .column = 0, .text = {}, .columns = listing_columns};
}
