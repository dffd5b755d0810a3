// Bytes in the form a terminal shows (visible_text): what each kind of byte
// and character becomes, and the same whether the output has room for all
// of it or is handed over in pieces.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "visible_text.hpp"

namespace {

using namespace std::string_literals;

std::span<const unsigned char> bytes_of(std::string_view text)
{
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

struct piece_made {
    std::string taken, put;
};

// The visible form of text, made in pieces of at most `room` bytes: what
// each took and what it put.
std::vector<piece_made> pieces(std::string_view text, std::size_t room, line_feeds feeds = line_feeds::visible)
{
    std::vector<piece_made> made;
    std::vector<unsigned char> into(room);
    for (std::span<const unsigned char> rest = bytes_of(text); !rest.empty();) {
        const visible_piece piece = make_visible(rest, into, feeds);
        if (piece.taken == 0 || piece.taken > rest.size() || piece.put > room) {
            ADD_FAILURE() << "took " << piece.taken << " bytes of " << rest.size() << " and put " << piece.put
                          << " in room for " << room;
            break;
        }
        made.push_back({std::string(reinterpret_cast<const char*>(rest.data()), piece.taken),
                        std::string(reinterpret_cast<const char*>(into.data()), piece.put)});
        rest = rest.subspan(piece.taken);
    }
    return made;
}

// The visible form of text, with room for all of it.
std::string visible(std::string_view text, line_feeds feeds = line_feeds::visible)
{
    const std::vector<piece_made> made = pieces(text, text.size() * longest_visible, feeds);
    EXPECT_LE(made.size(), 1U) << "room for all of it, and still in pieces";
    return made.empty() ? "" : made[0].put;
}

// clang-format off
const struct {
    const char* name;
    std::string bytes;
    std::string shown;
    line_feeds feeds = line_feeds::visible;
} cases[] = {
    {"printable ASCII", " az~AZ09!", " az~AZ09!"},
    {"C0 controls, tab, line feed and carriage return among them",
     "\0\x01\t\n\r\x1b\x1f"s, "^@^A^I^J^M^[^_"},
    {"DEL", "a\x7f", "a^?"},
    {"lines: the line feeds that end them kept", "\x1b[8A\n\r\n\n", "^[[8A\n^M\n\n", line_feeds::kept},
    {"the OSC that sets the clipboard", "\x1b]52;c;SGVsbG8=\a", "^[]52;c;SGVsbG8=^G"},
    {"0x80 to 0x9F alone: C1 controls", "\x80\x9b\x9f", "M-^@M-^[M-^_"},
    {"C1 controls in UTF-8", "\xc2\x80\xc2\x9b\xc2\x9f", "M-BM-^@M-BM-^[M-BM-^_"},
    {"two bytes: U+00A0, U+00E9, U+07FF", "\xc2\xa0\xc3\xa9\xdf\xbf", "\xc2\xa0\xc3\xa9\xdf\xbf"},
    {"three bytes: U+0800, U+20AC, U+D7FF, U+E000, U+FFFF",
     "\xe0\xa0\x80\xe2\x82\xac\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf",
     "\xe0\xa0\x80\xe2\x82\xac\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf"},
    {"four bytes: U+10000, U+1F600, U+10FFFF", "\xf0\x90\x80\x80\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf",
     "\xf0\x90\x80\x80\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"},
    {"overlong forms, one of CSI", "\xc0\x80\xc1\x9b\xe0\x82\x9b\xf0\x80\x80\x80",
     "\xc0M-^@\xc1M-^[\xe0M-^BM-^[\xf0M-^@M-^@M-^@"},
    {"a surrogate, U+D800", "\xed\xa0\x80", "\xed\xa0M-^@"},
    {"past U+10FFFF", "\xf4\x90\x80\x80\xf5\x80", "\xf4M-^PM-^@M-^@\xf5M-^@"},
    {"cut short by a byte that does not continue it", "\xe2\x82\x1b\xc2 \xf0\x9f\x98!",
     "\xe2M-^B^[\xc2 \xf0M-^_M-^X!"},
    {"cut short by the end", "\xf0\x9f\x98", "\xf0M-^_M-^X"},
    {"Latin-1 letters", "Caf\xe9 \xc0 \xfc\xdf\xff \xa9\xbf", "Caf\xe9 \xc0 \xfc\xdf\xff \xa9\xbf"},
};
// clang-format on

// Each followed in memory by bytes that would complete a character cut
// short at its end: the end of the bytes is their end all the same.
TEST(VisibleText, EachKindOfByteAndCharacter)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string followed = c.bytes + "\x80\x80\x80";
        EXPECT_EQ(visible(std::string_view(followed).substr(0, c.bytes.size()), c.feeds), c.shown);
    }
}

// Handed out in pieces of every size that takes any character, the
// visible form is the same, and no character is split: each piece is the
// form of the bytes it took, shown alone.
TEST(VisibleText, InPiecesOfEverySize)
{
    std::string all;
    for (const auto& c : cases)
        all += c.bytes;
    const std::string whole = visible(all);
    for (std::size_t room = longest_visible; room <= whole.size(); ++room) {
        SCOPED_TRACE("room for " + std::to_string(room));
        std::string taken;
        std::string joined;
        for (const piece_made& piece : pieces(all, room)) {
            EXPECT_EQ(visible(piece.taken), piece.put) << "a character split after byte " << taken.size();
            taken += piece.taken;
            joined += piece.put;
        }
        EXPECT_EQ(taken, all);
        EXPECT_EQ(joined, whole);
    }
}

}  // namespace
