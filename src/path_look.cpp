#include "path_look.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>

open_file::~open_file()
{
    if (fd_ >= 0)
        (void)::close(fd_);
}

bool open_file::close()
{
    return ::close(std::exchange(fd_, -1)) == 0;
}

namespace {

// As many links as the kernel follows on one path before it gives ELOOP.
constexpr int max_links = 40;

struct walk {
    uid_t user;
    int links = 0;
};

#ifdef __linux__
// openat2(2)'s arguments (Linux 5.6), spelled out since not every C library
// ships <linux/openat2.h>.
struct open_how {
    std::uint64_t flags;
    std::uint64_t mode;
    std::uint64_t resolve;
};
constexpr std::uint64_t resolve_no_symlinks = 0x04;  // nor /proc's links
constexpr std::uint32_t proc_magic = 0x9fa0;

// Opens path if no component of it is a link. openat2 does not add
// O_LARGEFILE as open does on 32-bit systems, and refuses it with O_PATH.
int open_without_links(const char* path, int flags)
{
    if ((flags & O_PATH) == 0)
        flags |= O_LARGEFILE;
    open_how how{static_cast<std::uint64_t>(flags), 0, resolve_no_symlinks};
    return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
}

// A link of /proc's (a descriptor, a process's folder) leads to an object,
// not to a path: its text may name nothing, or something else.
bool is_on_proc(int fd)
{
    struct statfs fs{};
    return ::fstatfs(fd, &fs) == 0 && static_cast<std::uint32_t>(fs.f_type) == proc_magic;
}
#else
int open_without_links(const char* /*path*/, int /*flags*/)
{
    errno = ENOSYS;
    return -1;
}

bool is_on_proc(int /*fd*/)
{
    return false;
}
#endif

#ifndef O_PATH
#define O_PATH O_RDONLY
#endif

// The next component of path at or after `at` (at most its size), which
// moves past it; empty when only slashes are left. Not substr(): with
// exceptions off, its range check calls a function of libc++'s library
// (libc++ 19, Debian 13's), which the musl build does not link.
std::string_view next_component(std::string_view path, std::size_t& at)
{
    while (at < path.size() && path[at] == '/')
        ++at;
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view name(path.data() + at, end - at);
    at = end;
    return name;
}

bool walk_path(walk& w, int from, std::string_view path, path_seen& out);

// Follows the link `name` in folder: to where its text leads, walked by the
// same rule, or for a link of /proc's to the object itself. Then the rule:
// the link must belong to the user, to root, or to the owner of where it
// leads.
bool follow_link(walk& w, int folder, const char* name, const struct stat& link, path_seen& out)
{
    if (++w.links > max_links)
        return false;
    if (is_on_proc(folder)) {
        out.look = open_file{::openat(folder, name, O_PATH)};
        if (out.look.fd() < 0 || ::fstat(out.look.fd(), &out.st) != 0)
            return false;
        out.through_proc = true;
    } else {
        std::array<char, PATH_MAX> text{};
        const ssize_t length = ::readlinkat(folder, name, text.data(), text.size());
        if (length <= 0 || static_cast<std::size_t>(length) == text.size())
            return false;
        if (!walk_path(w, folder, std::string_view(text.data(), static_cast<std::size_t>(length)), out))
            return false;
    }
    return link.st_uid == w.user || link.st_uid == 0 || link.st_uid == out.st.st_uid;
}

// Walks path from the folder `from` one component at a time, each relative
// to the folder held open, to what it names; false where the kernel's walk
// would fail or a link breaks the rule.
bool walk_path(walk& w, int from, std::string_view path, path_seen& out)
{
    if (path.empty())
        return false;
    open_file folder{::openat(from, path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY)};
    std::size_t at = 0;
    std::string_view component = next_component(path, at);
    if (component.empty()) {  // "/", which a link may name
        out.look = std::move(folder);
        return out.look.fd() >= 0 && ::fstat(out.look.fd(), &out.st) == 0;
    }
    while (folder.fd() >= 0) {
        std::array<char, NAME_MAX + 1> name{};
        if (component.size() > NAME_MAX)
            return false;
        std::copy(component.begin(), component.end(), name.begin());
        std::size_t rest = at;
        const std::string_view following = next_component(path, rest);

        path_seen step;
        open_file entry{::openat(folder.fd(), name.data(), O_PATH | O_NOFOLLOW)};
        struct stat st{};
        if (entry.fd() < 0 || ::fstat(entry.fd(), &st) != 0)
            return false;
        if (S_ISLNK(st.st_mode)) {
            if (!follow_link(w, folder.fd(), name.data(), st, step))
                return false;
        } else {
            step.st = st;
            step.look = std::move(entry);
        }
        if (following.empty()) {
            // A trailing slash asks for a folder, as it does of the kernel.
            if (at < path.size() && !S_ISDIR(step.st.st_mode))
                return false;
            if (step.folder.fd() < 0) {  // the file is in this folder
                step.folder = std::move(folder);
                step.name = name;
            }
            out = std::move(step);
            return true;
        }
        // Onwards from what this step reached: openat fails with ENOTDIR
        // if it is no folder.
        folder = std::move(step.look);
        component = following;
        at = rest;
    }
    return false;
}

}  // namespace

bool look_at_path(const char* path, path_seen& seen)
{
    seen.path = path;
    seen.look = open_file{open_without_links(path, O_PATH)};
    if (seen.look.fd() >= 0)
        return ::fstat(seen.look.fd(), &seen.st) == 0;
    // A link on the path, no openat2 (before Linux 5.6, or in a sandbox that
    // refuses it), or no file at all: the walk tells which.
    walk w{::geteuid()};
    return walk_path(w, AT_FDCWD, path, seen);
}

int open_seen(const path_seen& seen, int flags)
{
    if (seen.folder.fd() < 0)
        return open_without_links(seen.path, flags);
    return ::openat(seen.folder.fd(), seen.name.data(), seen.through_proc ? flags : flags | O_NOFOLLOW);
}
