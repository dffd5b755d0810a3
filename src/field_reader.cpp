// Fills a blank record from the input: five lines (title, artist, album, year,
// comment), then a decimal genre number, "-" or nothing.

#include "field_reader.hpp"

#include <unistd.h>

namespace {

// How a line ended: at its line feed, at the end of the input after some
// bytes, or at the end of the input before any.
enum class line_ending { line_feed, unended, none };

// Takes one line into its field: carriage returns dropped wherever they
// stand, the value cut at the field's width and the rest of the line skipped.
line_ending take_line(byte_source& in, std::span<unsigned char> field)
{
    std::size_t stored = 0;
    bool begun = false;
    for (int c; (c = next(in)) >= 0; begun = true) {
        if (c == '\n')
            return line_ending::line_feed;
        if (c == '\r')
            continue;
        field[stored++] = static_cast<unsigned char>(c);
        if (stored == field.size())
            return skip_line(in) ? line_ending::line_feed : line_ending::unended;
    }
    return begun ? line_ending::unended : line_ending::none;
}

bool is_c_space(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(int c)
{
    return c >= '0' && c <= '9';
}

// Takes the rest of a line through its line feed. Returns whether it held
// white space alone.
bool rest_of_line_blank(byte_source& in)
{
    int c = 0;
    while ((c = peek(in)) != '\n' && is_c_space(c))
        ++in.start;
    (void)skip_line(in);
    return c < 0 || c == '\n';
}

// What the sixth line gave, and its genre: no genre unless it says one.
struct genre_line {
    input_status status = input_status::complete;
    unsigned char genre = no_genre;
};

// The genre as "%d" reads it: white space and line ends skipped, an optional
// sign, decimal digits, kept modulo 256; the rest of its line goes with it.
// A lone "-" is no genre, 0xFF, as is the end of the input after a blank
// line; the end of the input where the sixth line would start is an
// incomplete record. Other text on the
// line right after the comment is not a genre, and the record is refused: in
// a file of records it is most often the next record's title, put there by a
// line lost above it, and taken as no genre it would have every later file
// tagged with its fields out of place. Its line is taken through its line
// feed, so that the next run starts behind it. After a blank line, such text
// is the next record, which must not lose its title: the whole of its line
// is left, and this record has no genre.
genre_line read_genre(byte_source& in)
{
    // No sixth line at all: in a file of records gone out of step, the last
    // run, whose genre line went to the run before it.
    if (peek(in) < 0)
        return {.status = input_status::incomplete};
    bool after_blank_line = false;
    std::uint64_t line_start = 0;
    for (int c; is_c_space(c = peek(in)); ++in.start) {
        if (c == '\n') {
            after_blank_line = true;
            line_start = taken(in) + 1;
        }
    }
    // White space up to the end of the input goes with this record, as it
    // does where a line feed ends it.
    if (peek(in) < 0)
        return {};
    bool negative = false;
    if (peek(in) == '+' || peek(in) == '-')
        negative = next(in) == '-';
    if (!is_digit(peek(in))) {
        if (after_blank_line) {
            rewind_to(in, line_start);
            return {};
        }
        // Only "-" means no genre: "+" alone is no more a genre than "Rock".
        const bool sign_alone = rest_of_line_blank(in);
        return {.status = negative && sign_alone ? input_status::complete : input_status::not_a_genre};
    }
    unsigned value = 0;
    while (is_digit(peek(in)))
        value = (value * 10 + static_cast<unsigned>(next(in) - '0')) & 0xFFu;
    (void)skip_line(in);
    return {.genre = static_cast<unsigned char>(negative ? 0u - value : value)};
}

}  // namespace

input_status read_fields(tag_record& record, byte_source& in)
{
    for (std::size_t field = 0; field < text_fields; ++field) {
        const auto value = std::span(record).subspan(field_offset(field), field_widths[field]);
        const line_ending ending = take_line(in, value);
        if (in.failed)
            return input_status::unreadable;
        if (ending == line_ending::none || (ending == line_ending::unended && field != text_fields - 1))
            return input_status::incomplete;
    }
    const genre_line genre = read_genre(in);
    record[genre_offset] = genre.genre;
    return in.failed ? input_status::unreadable : genre.status;
}

input_status read_fields(tag_record& record, int fd)
{
    static unsigned char buffer[input_buffer_size];
    byte_source in{.refill = read_descriptor, .context = &fd, .buffer = buffer};
    const input_status status = read_fields(record, in);
    // What was read beyond the record is given back whatever the answer: a
    // refused record's too, so that the next run starts at the line behind
    // its genre line. (An input that ended or failed was read no further
    // than it was taken.) Fails on pipes and terminals, where nothing can be
    // given back.
    if (in.total > taken(in))
        (void)::lseek(fd, -static_cast<off_t>(in.total - taken(in)), SEEK_CUR);
    return status;
}
