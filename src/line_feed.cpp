// The search for the end of a line: where the reader spends the time of a long
// line, so it runs at the speed of memory, with nothing done before the first
// search.

#include "line_feed.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

// The search each target runs, named here alone: the code below follows
// from the name.
//   SEARCH_SSE2         x86-64, and i386 built for SSE2: SSE2 from the first byte
//   SEARCH_SSE2_PROBED  i386 (i686): memchr, then SSE2 past probe_after where CPUID finds it
//   SEARCH_NEON         arm64: Advanced SIMD from the first byte
//   SEARCH_MEMCHR       the rest, armv7 (armhf) among them: the C library's memchr
#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__))
#define SEARCH_SSE2 1
#elif defined(__i386__)
#define SEARCH_SSE2_PROBED 1
#elif defined(__aarch64__)
#define SEARCH_NEON 1
#else
#define SEARCH_MEMCHR 1
#endif

#if defined(SEARCH_SSE2) || defined(SEARCH_SSE2_PROBED)
#include <cpuid.h>
#include <emmintrin.h>
#elif defined(SEARCH_NEON)
#include <arm_neon.h>
#endif

namespace {

[[maybe_unused]] std::size_t find_in_bytes(std::span<const unsigned char> bytes)
{
    std::size_t i = 0;
    while (i < bytes.size() && bytes[i] != '\n')
        ++i;
    return i;
}

// The C library's memchr: a word at a time in musl, the vector unit in glibc.
[[maybe_unused]] std::size_t find_with_memchr(std::span<const unsigned char> bytes)
{
    if (bytes.empty())
        return 0;
    const void* found = std::memchr(bytes.data(), '\n', bytes.size());
    return found != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(found) - bytes.data())
                            : bytes.size();
}

// Two operations on 16 bytes at a time, for each vector unit, under one
// search: where the line feeds are among 16 bytes (lf_bits, bits_per_byte
// bits a byte, the first byte lowest), and whether there is one among 64
// bytes that start on a 16-byte boundary.
#if defined(SEARCH_SSE2) || defined(SEARCH_SSE2_PROBED)
#define HAS_VECTOR_UNIT 1
// Baseline where SEARCH_SSE2; where SEARCH_SSE2_PROBED only called once CPUID
// has said so.
#define VECTOR_CODE [[gnu::target("sse2")]]

using lf_bits = unsigned;
constexpr unsigned bits_per_byte = 1;

VECTOR_CODE lf_bits line_feeds_in_16(const unsigned char* at)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return static_cast<lf_bits>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))));
}

VECTOR_CODE bool line_feed_in_64(const unsigned char* at)
{
    const __m128i lf = _mm_set1_epi8('\n');
    const auto* v = reinterpret_cast<const __m128i*>(at);
    const __m128i first = _mm_or_si128(_mm_cmpeq_epi8(_mm_load_si128(v), lf),
                                       _mm_cmpeq_epi8(_mm_load_si128(v + 1), lf));
    const __m128i last = _mm_or_si128(_mm_cmpeq_epi8(_mm_load_si128(v + 2), lf),
                                      _mm_cmpeq_epi8(_mm_load_si128(v + 3), lf));
    return _mm_movemask_epi8(_mm_or_si128(first, last)) != 0;
}

#elif defined(SEARCH_NEON)
#define HAS_VECTOR_UNIT 1
#define VECTOR_CODE

using lf_bits = std::uint64_t;
constexpr unsigned bits_per_byte = 4;

// There is no movemask: each 16-bit lane of the comparison, shifted right by
// 4 and narrowed to 8 bits, keeps half of each of its two bytes.
lf_bits line_feeds_in_16(const unsigned char* at)
{
    const uint8x16_t is_lf = vceqq_u8(vld1q_u8(at), vdupq_n_u8('\n'));
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(is_lf), 4)), 0);
}

