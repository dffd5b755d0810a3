// Bytes in a form a terminal shows without taking any of them for a control:
// the controls are written as cat -v writes them, every other byte as it is.

#include "visible_text.hpp"

#include <array>
#include <cstring>

namespace {

// The length of the well-formed UTF-8 character that `bytes` starts with,
// as RFC 3629 bounds it, or 0 where there is none. The second byte's range
// is what rules out the overlong forms (after 0xE0 and 0xF0), the
// surrogates (after 0xED) and what lies past U+10FFFF (after 0xF4).
[[nodiscard]] std::size_t utf8_length(std::span<const unsigned char> bytes)
{
    const unsigned char first = bytes[0];
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        low = first == 0xE0 ? 0xA0 : low;
        high = first == 0xED ? 0x9F : high;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        low = first == 0xF0 ? 0x90 : low;
        high = first == 0xF4 ? 0x8F : high;
    } else {
        return 0;
    }
    if (bytes.size() < length || bytes[1] < low || bytes[1] > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (bytes[i] < 0x80 || bytes[i] > 0xBF)
            return 0;
    }
    return length;
}

using form = std::array<unsigned char, longest_visible>;

// cat -v's form of a byte 0x80 to 0x9F, M-^@ to M-^_, at form[at].
std::size_t put_c1(unsigned char byte, form& shown, std::size_t at)
{
    shown[at] = 'M';
    shown[at + 1] = '-';
    shown[at + 2] = '^';
    shown[at + 3] = static_cast<unsigned char>(byte ^ 0xC0);
    return at + 4;
}

// The visible form of the character that `bytes` (not empty) starts with:
// how many bytes it takes, and how many of `shown` it puts.
visible_piece visible_character(std::span<const unsigned char> bytes, form& shown, line_feeds feeds)
{
    const unsigned char first = bytes[0];
    const terminal_character character = next_character(bytes);
    if (!character.control || (first == '\n' && feeds == line_feeds::kept)) {
        std::memcpy(shown.data(), bytes.data(), character.size);
        return {.taken = character.size, .put = character.size};
    }
    if (first < 0x80) {
        shown[0] = '^';
        shown[1] = static_cast<unsigned char>(first ^ 0x40);
        return {.taken = 1, .put = 2};
    }
    if (character.size == 2) {  // a C1 control in UTF-8
        shown[0] = 'M';
        shown[1] = '-';
        shown[2] = 'B';
        return {.taken = 2, .put = put_c1(bytes[1], shown, 3)};
    }
    return {.taken = 1, .put = put_c1(first, shown, 0)};
}

}  // namespace

terminal_character next_character(std::span<const unsigned char> bytes)
{
    const unsigned char first = bytes[0];
    if (first < 0x20 || first == 0x7F)
        return {.size = 1, .control = true};
    if (first < 0x80)
        return {};
    const std::size_t length = utf8_length(bytes);
    if (length == 0)  // alone: a C1 control to an 8-bit terminal, or a Latin-1 letter
        return {.size = 1, .control = first < 0xA0};
    return {.size = length, .control = length == 2 && first == 0xC2 && bytes[1] < 0xA0};
}

visible_piece make_visible(std::span<const unsigned char> bytes, std::span<unsigned char> into, line_feeds feeds)
{
    visible_piece done;
    form shown{};
    while (done.taken < bytes.size()) {
        const visible_piece next = visible_character(bytes.subspan(done.taken), shown, feeds);
        if (next.put > into.size() - done.put)
            break;
        std::memcpy(into.data() + done.put, shown.data(), next.put);
        done.taken += next.taken;
        done.put += next.put;
    }
    return done;
}

std::span<const unsigned char> take_piece(std::span<const unsigned char>& rest, bool visible,
                                          std::span<unsigned char> room, line_feeds feeds)
{
    if (!visible) {
        const std::span<const unsigned char> whole = rest;
        rest = {};
        return whole;
    }
    const visible_piece piece = make_visible(rest, room, feeds);
    rest = rest.subspan(piece.taken);
    return room.first(piece.put);
}
