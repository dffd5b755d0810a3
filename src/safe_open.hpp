// Opens the file the tools tag or show, the one way they open it: looked at
// first, judged, then opened through what was looked at.
//
// The path is looked at first, through O_PATH descriptors, which run no
// driver code and wake no FIFO: nothing on it is opened for reading or
// writing before the look has found a regular file that is no kernel
// interface (kernel_file_systems). A symbolic link on the path, the last
// component's or a folder's, in a chain or in /proc, is followed only when
// it belongs to the user who runs the tool, to root, or to the owner of the
// file the run opens (link_rule); a link of a process's /proc folder stands
// for every user id of its process (proc_owners). Links are followed as the
// kernel's walk follows them, its defences kept (link_walk).
//
// The file is then opened through its look descriptor (/proc/self/fd),
// never by its path again: what the path leads to once the look is done, a
// file or a folder renamed, a link put in place, changes nothing. A path
// without links is looked at in one call (openat2 with
// RESOLVE_NO_SYMLINKS); a path with a link, or any path where openat2 is
// missing, is walked a component at a time from the folder held open. Both
// ways end alike: the same file, or the same refusal.
#pragma once

#include <sys/types.h>

#include "file_descriptor.hpp"

// Why a path was not opened.
enum class open_refusal {
    none,
    unreachable,       // nothing there, or the kernel's own walk would fail:
                       // a loop, over 40 links, a name or path too long, a
                       // file where a folder must be, a link its defences
                       // refuse
    untrusted_link,    // a link on the path belongs to neither the user, root
                       // nor the owner of the file it leads to
    not_regular,       // a folder, FIFO, socket or device
    kernel_interface,  // a file of proc, sysfs and the like: a setting
    denied,            // the open itself failed: permissions; for writing,
                       // a read-only file system or a running program
    changed,           // what the open reached is not what was looked at
    outside,           // looking beneath the current folder, the path leaves it
};

struct opened_file {
    file_descriptor file;  // open, when refusal is none
    open_refusal refusal = open_refusal::none;
    dev_t device = 0;  // the file opened
    ino_t inode = 0;
};

// Where a path may lead: anywhere, or only to files beneath the current
// folder, as tar extracts: no absolute path, no ".." above the folder, no
// link whose text is absolute or climbs out of it, no link of /proc (which
// leads anywhere), each refused as outside.
enum class reach { anywhere, beneath_here };

// Opens the regular file that path names for reading and writing, under the
// rules above, or says why not.
[[nodiscard]] opened_file open_for_update(const char* path, reach where = reach::anywhere);

// Opens it for reading only, under the same rules.
[[nodiscard]] opened_file open_for_reading(const char* path, reach where = reach::anywhere);
