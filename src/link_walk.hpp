// Walks a path a component at a time from a folder held open, as the
// kernel's walk does, following links by the text read from the link
// itself and noting who stands behind each.
//
// A link's text is read from the descriptor it was found through: by name,
// it could be another user's link renamed over it since. The kernel's own
// defences hold as in its walk: no link on a file system mounted
// nosymfollow, and with fs.protected_symlinks set, none in a sticky folder
// that others may write, unless it belongs to the user or to the folder's
// owner. Looking beneath the current folder, as tar extracts, the walk
// refuses an absolute path, a ".." above that folder, a link whose text is
// absolute or climbs out, and any link of /proc, which leads anywhere.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "file_descriptor.hpp"
#include "proc_owners.hpp"

// As many links as the kernel follows on one path before it gives ELOOP.
inline constexpr std::size_t max_links = 40;

// What a walk passes on its way, beyond the file it finds: how many links
// it followed, and every user id they stand for (a link's owner, or all the
// ids of the process behind a link of /proc); looking beneath the current
// folder, how far below it the walk stands, and whether it left.
struct walk_trail {
    bool beneath = false;   // the walk must stay beneath the current folder
    std::size_t depth = 0;  // of the folder the walk stands in, or of what it found
    bool left = false;      // the path leads out of the current folder
    std::size_t links = 0;
    std::array<uid_t, max_links * ids_of_a_process> link_owners{};
    std::size_t owner_count = 0;
};

// The owners noted so far.
[[nodiscard]] inline std::span<const uid_t> owners_of_links(const walk_trail& trail)
{
    return {trail.link_owners.data(), trail.owner_count};
}

// Walks path from the folder `from` (trail.depth below the current folder)
// to what it names; nothing where the kernel's walk would fail, or the path
// leaves the current folder where the walk must stay beneath it.
[[nodiscard]] held_file walk(walk_trail& trail, int from, std::string_view path);