bool line_feed_in_64(const unsigned char* at)
{
    const uint8x16_t lf = vdupq_n_u8('\n');
    const uint8x16_t first = vorrq_u8(vceqq_u8(vld1q_u8(at), lf), vceqq_u8(vld1q_u8(at + 16), lf));
    const uint8x16_t last = vorrq_u8(vceqq_u8(vld1q_u8(at + 32), lf), vceqq_u8(vld1q_u8(at + 48), lf));
    return vmaxvq_u8(vorrq_u8(first, last)) != 0;
}
#endif

#ifdef HAS_VECTOR_UNIT
VECTOR_CODE std::size_t first_line_feed(lf_bits found)
{
    return static_cast<std::size_t>(std::countr_zero(found)) / bits_per_byte;
}

// Every load lies within the span: the first 16 bytes as they lie, then 64
// at a time from the next 16-byte boundary (loads that never straddle a
// cache line), then 16 at a time to find which, and the last 16, which may
// overlap bytes already searched.
VECTOR_CODE std::size_t find_in_vectors(std::span<const unsigned char> bytes)
{
    const unsigned char* const p = bytes.data();
    const std::size_t n = bytes.size();
    if (n < 16)
        return find_in_bytes(bytes);
    if (const lf_bits found = line_feeds_in_16(p))
        return first_line_feed(found);
    std::size_t i = 16 - reinterpret_cast<std::uintptr_t>(p) % 16;
    while (i + 64 <= n && !line_feed_in_64(p + i))
        i += 64;
    for (; i + 16 <= n; i += 16) {
        if (const lf_bits found = line_feeds_in_16(p + i))
            return i + first_line_feed(found);
    }
    if (i < n) {
        if (const lf_bits found = line_feeds_in_16(p + n - 16))
            return n - 16 + first_line_feed(found);
    }
    return n;
}
#endif

#ifdef SEARCH_SSE2_PROBED
// CPUID traps to the hypervisor in a virtual machine: 7.8 us on the one
// this was measured on, a tenth of a whole run, in which musl's memchr
// searches 78 KB. So it runs once a line has gone about as long a word at a
// time (probe_after), and at most once a run. Every i686 has CPUID and its
// leaf 1.
enum class probed : unsigned char { not_yet, sse2, none };
probed vector_unit = probed::not_yet;

bool has_sse2()
{
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    __cpuid(1, eax, ebx, ecx, edx);
    return (edx & bit_SSE2) != 0;
}
#endif

}  // namespace

#if defined(SEARCH_SSE2) || defined(SEARCH_NEON)
std::size_t find_line_feed(std::span<const unsigned char> bytes, std::size_t /*searched*/)
{
    return find_in_vectors(bytes);
}
#elif defined(SEARCH_SSE2_PROBED)
// `searched` may wrap past 4 GiB of one line: by then the question was asked.
std::size_t find_line_feed(std::span<const unsigned char> bytes, std::size_t searched)
{
    if (searched + bytes.size() <= probe_after)
        return find_with_memchr(bytes);
    // The search that takes its line past probe_after bytes goes there a word
    // at a time, then asks.
    std::size_t words = 0;
    if (vector_unit == probed::not_yet) {
        words = searched < probe_after ? probe_after - searched : 0;
        const std::size_t at = find_with_memchr(bytes.first(words));
        if (at < words)
            return at;
        vector_unit = has_sse2() ? probed::sse2 : probed::none;
    }
    const auto rest = bytes.subspan(words);
    return words + (vector_unit == probed::sse2 ? find_in_vectors(rest) : find_with_memchr(rest));
}
#else  // SEARCH_MEMCHR
// armv7 (armhf) has no vector unit in its baseline, and clang cannot turn
// NEON on for one function of a 32-bit ARM build; musl's memchr goes a word
// at a time.
std::size_t find_line_feed(std::span<const unsigned char> bytes, std::size_t /*searched*/)
{
    return find_with_memchr(bytes);
}
#endif
