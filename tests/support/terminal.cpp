/*
 * Gives each test a pseudo-terminal pair: the master (keyboard_) takes typed bytes and collects
 * what the slave shows, and the slave (terminal_) goes to the program under test. The constructor
 * opens both, making the slave raw if asked. unread reads leftover input through its own
 * non-blocking open of the slave. shown_until_closed drains the master until a read fails, which
 * happens only once no descriptor holds the slave, so close_terminal must come first.
 */
#include "support/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>

pseudo_terminal::pseudo_terminal(terminal_mode mode)
{
    // Failures are only expectations, so construction goes on and leaves the descriptors at -1.
    keyboard_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(keyboard_, 0);
    EXPECT_EQ(::grantpt(keyboard_), 0);
    EXPECT_EQ(::unlockpt(keyboard_), 0);
    const char* name = ::ptsname(keyboard_);
    EXPECT_NE(name, nullptr);
    if (name != nullptr)
        name_ = name;
    // If ptsname failed, name_ is empty, this open fails and the next check reports it.
    terminal_ = ::open(name_.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(terminal_, 0) << "no pseudo-terminal";
    termios raw{};
    if (mode == terminal_mode::raw && terminal_ >= 0) {
        EXPECT_EQ(::tcgetattr(terminal_, &raw), 0);
        ::cfmakeraw(&raw);
        EXPECT_EQ(::tcsetattr(terminal_, TCSANOW, &raw), 0) << "the terminal cannot be made raw";
    }
}

pseudo_terminal::~pseudo_terminal()
{
    close_terminal();
    if (keyboard_ >= 0)
        ::close(keyboard_);
}

bool pseudo_terminal::type(const std::string& bytes) const
{
    return ::write(keyboard_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

std::string pseudo_terminal::unread() const
{
    // A description of its own, so that a program sharing the terminal's
    // is not made non-blocking.
    const int fd = ::open(name_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    std::string left;
    std::array<char, 256> chunk{};
    // The non-blocking read returns -1 (EAGAIN) once nothing is left, ending the loop.
    for (ssize_t got; fd >= 0 && (got = ::read(fd, chunk.data(), chunk.size())) > 0;)
        left.append(chunk.data(), static_cast<std::size_t>(got));
    if (fd >= 0)
        ::close(fd);
    return left;
}

std::string pseudo_terminal::shown_until_closed() const
{
    std::string shown;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::array<char, 4096> chunk{};
    while (std::chrono::steady_clock::now() < until) {
        pollfd ready{.fd = keyboard_, .events = POLLIN, .revents = 0};
        // A 100 ms poll wait keeps the loop checking the 10 s bound; timeouts and poll errors just
        // retry.
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        const ssize_t got = ::read(keyboard_, chunk.data(), chunk.size());
        if (got <= 0)  // EIO: no program holds the terminal any more
            return shown;
        shown.append(chunk.data(), static_cast<std::size_t>(got));
    }
    ADD_FAILURE() << "the terminal was still held after 10 s; it showed: " << shown;
    return shown;
}

void pseudo_terminal::close_terminal()
{
    if (terminal_ >= 0)
        ::close(terminal_);
    // Setting -1 makes a second call, such as the destructor's, do nothing.
    terminal_ = -1;
}
