// A record as the six lines id3stamp reads: title, artist, album, year,
// comment, genre.

#include "record_lines.hpp"

#include <algorithm>
#include <cstring>

#include "decimal.hpp"

namespace {

struct field_text {
    std::span<const unsigned char> bytes;
    bool exact = true;
};

// What of a field goes on its line: up to a line feed or carriage return,
// less the padding at its end, unless it is to go whole.
field_text text_of(const tag_record& record, std::size_t field)
{
    std::span<const unsigned char> bytes(record.data() + field_offset(field), field_widths[field]);
    const auto line_end = std::find_if(bytes.begin(), bytes.end(),
                                       [](unsigned char b) { return b == '\n' || b == '\r'; });
    const bool exact = line_end == bytes.end();
    if (exact && field == comment_field && holds_track(record))
        return {bytes, true};
    return {unpadded(bytes.first(static_cast<std::size_t>(line_end - bytes.begin()))), exact};
}

// One space for a title of spaces alone: written back, an empty title line
// would give a zero byte in its place.
constexpr unsigned char lone_space[] = {' '};

std::size_t put_genre(unsigned char genre, unsigned char* out)
{
    if (genre == no_genre) {
        *out = '-';
        return 1;
    }
    return put_decimal(genre, out);
}

}  // namespace

written_lines record_lines(const tag_record& record, std::span<unsigned char, max_lines_size> out)
{
    written_lines lines;
    unsigned char* at = out.data();
    for (std::size_t field = 0; field < text_fields; ++field) {
        field_text text = text_of(record, field);
        if (field == 0 && text.bytes.empty() && record[field_offset(0)] == ' ' && text.exact)
            text.bytes = lone_space;
        std::memcpy(at, text.bytes.data(), text.bytes.size());
        at += text.bytes.size();
        *at++ = '\n';
        lines.exact = lines.exact && text.exact;
    }
    at += put_genre(record[genre_offset], at);
    *at++ = '\n';
    lines.size = static_cast<std::size_t>(at - out.data());
    return lines;
}
