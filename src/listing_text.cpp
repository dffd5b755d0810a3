// The whole of a listing in memory, as read from a descriptor, before any of it
// is checked.

#include "listing_text.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "file_descriptor.hpp"

read_text read_listing(int fd)
{
    constexpr std::size_t block = std::size_t{64} * 1024;
    read_text listing;
    for (;;) {
        if (!listing.text.reserve(block))
            return listing;
        const ssize_t got = ::read(fd, listing.text.items + listing.text.size, block);
        if (got > 0) {
            listing.text.size += static_cast<std::size_t>(got);
        } else if (got == 0) {
            listing.read = true;
            return listing;
        } else if (errno != EINTR && ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_until_ready(fd, POLLIN))) {
            return listing;
        }
    }
}
