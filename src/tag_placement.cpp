#include "tag_placement.hpp"

#include "path_look.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <span>

namespace {

// Only a regular file that is not a kernel interface is opened for reading
// and writing: opening a FIFO releases whoever waits at its other end, and
// opening a device can start a watchdog, reset a board through a serial line
// or rewind a tape. The look opens nothing but to look (O_PATH).
bool is_safe_to_open(const path_seen& seen)
{
    return S_ISREG(seen.st.st_mode) && !is_kernel_interface(seen.look.fd());
}

// Without O_NONBLOCK, so that a file under a lease waits for its holder to
// let go instead of failing. O_NOCTTY for a terminal swapped in after the
// look: it is refused, and must not become ours on the way. What the open
// reached is checked again, its file system's type included: a kernel file
// swapped in may share the device and inode numbers of the one looked at.
int open_for_update(const char* path)
{
    path_seen seen;
    if (!look_at_path(path, seen) || !is_safe_to_open(seen))
        return -1;
    open_file file{open_seen(seen, O_RDWR | O_NOCTTY)};
    if (file.fd() < 0 || !is_file_seen(file.fd(), seen.st) || is_kernel_interface(file.fd()))
        return -1;
    return file.release();
}

// Waits while another writer holds the file. A file system without locks is
// no reason to refuse the work.
bool lock_file(int fd)
{
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_SETLKW, &lock) == 0 || errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP ||
           errno == ENOTSUP;
}

// Returns how many of the bytes reached the file: all of them, or those
// before the write that failed, which an undo must put back.
std::size_t write_at(int fd, std::span<const unsigned char> bytes, off_t at)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::pwrite(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
        if (put <= 0)
            break;
        done += static_cast<std::size_t>(put);
    }
    return done;
}

bool read_exactly(int fd, std::span<unsigned char> bytes, off_t at)
{
    while (!bytes.empty()) {
        const ssize_t got = ::pread(fd, bytes.data(), bytes.size(), at);
        if (got <= 0)
            return false;
        bytes = bytes.subspan(static_cast<std::size_t>(got));
        at += got;
    }
    return true;
}

// Puts back what the first `put` bytes of a failed write changed. Only those
// are written back: the rest of the old record was never touched, and
// writing it again could fail where the record's write did, at a file-size
// limit, and call a whole file damaged.
bool undo_write(int fd, const tag_probe& probe, off_t at, std::size_t put)
{
    if (put == 0)
        return true;
    if (probe.found)
        return write_at(fd, std::span(probe.tail).first(put), at) == put;
    return ::ftruncate(fd, probe.size) == 0;
}

}  // namespace

bool is_file_seen(int fd, const struct stat& seen)
{
    struct stat now{};
    return ::fstat(fd, &now) == 0 && now.st_dev == seen.st_dev && now.st_ino == seen.st_ino &&
           S_ISREG(now.st_mode);
}

#ifdef __linux__
// Their settings and controls pass for regular files, often of size 0, so a
// record "appended" to one would be taken as a new value: a host name, a
// core pattern, an interpreter for binfmt_misc to register.
bool is_kernel_interface(int fd)
{
    struct statfs fs{};
    if (::fstatfs(fd, &fs) != 0)
        return true;  // what cannot be checked is not written
    const auto type = static_cast<std::uint32_t>(fs.f_type);
    return std::find(kernel_file_systems.begin(), kernel_file_systems.end(), type) != kernel_file_systems.end();
}
#else
// No portable call tells which file system a file is on; elsewhere only the
// check for a regular file guards against kernel interfaces.
bool is_kernel_interface(int /*fd*/)
{
    return false;
}
#endif

bool find_tag(int fd, off_t size, tag_probe& probe)
{
    probe.size = size;
    probe.found = false;
    if (size < static_cast<off_t>(tag_size))
        return true;
    if (!read_exactly(fd, probe.tail, size - static_cast<off_t>(tag_size)))
        return false;
    probe.found = is_tag(probe.tail);
    return true;
}

stamp_status write_tag(int fd, const tag_record& record, const tag_probe& probe)
{
    const off_t at = probe.found ? probe.size - static_cast<off_t>(tag_size) : probe.size;
    const std::size_t put = write_at(fd, record, at);
    if (put == record.size())
        return stamp_status::ok;
    return undo_write(fd, probe, at, put) ? stamp_status::cant_write : stamp_status::cant_restore;
}

stamp_status stamp_file(const char* path, const tag_record& record)
{
    open_file file{open_for_update(path)};
    if (file.fd() < 0)
        return stamp_status::cant_open;
    if (!lock_file(file.fd()))
        return stamp_status::cant_write;
    // The size is read under the lock, so two runs cannot both see a file
    // without a record and both append one.
    struct stat st{};
    if (::fstat(file.fd(), &st) != 0)
        return stamp_status::cant_write;

    tag_probe probe;
    if (!find_tag(file.fd(), st.st_size, probe))
        return stamp_status::cant_write;
    const stamp_status written = write_tag(file.fd(), record, probe);
    if (written != stamp_status::ok)
        return written;
    // No fsync, for speed: a failed close may leave the record in place.
    return file.close() ? stamp_status::ok : stamp_status::cant_write;
}
