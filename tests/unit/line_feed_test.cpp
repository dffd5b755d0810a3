// The search for the end of a line, on its own: wherever a span starts
// (each of 16 alignments, for the vector loads), whatever its length
// (shorter than a vector, around 16 and 64 bytes, several blocks of 64),
// wherever its first line feed stands, or with none, it finds the first,
// and reads no byte outside the span; bytes of every other value, zero
// among them, are not line feeds; and on i386 the same holds however far
// the line has gone (searched) when the search asks for SSE2.
#include <sys/mman.h>
#include <unistd.h>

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
// after the longest span.
std::array<unsigned char, 16 + longest + 16> bytes_around()
{
    std::array<unsigned char, 16 + longest + 16> bytes{};
    bytes.fill('\n');
    unsigned value = 0;
    for (std::size_t i = 16; i < 16 + longest; ++i, ++value) {
        if (value % 256 == '\n')
            ++value;
        bytes[i] = static_cast<unsigned char>(value);
    }
    return bytes;
}

// A line feed at `at` (or none, past the span's end), and a second one 7
// bytes on, or none (a vector that holds one line feed alone).
void put_line_feeds(std::span<unsigned char> span, std::size_t at, bool second = true)
{
    if (at < span.size())
        span[at] = '\n';
    if (second && at + 7 < span.size())
        span[at + 7] = '\n';
}

// What find_line_feed must say of the span, whose bytes lie in a larger
// array with 16 bytes before it, holding its line feeds (put_line_feeds).
// The 16 bytes before the span are `before`: line feeds would end early a
// search that looked before the span, and other bytes would let it pass
// over a block of the span. The byte after the span is not a line feed,
// and those after it are: a search that read past the span would find one
// there.
void expect_first_found(std::span<unsigned char> span, std::size_t at, std::size_t searched,
                        unsigned char before = '\n', bool second = true)
{
    std::fill_n(span.data() - 16, 16, before);
    span.data()[span.size()] = 'x';
    std::fill_n(span.data() + span.size() + 1, 15, '\n');
    put_line_feeds(span, at, second);
    EXPECT_EQ(find_line_feed(span, searched), std::min(at, span.size()))
        << span.size() << " bytes, the line feed at " << at << ", " << searched << " searched, "
        << (before == '\n' ? "line feeds" : "other bytes") << " before, " << (second ? "a second" : "no other")
        << " line feed";
}

TEST(LineFeed, FindsTheFirstAtEveryPositionAlignmentAndLength)
{
    const auto pattern = bytes_around();
    alignas(64) auto bytes = pattern;
    // On i386, searched at 0 takes memchr, and at probe_after SSE2 from
    // the first byte; elsewhere it changes nothing.
    for (const std::size_t searched : {std::size_t{0}, probe_after}) {
        for (const auto& [before, second] : {std::pair{'\n', true}, std::pair{'x', true}, std::pair{'x', false}}) {
            for (std::size_t align = 0; align < 16; ++align) {
                for (std::size_t length = 0; length <= longest - align; ++length) {
                    for (std::size_t at = 0; at <= length; ++at) {
                        bytes = pattern;
                        expect_first_found(std::span(bytes).subspan(16 + align, length), at, searched,
                                           static_cast<unsigned char>(before), second);
                        if (HasFailure())
                            return;
                    }
                }
            }
        }
    }
}

// A span that starts where readable memory starts, or ends where it ends,
// between pages that cannot be read: a search that read a byte outside it
// would fault, whatever that byte would have told it.
TEST(LineFeed, ReadsNoByteOutsideTheSpan)
{
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* const pages = ::mmap(nullptr, 3 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    unsigned char* const readable = static_cast<unsigned char*>(pages) + page;
    ASSERT_EQ(::mprotect(readable, page, PROT_READ | PROT_WRITE), 0);
    const auto pattern = bytes_around();
    for (const std::size_t searched : {std::size_t{0}, probe_after - 64, probe_after}) {
        for (std::size_t length = 0; length <= longest; ++length) {
            for (unsigned char* const start : {readable, readable + page - length}) {
                for (std::size_t at = 0; at <= length; ++at) {
                    const std::span<unsigned char> span(start, length);
                    std::copy_n(pattern.begin() + 16, length, span.begin());
                    put_line_feeds(span, at);
                    EXPECT_EQ(find_line_feed(span, searched), std::min(at, length))
                        << length << " bytes from " << (start == readable ? "the start" : "the end")
                        << " of readable memory, the line feed at " << at << ", " << searched << " searched";
                }
            }
        }
    }
    EXPECT_EQ(::munmap(pages, 3 * page), 0);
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
