// The look at a path before the file it names is opened for writing, and
// the open that must reach the same file.
//
// A symbolic link on the path, the last component's or a folder's, in a
// chain or in /proc, is followed only when it belongs to the user who runs
// the tool, to root, or to the owner of what it finally leads to: a link
// that another user could place cannot lead into files that user could not
// write. A path that breaks the rule is not found, and nothing on it is
// opened but to be looked at (O_PATH, which runs no driver code and wakes
// no FIFO).
//
// A path without links costs one open to look and one to reopen; only a
// path with a link is walked a component at a time, each step relative to
// the folder held open, so the open for writing reaches the folder that was
// looked at.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <climits>
#include <utility>

// A descriptor closed on every early return, and by close() where the result
// of closing matters.
class open_file {
public:
    open_file() = default;
    explicit open_file(int fd) : fd_(fd) {}
    open_file(open_file&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    open_file& operator=(open_file&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    open_file(const open_file&) = delete;
    open_file& operator=(const open_file&) = delete;
    ~open_file();

    [[nodiscard]] int fd() const { return fd_; }

    [[nodiscard]] bool close();

    // Hands the descriptor over, no longer to be closed here.
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// Where a look ended: the file it found, what it was, and how to name it
// again.
struct path_seen {
    struct stat st{};
    open_file look;  // O_PATH, on the file itself
    // For a path with links, the folder the file was found in, held open,
    // and the file's name there; otherwise no folder, and the path itself.
    open_file folder;
    std::array<char, NAME_MAX + 1> name{};
    const char* path = nullptr;
    bool through_proc = false;  // reached through a /proc link, which the reopen follows again
};

// Looks at path under the link rule: false if it names nothing, cannot be
// reached, or a link on it is not to be followed.
[[nodiscard]] bool look_at_path(const char* path, path_seen& seen);

// Opens what the look found with these flags (O_RDWR, say), by the same way
// and following no link the look did not follow; -1 when that fails. The
// caller checks that it is the file seen (a name can be swapped in between).
[[nodiscard]] int open_seen(const path_seen& seen, int flags);
