// Input bytes pulled a block at a time through a refill function, and taken
// a byte or a line at a time: read(2) on a descriptor in the tool, pieces
// of a byte string in the tests.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

struct byte_source {
    // Puts up to into.size() bytes into `into`; returns how many, 0 at the
    // end of the input, -1 when it cannot be read.
    using refill_fn = ssize_t (*)(void* context, std::span<unsigned char> into);
    refill_fn refill = nullptr;
    void* context = nullptr;
    std::span<unsigned char> buffer{};
    std::size_t start = 0;     // the bytes held and not yet taken are
    std::size_t end = 0;       // buffer[start, end)
    std::uint64_t offset = 0;  // where buffer[0] stands in the input
    std::uint64_t total = 0;   // bytes refilled so far
    bool ended = false;        // no more refills: the input ended or failed
    bool failed = false;       // the input could not be read
};

// How far into the input the reader has taken.
[[nodiscard]] inline std::uint64_t taken(const byte_source& in)
{
    return in.offset + in.start;
}

// Refills the buffer, once all it held is taken; false at the end of the
// input or where it failed, and from then on.
[[nodiscard]] bool refill(byte_source& in);

// The next byte, or -1 at the end of the input.
[[nodiscard]] inline int peek(byte_source& in)
{
    return in.start < in.end || refill(in) ? in.buffer[in.start] : -1;
}

// The next byte taken, or -1 at the end of the input.
inline int next(byte_source& in)
{
    const int c = peek(in);
    in.start += c >= 0;
    return c;
}

// Skips the rest of a line through its line feed, a buffer at a time.
// Returns false when the input ends first.
bool skip_line(byte_source& in);

// Puts the reader back to an earlier point of the input. One that lies
// before the bytes held is left to the caller to give back.
void rewind_to(byte_source& in, std::uint64_t at);

// The refill function of a descriptor, whose context points to it. Whoever
// started us may have left it non-blocking: then input still on its way is
// waited for, not cut short.
[[nodiscard]] ssize_t read_descriptor(void* context, std::span<unsigned char> into);
