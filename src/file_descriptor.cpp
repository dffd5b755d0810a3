// An open descriptor that closes itself.

#include "file_descriptor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <utility>

namespace {

// A run whose standard streams are open never gets a descriptor below 3,
// and pays nothing here.
int above_standard_streams(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD, STDERR_FILENO + 1);
    (void)::close(fd);
    return moved;
}

}  // namespace

file_descriptor::file_descriptor(int fd) : fd_(above_standard_streams(fd)) {}

file_descriptor::~file_descriptor()
{
    if (fd_ >= 0)
        (void)::close(fd_);
}

bool file_descriptor::close()
{
    return ::close(std::exchange(fd_, -1)) == 0;
}

held_file with_stat(file_descriptor file)
{
    held_file held{std::move(file)};
    if (held.file.fd() >= 0 && ::fstat(held.file.fd(), &held.st) != 0)
        held.file = file_descriptor{};
    return held;
}

bool wait_until_ready(int fd, short events)
{
    pollfd ready{.fd = fd, .events = events, .revents = 0};
    return ::poll(&ready, 1, -1) >= 0;
}
