// What the tool waits for, and how: a record still on its way through a
// non-blocking pipe, a lock another process holds, a lease's holder.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/command.hpp"

namespace {

using Wait = Command;

// Standard input left non-blocking by whoever started us: a record that
// arrives in two parts is waited for, not cut short.
TEST_F(Wait, WaitsOnANonBlockingPipe)
{
    write_file(path("f"), "audio");
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(p[0], F_SETFL, O_NONBLOCK), 0);
    const std::string first = "Slow\nBand\nDisc\n1999\nNi";
    const std::string second = "ce\n17\n";
    ASSERT_EQ(::write(p[1], first.data(), first.size()), ssize_t(first.size()));
    child_run child = start_tool({.args = {path("f")}, .stdin_fd = p[0]});
    ::close(p[0]);
    EXPECT_TRUE(still_running(child, 300));
    ASSERT_EQ(::write(p[1], second.data(), second.size()), ssize_t(second.size()));
    ::close(p[1]);
    const run_result r = finish_tool(child);
    expect_success(r);
    EXPECT_EQ(read_file(path("f")), "audio" + record_for("Slow"));
    // It slept while it waited, and did not spin a core.
    EXPECT_LT(r.cpu_seconds, 0.15);
}

// A run waits while another process holds any lock on the file, a read lock
// too, and reads the file's size only once it has the lock, so what the
// holder wrote meanwhile is kept and the record goes behind it.
TEST_F(Wait, WaitsForAHeldLockAndReadsTheSizeUnderIt)
{
    for (const int type : {F_WRLCK, F_RDLCK}) {
        SCOPED_TRACE(type == F_WRLCK ? "a write lock held" : "a read lock held");
        write_file(path("f"), "audio");
        const int held = open_locked(path("f"), static_cast<short>(type));
        ASSERT_GE(held, 0);

        child_run child = start_tool({.args = {path("f")}, .input = input_of("Locked")});
        EXPECT_TRUE(eventually([&] { return waits_for_lock(child.pid); })) << "the run did not wait";
        const std::string more(1000, 'm');
        EXPECT_EQ(::pwrite(held, more.data(), more.size(), 5), ssize_t(more.size()));
        ::close(held);
        expect_success(finish_tool(child));
        EXPECT_EQ(read_file(path("f")), "audio" + more + record_for("Locked"));
    }
}

// A file under a lease (an oplock or a delegation a file server holds) is
// opened once its holder lets go, not refused.
TEST_F(Wait, WaitsForALeaseHolder)
{
    write_file(path("f"), "audio");
    const int fd = ::open(path("f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The holder is told of the break by SIGIO; this one lets go by itself.
    const sighandler_t old_handler = ::signal(SIGIO, SIG_IGN);
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
        const int error = errno;
        ::close(fd);
        ::signal(SIGIO, old_handler);
        GTEST_SKIP() << "no lease could be taken on a file in /tmp here: " << std::strerror(error);
    }

    child_run child = start_tool({.args = {path("f")}, .input = input_of("Leased")});
    EXPECT_TRUE(still_running(child, 300));
    EXPECT_EQ(::fcntl(fd, F_SETLEASE, F_UNLCK), 0);
    ::close(fd);
    expect_success(finish_tool(child));
    ::signal(SIGIO, old_handler);
    EXPECT_EQ(read_file(path("f")), "audio" + record_for("Leased"));
}

}  // namespace
