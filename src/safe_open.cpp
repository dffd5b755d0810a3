// Opens the file the tools tag or show, the one way they open it: looked at
// first, judged, then opened through what was looked at.

#include "safe_open.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "decimal.hpp"
#include "kernel_file_systems.hpp"
#include "link_rule.hpp"
#include "link_walk.hpp"

namespace {

// openat2(2)'s arguments (Linux 5.6), spelled out since not every C library
// ships <linux/openat2.h>.
struct open_how {
    std::uint64_t flags;
    std::uint64_t mode;
    std::uint64_t resolve;
};
constexpr std::uint64_t resolve_no_symlinks = 0x04;  // nor /proc's links
constexpr std::uint64_t resolve_beneath = 0x08;      // no absolute path, no ".." above

// Looks at path if no component of it is a link, and, looking beneath the
// current folder, none leaves it.
file_descriptor look_without_links(const char* path, bool beneath)
{
    open_how how{O_PATH, 0, resolve_no_symlinks | (beneath ? resolve_beneath : 0)};
    return file_descriptor{static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how))};
}

// Looks at path: in one call where no component is a link, else (a link on
// it, no openat2 before Linux 5.6 or under qemu-user, or no file at all) by
// the walk, which tells which, leaving in trail what it passed.
held_file look_at(const char* path, walk_trail& trail)
{
    file_descriptor looked = look_without_links(path, trail.beneath);
    if (looked.fd() >= 0)
        return with_stat(std::move(looked));
    // The kernel takes no longer path, links or not.
    if (std::strlen(path) >= PATH_MAX)
        return {};
    return walk(trail, AT_FDCWD, path);
}

// What a file is opened for: open(2)'s access mode.
enum class opening : int { for_reading = O_RDONLY, for_update = O_RDWR };

// Opens the file behind an O_PATH descriptor again, for `how`:
// through /proc/self/fd, the kernel's way to reopen a descriptor, which
// reaches the very file it holds, whatever its path leads to by now.
// Without O_NONBLOCK, so that a file under a lease waits for its holder to
// let go instead of failing; O_NOCTTY, for a /proc that is not the
// kernel's and leads to a terminal.
file_descriptor reopen(int fd, opening how)
{
    constexpr std::string_view prefix = "/proc/self/fd/";
    std::array<char, prefix.size() + max_decimal_digits + 1> path{};  // zero-terminated
    std::copy(prefix.begin(), prefix.end(), path.begin());
    (void)put_decimal(static_cast<unsigned>(fd), path.data() + prefix.size());
    return file_descriptor{::open(path.data(), static_cast<int>(how) | O_NOCTTY)};
}

// Whether the open file is the regular file looked at, still of the owner
// it was judged by.
bool is_file_seen(int fd, const struct stat& seen)
{
    struct stat now = {};
    return ::fstat(fd, &now) == 0 && now.st_dev == seen.st_dev && now.st_ino == seen.st_ino &&
           now.st_uid == seen.st_uid && S_ISREG(now.st_mode);
}

opened_file refused(open_refusal why)
{
    return {file_descriptor{}, why};
}

// Only a regular file that is not a kernel interface is opened: opening a
// FIFO releases whoever waits at its other end, and opening a device can
// start a watchdog, reset a board through a serial line or rewind a tape.
// What the open reached must be the file looked at, by its device and
// inode, and so on the file system looked at; its owner must be the one the
// links were judged by.
opened_file open_checked(const char* path, opening how, reach where)
{
    walk_trail trail{.beneath = where == reach::beneath_here};
    const held_file seen = look_at(path, trail);
    if (seen.file.fd() < 0)
        return refused(trail.left ? open_refusal::outside : open_refusal::unreachable);
    if (!follows_link_rule(owners_of_links(trail), seen.st.st_uid))
        return refused(open_refusal::untrusted_link);
    if (!S_ISREG(seen.st.st_mode))
        return refused(open_refusal::not_regular);
    if (is_kernel_interface(seen.file.fd()))
        return refused(open_refusal::kernel_interface);
    file_descriptor file = reopen(seen.file.fd(), how);
    if (file.fd() < 0)
        return refused(open_refusal::denied);
    if (!is_file_seen(file.fd(), seen.st))
        return refused(open_refusal::changed);
    return {.file = std::move(file), .refusal = open_refusal::none, .device = seen.st.st_dev, .inode = seen.st.st_ino};
}

}  // namespace

opened_file open_for_update(const char* path, reach where)
{
    return open_checked(path, opening::for_update, where);
}

opened_file open_for_reading(const char* path, reach where)
{
    return open_checked(path, opening::for_reading, where);
}
