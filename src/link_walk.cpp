// Walks a path a component at a time from a folder held open, as the kernel's
// walk does, following links by the text read from the link itself and noting
// who stands behind each.

#include "link_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

#include "kernel_file_systems.hpp"
#include "kernel_text.hpp"

namespace {

// statfs's f_flags for a mount made nosymfollow (Linux 5.10), which C
// libraries do not all name.
constexpr unsigned long mounted_nosymfollow = 0x2000;

// Whether fs.protected_symlinks is set; so it is taken to be where it
// cannot be read.
bool symlinks_protected()
{
    const file_descriptor setting{::open("/proc/sys/fs/protected_symlinks", O_RDONLY | O_NOCTTY)};
    std::array<char, 16> text{};
    const std::string_view value = read_whole(setting, text);
    return value.empty() || value.front() != '0';
}

// Whether the kernel's walk would follow a link found in `folder`, on a
// file system `fs`. A path without links never asks.
bool kernel_follows(const struct statfs& fs, const struct stat& folder, const struct stat& link)
{
    if ((fs.f_flags & mounted_nosymfollow) != 0)
        return false;
    constexpr mode_t shared = S_ISVTX | S_IWOTH;
    if ((folder.st_mode & shared) != shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid)
        return true;
    return !symlinks_protected();
}

void note_owner(walk_trail& trail, uid_t owner)
{
    trail.link_owners[trail.owner_count++] = owner;
}

// Follows the link `name` of folder, found as `link`: to where its text
// leads, walked by the same rules, or for a link of /proc's to the object
// itself.
held_file follow_link(walk_trail& trail, int folder, const char* name, const held_file& link)
{
    struct statfs fs = {};
    struct stat folder_st = {};
    if (trail.links == max_links || ::fstatfs(link.file.fd(), &fs) != 0 || ::fstat(folder, &folder_st) != 0 ||
        !kernel_follows(fs, folder_st, link.st))
        return {};
    ++trail.links;
    if (static_cast<std::uint32_t>(fs.f_type) == proc_file_system) {
        // A link of /proc's leads to an object, not to a path: its text may
        // name nothing, or something else. Whatever it leads to by now (its
        // process may have moved a descriptor there), it stands for the
        // process, as every link of that folder does.
        if (trail.beneath) {
            trail.left = true;
            return {};
        }
        proc_link_end end = follow_proc_link(folder, folder_st, name, link.st.st_uid);
        for (const uid_t owner : std::span(end.owners).first(end.owner_count))
            note_owner(trail, owner);
        return std::move(end.found);
    }
    note_owner(trail, link.st.st_uid);
    std::array<char, PATH_MAX> text{};
    const ssize_t length = ::readlinkat(link.file.fd(), "", text.data(), text.size());
    if (length <= 0 || static_cast<std::size_t>(length) == text.size())
        return {};
    return walk(trail, folder, std::string_view(text.data(), static_cast<std::size_t>(length)));
}

// Whether the walk, standing trail.depth folders below the current folder,
// leaves it by this component: outside, it keeps the count.
bool leaves_folder(walk_trail& trail, std::string_view component)
{
    if (component == "..") {
        if (trail.depth == 0) {
            trail.left = trail.beneath;
            return trail.left;
        }
        --trail.depth;
    } else if (component != ".") {
        ++trail.depth;
    }
    return false;
}

// Steps from folder to its entry `component`, and on to where it leads if
// it is a link.
held_file step(walk_trail& trail, int folder, std::string_view component)
{
    std::array<char, NAME_MAX + 1> name{};  // zero-terminated
    if (component.size() >= name.size())
        return {};
    std::copy(component.begin(), component.end(), name.begin());
    held_file entry = with_stat(file_descriptor{::openat(folder, name.data(), O_PATH | O_NOFOLLOW)});
    if (entry.file.fd() < 0)
        return {};
    if (S_ISLNK(entry.st.st_mode))
        return follow_link(trail, folder, name.data(), entry);
    // A link's text is walked from the link's folder, which is where the
    // count stands.
    if (leaves_folder(trail, component))
        return {};
    return entry;
}

// The component of path at `at`, which moves past it and the slashes after
// it. Not substr(): with exceptions off, its range check calls a function
// of libc++'s library (libc++ 19, Debian 13's), which the musl build does
// not link.
std::string_view take_component(std::string_view path, std::size_t& at)
{
    const std::size_t start = at;
    at = std::min(path.find('/', start), path.size());
    const std::string_view component(path.data() + start, at - start);
    while (at < path.size() && path[at] == '/')
        ++at;
    return component;
}

}  // namespace

held_file walk(walk_trail& trail, int from, std::string_view path)
{
    if (path.empty())
        return {};
    const bool absolute = path.front() == '/';
    if (absolute && trail.beneath) {
        trail.left = true;
        return {};
    }
    file_descriptor folder{::openat(from, absolute ? "/" : ".", O_PATH | O_DIRECTORY)};
    std::size_t at = std::min(path.find_first_not_of('/'), path.size());
    if (folder.fd() < 0 || at == path.size())  // "/", which a link may name
        return with_stat(std::move(folder));
    for (;;) {
        held_file reached = step(trail, folder.fd(), take_component(path, at));
        if (reached.file.fd() < 0)
            return {};
        if (at == path.size()) {
            // A trailing slash asks for a folder, as it does of the kernel.
            if (path.back() == '/' && !S_ISDIR(reached.st.st_mode))
                return {};
            return reached;
        }
        // Onwards from what this step reached: openat fails with ENOTDIR if
        // it is no folder.
        folder = std::move(reached.file);
    }
}
