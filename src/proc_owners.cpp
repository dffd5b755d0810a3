// Follows a link of /proc to the object it leads to, and says who stands behind
// it.

#include "proc_owners.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string_view>
#include <utility>

#include "kernel_text.hpp"

namespace {

// The inode of the top folder of every proc mount.
constexpr ino_t proc_root_ino = 1;

using process_ids = std::array<uid_t, ids_of_a_process>;

// The ids on the "Uid:" line of a process's status, read from its start,
// so that it can be read again. The line before it holds the process's
// name, in which the kernel escapes line feeds.
std::optional<process_ids> read_ids(int status)
{
    std::array<char, 4096> text{};
    const ssize_t got = ::pread(status, text.data(), text.size(), 0);
    if (got <= 0)
        return std::nullopt;
    numbers status_text{std::string_view(text.data(), static_cast<std::size_t>(got))};
    status_text.at = status_text.text.find("\nUid:");
    if (status_text.at == std::string_view::npos)
        return std::nullopt;
    status_text.at += 5;
    process_ids ids{};
    if (!next_ids(status_text, ids))
        return std::nullopt;
    return ids;
}

// The status of the process a folder of /proc belongs to: the folder's own
// (/proc/PID, /proc/PID/task/TID), or the one of the folder above it
// (fd/, map_files/). That one is looked at first: above a folder of /proc
// bound elsewhere lies any file, and only one of the same /proc, and no
// /proc's own top, is a process's.
file_descriptor status_of_process(int folder, const struct stat& folder_st)
{
    file_descriptor status{::openat(folder, "status", O_RDONLY | O_NOCTTY)};
    if (status.fd() >= 0)
        return status;
    const file_descriptor above{::openat(folder, "..", O_PATH | O_DIRECTORY)};
    struct stat above_st = {};
    if (above.fd() < 0 || ::fstat(above.fd(), &above_st) != 0 || above_st.st_dev != folder_st.st_dev ||
        above_st.st_ino == proc_root_ino)
        return status;
    return file_descriptor{::openat(above.fd(), "status", O_RDONLY | O_NOCTTY)};
}

}  // namespace

proc_link_end follow_proc_link(int folder, const struct stat& folder_st, const char* name, uid_t link_owner)
{
    if (folder_st.st_ino == proc_root_ino)
        return {.found = with_stat(file_descriptor{::openat(folder, name, O_PATH)}),
                .owners = {link_owner},
                .owner_count = 1};
    const file_descriptor status = status_of_process(folder, folder_st);
    const std::optional<process_ids> before = status.fd() < 0 ? std::nullopt : read_ids(status.fd());
    if (!before)
        return {};
    file_descriptor found{::openat(folder, name, O_PATH)};
    if (found.fd() < 0 || read_ids(status.fd()) != before)
        return {};
    return {.found = with_stat(std::move(found)), .owners = *before, .owner_count = ids_of_a_process};
}
