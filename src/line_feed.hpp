// The search for the end of a line: where the reader spends the time of a
// long line, so it runs at the speed of memory, with nothing done before
// the first search.
//
// Where the processor's baseline has a vector unit (SSE2 on x86-64, Advanced
// SIMD on arm64), the search uses it from the first byte. i386's baseline
// (i686) has none: there a line goes a word at a time, and only one that
// passes probe_after bytes asks the processor, once in a run, whether it has
// SSE2. A run of short lines asks nothing. armv7 (armhf) searches a word at
// a time. Everywhere else the C library's memchr searches.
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
