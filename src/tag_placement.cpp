// Puts a record at the end of a file, and reads the record there.

#include "tag_placement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>

namespace {

// A writer's lock excludes every other; a reader's only a writer's.
enum class lock_kind : short { reader = F_RDLCK, writer = F_WRLCK };

// Waits while another process holds a lock that this one excludes. A file
// system without locks is no reason to refuse the work.
bool lock_file(int fd, lock_kind kind)
{
    struct flock lock = {};
    lock.l_type = static_cast<short>(kind);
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

stamp_status stamp_file(int fd, const tag_record& record)
{
    if (!lock_file(fd, lock_kind::writer))
        return stamp_status::cant_write;
    // The size is read under the lock, so two runs cannot both see a file
    // without a record and both append one.
    struct stat st = {};
    if (::fstat(fd, &st) != 0)
        return stamp_status::cant_write;

    tag_probe probe;
    if (!find_tag(fd, st.st_size, probe))
        return stamp_status::cant_write;
    return write_tag(fd, record, probe);
}

bool read_tag(int fd, tag_probe& probe)
{
    // The size and the record are read under the lock, so that a record
    // stamp_file is writing is never read half-written.
    struct stat st = {};
    return lock_file(fd, lock_kind::reader) && ::fstat(fd, &st) == 0 && find_tag(fd, st.st_size, probe);
}
