// An open descriptor that closes itself.
//
// Every descriptor it holds lies above the standard streams. A process
// started with standard input, output or error closed gets its next open
// in their place, and the file there would then be read as input, or
// receive what the program writes to its output or error: a message, with
// the path in it, written over a file's first bytes. A descriptor that
// lands on 0, 1 or 2 is moved above them, and the stream left closed.
#pragma once

#include <sys/stat.h>

#include <utility>

class file_descriptor {
public:
    file_descriptor() = default;
    // Takes fd (or -1); one that took a standard stream's place is moved,
    // and -1 is kept where it cannot be.
    explicit file_descriptor(int fd);
    file_descriptor(file_descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    file_descriptor& operator=(file_descriptor&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    file_descriptor(const file_descriptor&) = delete;
    file_descriptor& operator=(const file_descriptor&) = delete;
    ~file_descriptor();

    [[nodiscard]] int fd() const { return fd_; }

    // Closes it now, where the result of closing matters: false if the
    // close failed.
    [[nodiscard]] bool close();

private:
    int fd_ = -1;
};

// A file held open, and what fstat said of it when it was found.
struct held_file {
    file_descriptor file;  // -1 where nothing was found
    struct stat st = {};
};

// The file held with its fstat; nothing held where it is not open or fstat
// fails.
[[nodiscard]] held_file with_stat(file_descriptor file);

// Waits, without a time limit, until a descriptor that whoever started us
// left non-blocking is ready for `events` (POLLIN, POLLOUT): a pipe with
// nothing in it yet, or no room. False if the wait failed: no signal
// handler is installed, and poll is not among the calls that a stop and
// continue interrupts, so any failure is one.
[[nodiscard]] bool wait_until_ready(int fd, short events);
