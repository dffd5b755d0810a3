#include "safe_open.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>

#include "decimal.hpp"

namespace {

constexpr std::uint32_t proc_magic = 0x9fa0;

// The f_type of every file system whose files are the kernel's settings,
// controls or objects, spelled out since the kernel's <linux/magic.h> is not
// among the headers every C library's toolchain carries. Those it does not
// name are defined where the kernel's sources say.
constexpr std::array<std::uint32_t, 29> kernel_file_systems{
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
    0xaee71ee7,  // gadgetfs: GADGETFS_MAGIC, drivers/usb/gadget/legacy/inode.c
    0xa647361,   // functionfs: FUNCTIONFS_MAGIC, drivers/usb/gadget/function/f_fs.c
    0x76a9f425,  // dlmfs: DLMFS_MAGIC, fs/ocfs2/dlmfs/dlmfs.c
};

// As many links as the kernel follows on one path before it gives ELOOP.
constexpr std::size_t max_links = 40;

// The inode of the top folder of every proc mount.
constexpr ino_t proc_root_ino = 1;

// A process's real, effective, saved and file-system user ids.
constexpr std::size_t ids_of_a_process = 4;

// What a look found: the file, through an O_PATH descriptor, what it is,
// and every user id that the links followed to reach it stand for: a link's
// owner, or all the ids of the process behind a link of /proc. Looking
// beneath the current folder, it also keeps how far below that folder the
// walk stands, and says when the path would leave it.
struct look {
    file_descriptor file;
    struct stat st = {};
    std::array<uid_t, max_links * ids_of_a_process> link_owners{};
    std::size_t owners = 0;
    std::size_t links = 0;
    bool beneath = false;
    std::size_t depth = 0;  // of the folder the walk stands in, or of what it found
    bool left = false;      // the path leads out of the current folder
};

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
int look_without_links(const char* path, bool beneath)
{
    open_how how{O_PATH, 0, resolve_no_symlinks | (beneath ? resolve_beneath : 0)};
    return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
}

// The type (statfs's f_type) of the file system that the file behind fd
// lies on; false if it cannot be told.
bool file_system_of(int fd, std::uint32_t& type)
{
    struct statfs fs = {};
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

// statfs's f_flags for a mount made nosymfollow (Linux 5.10), which C
// libraries do not all name.
constexpr unsigned long mounted_nosymfollow = 0x2000;

// What a small file of the kernel's (a setting, a map) holds, read in one
// call: its text, or nothing where it is not open, cannot be read or does
// not fit.
std::string_view read_whole(const file_descriptor& file, std::span<char> into)
{
    const ssize_t got = file.fd() < 0 ? -1 : ::read(file.fd(), into.data(), into.size());
    if (got <= 0 || static_cast<std::size_t>(got) == into.size())
        return {};
    return {into.data(), static_cast<std::size_t>(got)};
}

// A text of the kernel's read a number at a time: ids, a map's numbers.
struct numbers {
    std::string_view text;
    std::size_t at = 0;  // where the next number is looked for
};

// The next decimal number, behind tabs and spaces; false where none starts
// there, or it is too large for a user id.
bool next_id(numbers& in, uid_t& id)
{
    const std::string_view s = in.text;
    std::size_t at = in.at;
    while (at < s.size() && (s[at] == '\t' || s[at] == ' '))
        ++at;
    if (at == s.size() || s[at] < '0' || s[at] > '9')
        return false;
    std::uint64_t value = 0;
    for (; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at) {
        value = value * 10 + static_cast<unsigned>(s[at] - '0');
        if (value > std::numeric_limits<uid_t>::max())
            return false;
    }
    id = static_cast<uid_t>(value);
    in.at = at;
    return true;
}

// Whether fs.protected_symlinks is set; so it is taken to be where it
// cannot be read.
bool symlinks_protected()
{
    const file_descriptor setting{::open("/proc/sys/fs/protected_symlinks", O_RDONLY | O_NOCTTY)};
    std::array<char, 16> text{};
    const std::string_view value = read_whole(setting, text);
    return value.empty() || value.front() != '0';
}

// Whether this process's user namespace maps every user id: the initial one
// does, its map the one line "0 0 4294967295", and so does a kernel without
// user namespaces, which has no map.
bool maps_every_id()
{
    const file_descriptor map_file{::open("/proc/self/uid_map", O_RDONLY | O_NOCTTY)};
    if (map_file.fd() < 0)
        return errno == ENOENT;
    std::array<char, 64> text{};
    numbers map{read_whole(map_file, text)};
    std::array<uid_t, 3> line{};  // the first id inside, the first outside, how many
    for (uid_t& n : line) {
        if (!next_id(map, n))
            return false;
    }
    // The line's end, the map's last byte; not by substr() (next_component
    // says why).
    const bool one_line = map.at + 1 == map.text.size() && map.text[map.at] == '\n';
    return one_line && line == std::array<uid_t, 3>{0, 0, std::numeric_limits<uid_t>::max()};
}

// How this process's user namespace shows the owners it does not map: all
// as one number, the kernel's overflowuid (65534 unless set otherwise).
enum class unmapped_owners : unsigned char {
    none,        // every id is mapped: 65534 is a user like any other (nobody)
    shown_as,    // as overflow_uid
    unknowable,  // as a number that cannot be read
    unasked,
};

// What is known of it, asked once a run. Neither field starts at zero, so
// that both lie among the data every run writes, not on a page of their own
// past the input buffer, which a run through a link would fault in.
struct {
    unmapped_owners kind = unmapped_owners::unasked;
    uid_t overflow_uid = 65534;
} unmapped;

// Whether an owner the kernel reports is the one user its number says. Not
// so for the number a user namespace shows for every owner it does not map:
// inside a container, another user's link to a third user's file would pass
// for the file's owner's link, or for the user's own. Asked once a run, and
// only of an owner that would pass the rules on links.
bool is_one_user(uid_t owner)
{
    if (unmapped.kind == unmapped_owners::unasked) {
        if (maps_every_id()) {
            unmapped.kind = unmapped_owners::none;
        } else {
            const file_descriptor setting_file{::open("/proc/sys/kernel/overflowuid", O_RDONLY | O_NOCTTY)};
            std::array<char, 16> text{};
            numbers setting{read_whole(setting_file, text)};
            unmapped.kind = next_id(setting, unmapped.overflow_uid) ? unmapped_owners::shown_as
                                                                    : unmapped_owners::unknowable;
        }
    }
    return unmapped.kind == unmapped_owners::none ||
           (unmapped.kind == unmapped_owners::shown_as && owner != unmapped.overflow_uid);
}

// The kernel's own defences, which a walk that reads links itself must keep
// as the kernel's walk does: no link is followed on a file system mounted
// nosymfollow, and with fs.protected_symlinks set, a link in a sticky
// folder that others may write only when it belongs to the user or to the
// folder's owner. A path without links never asks.
bool kernel_follows(const struct statfs& fs, const struct stat& folder, const struct stat& link)
{
    if ((fs.f_flags & mounted_nosymfollow) != 0)
        return false;
    constexpr mode_t shared = S_ISVTX | S_IWOTH;
    if ((folder.st_mode & shared) != shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid)
        return true;
    return !symlinks_protected();
}

void note_owner(look& l, uid_t owner)
{
    l.link_owners[l.owners++] = owner;
}

// The real, effective, saved and file-system user ids on the "Uid:" line
// of a process's status, read from its start, so that it can be read
// again. The line before it holds the process's name, in which the kernel
// escapes line feeds.
bool read_ids(int status, std::array<uid_t, ids_of_a_process>& ids)
{
    std::array<char, 4096> text{};
    const ssize_t got = ::pread(status, text.data(), text.size(), 0);
    if (got <= 0)
        return false;
    numbers status_text{std::string_view(text.data(), static_cast<std::size_t>(got))};
    status_text.at = status_text.text.find("\nUid:");
    if (status_text.at == std::string_view::npos)
        return false;
    status_text.at += 5;
    for (uid_t& id : ids) {
        if (!next_id(status_text, id))
            return false;
    }
    return true;
}

// The status of the process a folder of /proc belongs to: the folder's own
// (/proc/PID, /proc/PID/task/TID), or the one of the folder above it
// (fd/, map_files/). That one is looked at first: above a folder of /proc
// bound elsewhere lies any file, and only one of the same /proc, and no
// /proc's own top, is a process's.
file_descriptor status_of_process(int folder, const struct stat& in)
{
    file_descriptor status{::openat(folder, "status", O_RDONLY | O_NOCTTY)};
    if (status.fd() >= 0)
        return status;
    const file_descriptor above{::openat(folder, "..", O_PATH | O_DIRECTORY)};
    struct stat st = {};
    if (above.fd() < 0 || ::fstat(above.fd(), &st) != 0 || st.st_dev != in.st_dev || st.st_ino == proc_root_ino)
        return status;
    return file_descriptor{::openat(above.fd(), "status", O_RDONLY | O_NOCTTY)};
}

// Follows the link `name` of a folder of /proc, `in`, to the object it
// leads to, and notes who stands behind it. Those of /proc's own top (self,
// thread-self, mounts and the like) are the kernel's, owned by root. Any
// other is a process's (cwd, root, exe, fd/N, map_files/...): the owner the
// kernel reports for it is root when the process is not dumpable or runs a
// set-ID program, whoever controls it, so it stands for every user id of
// that process. Those are read before the follow and again after it: a
// process that changes them in between (a root process that drops to
// another user, having put a file of root's where the link leads) is no
// longer the one judged.
bool follow_proc_link(look& l, int folder, const struct stat& in, const char* name, uid_t link_owner,
                      file_descriptor& found, struct stat& st)
{
    if (in.st_ino == proc_root_ino) {
        note_owner(l, link_owner);
        found = file_descriptor{::openat(folder, name, O_PATH)};
        return found.fd() >= 0 && ::fstat(found.fd(), &st) == 0;
    }
    const file_descriptor status = status_of_process(folder, in);
    std::array<uid_t, ids_of_a_process> before{};
    std::array<uid_t, ids_of_a_process> after{};
    if (status.fd() < 0 || !read_ids(status.fd(), before))
        return false;
    found = file_descriptor{::openat(folder, name, O_PATH)};
    if (found.fd() < 0 || !read_ids(status.fd(), after) || after != before)
        return false;
    for (const uid_t id : before)
        note_owner(l, id);
    return ::fstat(found.fd(), &st) == 0;
}

// Follows the link `name` of folder, open as `link`, whose fstat is
// link_st: to where its text leads, walked by the same rules, or for a link
// of /proc's to the object itself. Who stands behind it is noted, to be
// judged once the file is known.
bool follow_link(look& l, int folder, const char* name, const file_descriptor& link, const struct stat& link_st,
                 file_descriptor& found, struct stat& st)
{
    struct statfs fs = {};
    struct stat in = {};
    if (l.links == max_links || ::fstatfs(link.fd(), &fs) != 0 || ::fstat(folder, &in) != 0 ||
        !kernel_follows(fs, in, link_st))
        return false;
    ++l.links;
    if (static_cast<std::uint32_t>(fs.f_type) == proc_magic) {
        // A link of /proc's (a descriptor, a process's folder) leads to an
        // object, not to a path: its text may name nothing, or something
        // else. Only the kernel can follow it, by name, from the folder
        // held. Whatever it leads to by now (its process may have moved a
        // descriptor there), it stands for the process, as every link of
        // that folder does. So it leaves any folder the look must stay in.
        if (l.beneath) {
            l.left = true;
            return false;
        }
        return follow_proc_link(l, folder, in, name, link_st.st_uid, found, st);
    }
    note_owner(l, link_st.st_uid);
    // The text of the link judged, from its descriptor: by name, it could be
    // another user's link renamed over this one since.
    std::array<char, PATH_MAX> text{};
    const ssize_t length = ::readlinkat(link.fd(), "", text.data(), text.size());
    if (length <= 0 || static_cast<std::size_t>(length) == text.size())
        return false;
    return walk(l, folder, std::string_view(text.data(), static_cast<std::size_t>(length)), found, st);
}

// Whether the walk, standing l.depth folders below the current folder,
// leaves it by this component: outside, it keeps the count.
bool leaves_folder(look& l, std::string_view component)
{
    if (component == "..") {
        if (l.depth == 0) {
            l.left = l.beneath;
            return l.left;
        }
        --l.depth;
    } else if (component != ".") {
        ++l.depth;
    }
    return false;
}

// Walks path from the folder `from` (l.depth below the current folder) one
// component at a time, each relative to the folder held open, to what it
// names, whose depth it leaves in l.depth; false where the kernel's walk
// would fail, or the path leaves the current folder where the look must
// stay beneath it.
bool walk(look& l, int from, std::string_view path, file_descriptor& found, struct stat& st)
{
    if (path.empty())
        return false;
    if (path.front() == '/' && l.beneath) {
        l.left = true;
        return false;
    }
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
        // A link's text is walked from the link's folder, which is where
        // the count stands.
        if (!S_ISLNK(st.st_mode) && leaves_folder(l, component))
            return false;
        if (S_ISLNK(st.st_mode)) {
            const struct stat link_st = st;
            file_descriptor target;
            if (!follow_link(l, folder.fd(), name.data(), entry, link_st, target, st))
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
    l.file = file_descriptor{look_without_links(path, l.beneath)};
    if (l.file.fd() >= 0)
        return ::fstat(l.file.fd(), &l.st) == 0;
    // The kernel takes no longer path, links or not.
    if (std::strlen(path) >= PATH_MAX)
        return false;
    return walk(l, AT_FDCWD, path, l.file, l.st);
}

// Every user id that a link followed stands for is the user's, root's, or
// that of the owner of the file found, and no number that stands for
// owners a user namespace does not map.
bool follows_link_rule(const look& l)
{
    const auto trusted = [&](uid_t owner) {
        return (owner == 0 || owner == l.st.st_uid || owner == ::geteuid()) && is_one_user(owner);
    };
    return std::all_of(l.link_owners.begin(), l.link_owners.begin() + static_cast<std::ptrdiff_t>(l.owners), trusted);
}

// What a file is opened for: open(2)'s access mode.
enum class opening : int { for_reading = O_RDONLY, for_update = O_RDWR };

// Opens the file behind an O_PATH descriptor again, for `how`:
// through /proc/self/fd, the kernel's way to reopen a descriptor, which
// reaches the very file it holds, whatever its path leads to by now.
// Without O_NONBLOCK, so that a file under a lease waits for its holder to
// let go instead of failing; O_NOCTTY, for a /proc that is not the
// kernel's and leads to a terminal.
int reopen(int fd, opening how)
{
    constexpr std::string_view prefix = "/proc/self/fd/";
    std::array<char, prefix.size() + max_decimal_digits + 1> path{};  // zero-terminated
    std::copy(prefix.begin(), prefix.end(), path.begin());
    (void)put_decimal(static_cast<unsigned>(fd), path.data() + prefix.size());
    return ::open(path.data(), static_cast<int>(how) | O_NOCTTY);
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

}  // namespace

bool is_kernel_file_system(std::uint32_t type)
{
    return std::find(kernel_file_systems.begin(), kernel_file_systems.end(), type) != kernel_file_systems.end();
}

namespace {

// Only a regular file that is not a kernel interface is opened: opening a
// FIFO releases whoever waits at its other end, and opening a device can
// start a watchdog, reset a board through a serial line or rewind a tape.
// What the open reached must be the file looked at, by its device and
// inode, and so on the file system looked at; its owner must be the one the
// links were judged by.
opened_file open_checked(const char* path, opening how, reach where)
{
    look l;
    l.beneath = where == reach::beneath_here;
    if (!look_at(path, l))
        return refused(l.left ? open_refusal::outside : open_refusal::unreachable);
    if (!follows_link_rule(l))
        return refused(open_refusal::untrusted_link);
    if (!S_ISREG(l.st.st_mode))
        return refused(open_refusal::not_regular);
    if (is_kernel_interface(l.file.fd()))
        return refused(open_refusal::kernel_interface);
    file_descriptor file{reopen(l.file.fd(), how)};
    if (file.fd() < 0)
        return refused(open_refusal::denied);
    if (!is_file_seen(file.fd(), l.st))
        return refused(open_refusal::changed);
    return {.file = std::move(file), .refusal = open_refusal::none, .device = l.st.st_dev, .inode = l.st.st_ino};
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
