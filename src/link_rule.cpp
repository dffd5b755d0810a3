// Judges the links a path followed by who stands behind them: the user who runs
// the tool, root, or the owner of the file they lead to.

#include "link_rule.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <optional>

#include "file_descriptor.hpp"
#include "kernel_text.hpp"

namespace {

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
    if (!next_ids(map, line))
        return false;
    // The line's end, the map's last byte; not by substr() (take_component
    // in link_walk.cpp says why).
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

// Whether an owner the kernel reports is the one user its number says: not
// so for the number a user namespace shows for every owner it does not map.
// Asked once a run, and only of an owner that would pass the rule.
bool is_one_user(uid_t owner)
{
    if (unmapped.kind == unmapped_owners::unasked) {
        if (maps_every_id()) {
            unmapped.kind = unmapped_owners::none;
        } else {
            const file_descriptor setting_file{::open("/proc/sys/kernel/overflowuid", O_RDONLY | O_NOCTTY)};
            std::array<char, 16> text{};
            numbers setting{read_whole(setting_file, text)};
            const std::optional<uid_t> overflow_uid = next_id(setting);
            unmapped.overflow_uid = overflow_uid.value_or(unmapped.overflow_uid);
            unmapped.kind = overflow_uid ? unmapped_owners::shown_as : unmapped_owners::unknowable;
        }
    }
    return unmapped.kind == unmapped_owners::none ||
           (unmapped.kind == unmapped_owners::shown_as && owner != unmapped.overflow_uid);
}

}  // namespace

bool follows_link_rule(std::span<const uid_t> link_owners, uid_t file_owner)
{
    const auto trusted = [&](uid_t owner) {
        return (owner == 0 || owner == file_owner || owner == ::geteuid()) && is_one_user(owner);
    };
    return std::all_of(link_owners.begin(), link_owners.end(), trusted);
}
