#include "safe_open.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string_view>

file_descriptor::~file_descriptor()
{
    if (fd_ >= 0)
        (void)::close(fd_);
}

bool file_descriptor::close()
{
    return ::close(std::exchange(fd_, -1)) == 0;
}

namespace {

constexpr std::uint32_t proc_magic = 0x9fa0;

// The f_type of every file system whose files are the kernel's settings,
// controls or objects, spelled out since not every C library ships
// <linux/magic.h>. Those it does not name are defined where the kernel's
// sources say.
constexpr std::array<std::uint32_t, 26> kernel_file_systems{
    proc_magic,  // proc
    0x62656572,  // sysfs
    0x27e0eb,    // cgroup
    0x63677270,  // cgroup2
    0x64626720,  // debugfs
    0x74726163,  // tracefs
    0x73636673,  // securityfs
    0x62656570,  // configfs: CONFIGFS_MAGIC, fs/configfs/mount.c
    0xde5e81e4,  // efivarfs
    0xcafe4a11,  // bpf
    0x6165676c,  // pstore
    0x42494e4d,  // binfmt_misc
    0xf97cff8c,  // selinuxfs
    0x43415d53,  // smackfs
    0x5a3c69f0,  // apparmorfs
    0x6e667364,  // nfsd: nfsd_fill_super, fs/nfsd/nfsctl.c
    0x67596969,  // rpc_pipefs: RPCAUTH_GSSMAGIC, net/sunrpc/rpc_pipe.c
    0x65735543,  // fusectl: FUSE_CTL_SUPER_MAGIC, fs/fuse/control.c
    0x19800202,  // mqueue: MQUEUE_MAGIC, ipc/mqueue.c
    0x6e736673,  // nsfs
    0x7655821,   // resctrl
    0xabba1974,  // xenfs
    0x9fa1,      // openpromfs
    0x9fa2,      // usbdevfs
    0x1cd1,      // devpts
    0x6c6f6f70,  // binderfs
};

// As many links as the kernel follows on one path before it gives ELOOP.
constexpr std::size_t max_links = 40;

// What a look found: the file, through an O_PATH descriptor, what it is,
// and the owners of the links followed to reach it.
struct look {
    file_descriptor file;
    struct stat st{};
    std::array<uid_t, max_links> link_owners{};
    std::size_t links = 0;
};

// openat2(2)'s arguments (Linux 5.6), spelled out since not every C library
// ships <linux/openat2.h>.
struct open_how {
    std::uint64_t flags;
    std::uint64_t mode;
    std::uint64_t resolve;
};
constexpr std::uint64_t resolve_no_symlinks = 0x04;  // nor /proc's links

// Looks at path if no component of it is a link.
int look_without_links(const char* path)
{
    open_how how{O_PATH, 0, resolve_no_symlinks};
    return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
}

// The type (statfs's f_type) of the file system that the file behind fd
// lies on; false if it cannot be told.
bool file_system_of(int fd, std::uint32_t& type)
{
    struct statfs fs{};
    if (::fstatfs(fd, &fs) != 0)
        return false;
    type = static_cast<std::uint32_t>(fs.f_type);
    return true;
}

// Their settings and controls pass for regular files, often of size 0, so a
// record "appended" to one would be taken as a new value: a host name, a
// core pattern, an interpreter for binfmt_misc to register. What cannot be
// checked is not written.
bool is_kernel_interface(int fd)
{
    std::uint32_t type = 0;
    return !file_system_of(fd, type) || is_kernel_file_system(type);
}

// The next component of path at or after `at`, which moves past it; empty
// when only slashes are left. Not substr(): with exceptions off, its range
// check calls a function of libc++'s library (libc++ 19, Debian 13's),
// which the musl build does not link.
std::string_view next_component(std::string_view path, std::size_t& at)
{
    while (at < path.size() && path[at] == '/')
        ++at;
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view name(path.data() + at, end - at);
    at = end;
    return name;
}

bool walk(look& l, int from, std::string_view path, file_descriptor& found, struct stat& st);

// Follows the link `name` of folder, open as `link`: to where its text
// leads, walked by the same rules, or for a link of /proc's to the object
// itself. Its owner is kept, to be judged once the file is known.
bool follow_link(look& l, int folder, const char* name, const file_descriptor& link, uid_t owner,
                 file_descriptor& found, struct stat& st)
{
    std::uint32_t type = 0;
    if (l.links == max_links || !file_system_of(folder, type))
        return false;
    l.link_owners[l.links++] = owner;
    if (type == proc_magic) {
        // A link of /proc's (a descriptor, a process's folder) leads to an
        // object, not to a path: its text may name nothing, or something
        // else. Only the kernel can follow it, by name. Whatever it leads
        // to by now (its process may have moved a descriptor there), its
        // owner is the process's, as for every link of the folder held.
        found = file_descriptor{::openat(folder, name, O_PATH)};
        return found.fd() >= 0 && ::fstat(found.fd(), &st) == 0;
    }
    // The text of the link judged, from its descriptor: by name, it could be
    // another user's link renamed over this one since.
    std::array<char, PATH_MAX> text{};
    const ssize_t length = ::readlinkat(link.fd(), "", text.data(), text.size());
    if (length <= 0 || static_cast<std::size_t>(length) == text.size())
        return false;
    return walk(l, folder, std::string_view(text.data(), static_cast<std::size_t>(length)), found, st);
}

// Walks path from the folder `from` one component at a time, each relative
// to the folder held open, to what it names; false where the kernel's walk
// would fail.
bool walk(look& l, int from, std::string_view path, file_descriptor& found, struct stat& st)
{
    if (path.empty())
        return false;
    file_descriptor folder{::openat(from, path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY)};
    if (folder.fd() < 0)
        return false;
    std::size_t at = 0;
    std::string_view component = next_component(path, at);
    if (component.empty()) {  // "/", which a link may name
        found = std::move(folder);
        return ::fstat(found.fd(), &st) == 0;
    }
    for (;;) {
        if (component.size() > NAME_MAX)
            return false;
        std::array<char, NAME_MAX + 1> name{};
        std::copy(component.begin(), component.end(), name.begin());
        std::size_t rest = at;
        const std::string_view following = next_component(path, rest);

        file_descriptor entry{::openat(folder.fd(), name.data(), O_PATH | O_NOFOLLOW)};
        if (entry.fd() < 0 || ::fstat(entry.fd(), &st) != 0)
            return false;
        if (S_ISLNK(st.st_mode)) {
            file_descriptor target;
            if (!follow_link(l, folder.fd(), name.data(), entry, st.st_uid, target, st))
                return false;
            entry = std::move(target);
        }
        if (following.empty()) {
            // A trailing slash asks for a folder, as it does of the kernel.
            if (at < path.size() && !S_ISDIR(st.st_mode))
                return false;
            found = std::move(entry);
            return true;
        }
        // Onwards from what this step reached: openat fails with ENOTDIR if
        // it is no folder.
        folder = std::move(entry);
        component = following;
        at = rest;
    }
}

// Looks at path: in one call where no component is a link, else (a link on
// it, no openat2 before Linux 5.6 or under qemu-user, or no file at all) by
// the walk, which tells which.
bool look_at(const char* path, look& l)
{
    l.file = file_descriptor{look_without_links(path)};
    if (l.file.fd() >= 0)
        return ::fstat(l.file.fd(), &l.st) == 0;
    // The kernel takes no longer path, links or not.
    if (std::strlen(path) >= PATH_MAX)
        return false;
    return walk(l, AT_FDCWD, path, l.file, l.st);
}

// Every link followed belongs to the user, to root, or to the owner of the
// file found.
bool follows_link_rule(const look& l)
{
    const auto trusted = [&](uid_t owner) { return owner == 0 || owner == l.st.st_uid || owner == ::geteuid(); };
    return std::all_of(l.link_owners.begin(), l.link_owners.begin() + static_cast<std::ptrdiff_t>(l.links), trusted);
}

// Opens the file behind an O_PATH descriptor for reading and writing:
// through /proc/self/fd, the kernel's way to reopen a descriptor, which
// reaches the very file it holds, whatever its path leads to by now.
// Without O_NONBLOCK, so that a file under a lease waits for its holder to
// let go instead of failing; O_NOCTTY, for a /proc that is not the
// kernel's and leads to a terminal.
int reopen_for_update(int fd)
{
    // "/proc/self/fd/" and the number, written from its last digit back.
    constexpr std::string_view prefix = "/proc/self/fd/";
    std::array<char, 32> path{};
    std::size_t at = path.size() - 1;  // the terminating zero stays
    auto n = static_cast<unsigned>(fd);
    do {
        path[--at] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    at -= prefix.size();
    std::copy(prefix.begin(), prefix.end(), path.begin() + static_cast<std::ptrdiff_t>(at));
    return ::open(path.data() + at, O_RDWR | O_NOCTTY);
}

// Whether the open file is the regular file looked at, still of the owner
// it was judged by.
bool is_file_seen(int fd, const struct stat& seen)
{
    struct stat now{};
    return ::fstat(fd, &now) == 0 && now.st_dev == seen.st_dev && now.st_ino == seen.st_ino &&
           now.st_uid == seen.st_uid && S_ISREG(now.st_mode);
}

opened_file refused(open_refusal why)
{
    return {file_descriptor{}, why};
}

}  // namespace

bool is_kernel_file_system(std::uint32_t type)
{
    return std::find(kernel_file_systems.begin(), kernel_file_systems.end(), type) != kernel_file_systems.end();
}

// Only a regular file that is not a kernel interface is opened for reading
// and writing: opening a FIFO releases whoever waits at its other end, and
// opening a device can start a watchdog, reset a board through a serial line
// or rewind a tape. What the open reached is checked again, its file
// system's type included, though it can only be the file looked at while
// /proc is the kernel's.
opened_file open_for_update(const char* path)
{
    look l;
    if (!look_at(path, l))
        return refused(open_refusal::unreachable);
    if (!follows_link_rule(l))
        return refused(open_refusal::untrusted_link);
    if (!S_ISREG(l.st.st_mode))
        return refused(open_refusal::not_regular);
    if (is_kernel_interface(l.file.fd()))
        return refused(open_refusal::kernel_interface);
    file_descriptor file{reopen_for_update(l.file.fd())};
    if (file.fd() < 0)
        return refused(open_refusal::not_writable);
    if (!is_file_seen(file.fd(), l.st))
        return refused(open_refusal::changed);
    if (is_kernel_interface(file.fd()))
        return refused(open_refusal::kernel_interface);
    return {std::move(file), open_refusal::none};
}
