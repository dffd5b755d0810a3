// Input bytes pulled a block at a time through a refill function, and taken a
// byte or a line at a time: read(2) on a descriptor in the tool, pieces of a
// byte string in the tests.

#include "byte_source.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "file_descriptor.hpp"
#include "line_feed.hpp"

namespace {

// One record is a few hundred bytes: the first refill asks for little, so a
// file of many records is not copied ahead needlessly; a long line then goes
// by in whole buffers.
constexpr std::size_t first_block = 4096;

}  // namespace

bool refill(byte_source& in)
{
    if (in.ended)
        return false;
    const std::size_t room = in.total == 0 ? std::min(first_block, in.buffer.size()) : in.buffer.size();
    const ssize_t got = in.refill(in.context, in.buffer.first(room));
    if (got <= 0) {
        // Sticky, so that a terminal is not asked again after its end.
        in.ended = true;
        in.failed = got < 0;
        return false;
    }
    in.offset = in.total;
    in.total += static_cast<std::uint64_t>(got);
    in.start = 0;
    in.end = static_cast<std::size_t>(got);
    return true;
}

bool skip_line(byte_source& in)
{
    std::size_t searched = 0;
    while (in.start < in.end || refill(in)) {
        const auto held = in.buffer.subspan(in.start, in.end - in.start);
        const std::size_t line_feed = find_line_feed(held, searched);
        if (line_feed < held.size()) {
            in.start += line_feed + 1;
            return true;
        }
        searched += held.size();
        in.start = in.end;
    }
    return false;
}

void rewind_to(byte_source& in, std::uint64_t at)
{
    if (at >= in.offset) {
        in.start = static_cast<std::size_t>(at - in.offset);
    } else {
        in.offset = at;
        in.start = in.end = 0;
    }
}

ssize_t read_descriptor(void* context, std::span<unsigned char> into)
{
    const int fd = *static_cast<const int*>(context);
    for (;;) {
        const ssize_t got = ::read(fd, into.data(), into.size());
        if (got >= 0)
            return got;
        if (errno == EINTR)
            continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_until_ready(fd, POLLIN))
            return -1;
    }
}
