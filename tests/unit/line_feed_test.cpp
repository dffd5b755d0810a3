// The search for the end of a line, on its own: wherever a span starts
// (each of 16 alignments, for the vector loads), whatever its length
// (shorter than a vector, around 16 and 64 bytes, several blocks of 64),
// wherever its first line feed stands, or with none, it finds the first,
// and nothing outside the span; bytes of every other value, zero among them,
// are not line feeds; and on i386 the same holds however far the line has
// gone (searched) when the search asks for SSE2.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "line_feed.hpp"

namespace {

constexpr std::size_t longest = 200;

// Line feeds around the span, which a search must not find, and every other
// byte value within it, zero, 0x8a and 0x0b among them; room for a byte
// after the longest span. Before the span, `before`: a line feed there
// would end a search that looked before the span early, and another byte
// would let it pass over a block of the span.
std::array<unsigned char, 16 + longest + 16> bytes_around(unsigned char before = '\n')
{
    std::array<unsigned char, 16 + longest + 16> bytes{};
    bytes.fill('\n');
    std::fill_n(bytes.begin(), 16, before);
    unsigned value = 0;
    for (std::size_t i = 16; i < 16 + longest; ++i, ++value) {
        if (value % 256 == '\n')
            ++value;
        bytes[i] = static_cast<unsigned char>(value);
    }
    return bytes;
}

// What find_line_feed must say of the span, whose bytes lie in a larger
// array, with a line feed at `at` (or none past its end) and a second one 7
// bytes on. The byte after the span is not a line feed, and those after it
// are: a search that read past the span would find one there.
void expect_first_found(std::span<unsigned char> span, std::size_t at, std::size_t searched)
{
    span.data()[span.size()] = 'x';
    std::fill_n(span.data() + span.size() + 1, 15, '\n');
    const std::size_t second = at + 7;
    if (at < span.size())
        span[at] = '\n';
    if (second < span.size())
        span[second] = '\n';
    EXPECT_EQ(find_line_feed(span, searched), std::min(at, span.size()))
        << span.size() << " bytes, the line feed at " << at << ", " << searched << " searched";
}

TEST(LineFeed, FindsTheFirstAtEveryPositionAlignmentAndLength)
{
    for (const unsigned char before : {'\n', 'x'}) {
        const auto pattern = bytes_around(before);
        alignas(64) auto bytes = pattern;
        for (std::size_t align = 0; align < 16; ++align) {
            for (std::size_t length = 0; length <= longest - align; ++length) {
                for (std::size_t at = 0; at <= length; ++at) {
                    bytes = pattern;
                    expect_first_found(std::span(bytes).subspan(16 + align, length), at, 0);
                    if (HasFailure())
                        return;
                }
            }
        }
    }
}

// The search may start, or cross, the point where i386 asks for SSE2 at
// any byte of the span; `searched` may have wrapped past 4 GiB of one line.
TEST(LineFeed, FindsTheFirstHoweverFarTheLineHasGone)
{
    const auto pattern = bytes_around();
    alignas(64) auto bytes = pattern;
    constexpr std::size_t far = std::numeric_limits<std::size_t>::max() - 50;
    for (const std::size_t searched : {probe_after - 150, probe_after - 64, probe_after - 1, probe_after, far}) {
        for (std::size_t at = 0; at <= 150; ++at) {
            bytes = pattern;
            expect_first_found(std::span(bytes).subspan(16 + 3, 150), at, searched);
        }
    }
}

}  // namespace
