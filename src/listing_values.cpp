// What a listing's writing and its reading share: its columns, its escapes, and
// a record's values as a line holds them.

#include "listing_values.hpp"

#include <algorithm>

namespace {

// One field of the record, as its bytes.
std::span<const unsigned char> field_bytes(const tag_record& record, std::size_t field, std::size_t width)
{
    return {record.data() + field_offset(field), width};
}

// A title of spaces alone is one space: an empty title is a zero byte where
// the title starts.
constexpr unsigned char lone_space[] = {' '};

}  // namespace

listed_values values_in(const tag_record& record)
{
    listed_values values;
    for (std::size_t field = 0; field < text_fields; ++field) {
        std::size_t width = field_widths[field];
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

tag_record record_for(const listed_values& values)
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

tag_record listed_form(const tag_record& record)
{
    return record_for(values_in(record));
}
