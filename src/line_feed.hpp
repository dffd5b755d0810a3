// The search for the end of a line: where the reader spends the time of a
// long line, so it runs at the speed of memory, with nothing done before
// the first search.
//
// Where the processor's baseline has a vector unit (SSE2 on x86-64, Advanced
// SIMD on arm64), the search uses it from the first byte. Elsewhere the C
// library's memchr searches, which in musl, the tool's C library, goes a word
// at a time (glibc's, in the tests' copy of the core, takes what the
// processor has). i386's baseline (i686) has no SSE2: there a search that
// takes its line past probe_after bytes asks the processor, once in a run,
// whether it has SSE2, and from then on such searches use it where it is;
// a run of short lines asks nothing. armv7 (armhf) has no vector unit in its
// baseline, and only memchr searches.
#pragma once

#include <cstddef>
#include <span>

// A line that passes this many bytes asks the processor for its vector unit,
// where that takes asking (i386: CPUID).
inline constexpr std::size_t probe_after = 64 * 1024;

// The index of the first line feed in `bytes`, or bytes.size() when there is
// none. `searched` is how many bytes of the same line earlier searches went
// through. Reads the bytes of the span and no byte outside it.
[[nodiscard]] std::size_t find_line_feed(std::span<const unsigned char> bytes, std::size_t searched);
