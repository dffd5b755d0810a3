// A record as one line of a listing, keyed by its file's path, in the form
// listing_values.hpp describes.

#include "listing.hpp"

#include <algorithm>
#include <string_view>

#include "visible_text.hpp"

namespace {

// Each byte named in escaped_bytes becomes a backslash and its letter from short_escapes; any
// other run is taken as one terminal character, copied as it is or, if it is a control, written as
// \xHH per byte. So one byte takes at most four bytes of out, and the caller must give that much
// room.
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

}  // namespace

std::size_t list_line(std::span<const unsigned char> path, const tag_record* record, std::span<unsigned char> out)
{
    unsigned char* at = out.data();
    at += put_text(path, at);
    // With no record, the path is followed by seven tabs leaving every text and the track empty,
    // then "-" for the genre. The copy does not advance `at`, so the tail's size is added to the
    // returned count.
    if (record == nullptr) {
        constexpr std::string_view no_record = "\t\t\t\t\t\t\t-\n";
        std::copy(no_record.begin(), no_record.end(), at);
        return static_cast<std::size_t>(at - out.data()) + no_record.size();
    }
    const listed_values values = values_in(*record);
    for (const std::span<const unsigned char> text : values.text) {
        *at++ = '\t';
        at += put_text(text, at);
    }
    *at++ = '\t';
    // A track of 0 leaves its column empty, and no_genre is written as "-", the same forms
    // read_line accepts as "no track" and "no genre".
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
