// Follows a link of /proc to the object it leads to, and says who stands
// behind it.
//
// Those of /proc's own top (self, thread-self, mounts and the like) are
// the kernel's, owned by root. Any other is a process's (cwd, root, exe,
// fd/N, map_files/...): the owner the kernel reports for it is root when
// the process is not dumpable or runs a set-ID program, whoever controls
// it, so it stands for every user id of that process.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstddef>

#include "file_descriptor.hpp"

// A process's real, effective, saved and file-system user ids.
inline constexpr std::size_t ids_of_a_process = 4;

struct proc_link_end {
    held_file found;                               // what the link leads to; nothing where it cannot be followed
    std::array<uid_t, ids_of_a_process> owners{};  // who stands behind the link
    std::size_t owner_count = 0;
};

// Follows the link `name` of `folder`, a folder of /proc whose fstat is
// folder_st and which link_owner owns, by name, as only the kernel can. A
// process's ids are read before the follow and again after it: a process
// that changes them in between (a root process that drops to another user,
// having put a file of root's where the link leads) is no longer the one
// judged, and its link is not followed.
[[nodiscard]] proc_link_end follow_proc_link(int folder, const struct stat& folder_st, const char* name,
                                             uid_t link_owner);
