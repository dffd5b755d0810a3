// A program's standard output, held in one buffer and written out when more
// might not fit, and at the end.

#include "output.hpp"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "file_descriptor.hpp"
#include "visible_text.hpp"

namespace {

std::array<unsigned char, output_buffer_size> output;
std::size_t held = 0;
bool output_terminal = false;

flushed write_out(std::span<const unsigned char> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && errno == EPIPE)
            return flushed::reader_gone;
        if (put == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || !wait_until_ready(STDOUT_FILENO, POLLOUT))
            return flushed::failed;
    }
    return flushed::ok;
}

}  // namespace

void start_output()
{
    output_terminal = ::isatty(STDOUT_FILENO) == 1;
}

// At a terminal, what is held goes out a piece at a time through a buffer
// on the stack, left uninitialised, so that a run whose output is no
// terminal touches none of it.
flushed flush_output()
{
    std::array<unsigned char, std::size_t{4} * PATH_MAX> shown;  // a byte is at most M-^X
    for (std::span<const unsigned char> rest(output.data(), held); !rest.empty();) {
        const std::span<const unsigned char> piece = take_piece(rest, output_terminal, shown, line_feeds::kept);
        if (const flushed out = write_out(piece); out != flushed::ok)
            return out;
    }
    held = 0;
    return flushed::ok;
}

flushed make_room(std::size_t size)
{
    return output.size() - held < size ? flush_output() : flushed::ok;
}

std::span<unsigned char> output_room()
{
    return std::span(output).subspan(held);
}

void hold(std::size_t size)
{
    held += size;
}

void hold(std::string_view bytes)
{
    std::memcpy(output.data() + held, bytes.data(), bytes.size());
    held += bytes.size();
}
