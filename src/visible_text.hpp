// Bytes in a form a terminal shows without taking any of them for a
// control: the controls are written as cat -v writes them, every other
// byte as it is.
//
// A C0 control (0x00 to 0x1F, tab, carriage return and line feed
// included) is ^@ to ^_, DEL ^?. A byte 0x80 to 0x9F that is no part of a
// well-formed UTF-8 character, a C1 control to a terminal of 8-bit
// characters (0x9B is its CSI), is M-^@ to M-^_; and a C1 control encoded
// in UTF-8 (0xC2 then 0x80 to 0x9F, U+0080 to U+009F), which a UTF-8
// terminal takes as one, is cat -v's form of its two bytes, M-B then M-^@
// to M-^_. Printable ASCII, every other well-formed UTF-8 character (no
// overlong form, no surrogate, nothing past U+10FFFF) and the bytes 0xA0 to
// 0xFF that start none (Latin-1 letters) stay as they are. A sequence that
// is cut short or malformed is taken a byte at a time. Where the bytes are
// lines, the line feeds that end them may stay as they are.
#pragma once

#include <cstddef>
#include <span>

// The longest visible form of one character: a C1 control in UTF-8,
// "M-BM-^[".
inline constexpr std::size_t longest_visible = 7;

// The character that bytes (not empty) start with, as a terminal takes it:
// how many bytes it is (a byte that starts no well-formed character is one
// alone), and whether it is a control, in the sense above.
struct terminal_character {
    std::size_t size = 1;
    bool control = false;
};
[[nodiscard]] terminal_character next_character(std::span<const unsigned char> bytes);

// Whether a line feed is shown as ^J, or kept where it ends a line.
enum class line_feeds { visible, kept };

struct visible_piece {
    std::size_t taken = 0;  // bytes of the input
    std::size_t put = 0;    // bytes put into the caller's span
};

// Puts the visible form of as many whole characters from the start of
// `bytes` as fit into `into`: at least one, where `into` has room for
// longest_visible bytes. A character is never split between two calls.
[[nodiscard]] visible_piece make_visible(std::span<const unsigned char> bytes, std::span<unsigned char> into,
                                         line_feeds feeds = line_feeds::visible);

// The next piece of `rest` to write, taken off its start: `rest` whole, or
// where `visible`, the visible form of its start put into `room`.
[[nodiscard]] std::span<const unsigned char> take_piece(std::span<const unsigned char>& rest, bool visible,
                                                        std::span<unsigned char> room,
                                                        line_feeds feeds = line_feeds::visible);
