// The descriptor that closes itself: one that lands on a standard stream's
// place is moved above the streams, each is closed once, and a failed close
// is told. The streams are closed in a child process, which reports what
// went wrong.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>

#include "file_descriptor.hpp"
#include "support/namespaces.hpp"

namespace {

bool is_open(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

// A descriptor opened where a closed standard stream was is held above the
// streams, on the same file, and the stream stays closed, for each stream
// alone and with all three closed. One above them keeps its number.
TEST(FileDescriptor, MovesItselfAboveTheStandardStreams)
{
    for (const int closed : {0, 1, 2, -1}) {
        SCOPED_TRACE(closed < 0 ? std::string("all three closed") : "stream " + std::to_string(closed) + " closed");
        const auto open_in_its_place = [closed]() -> std::string {
            for (int stream = 0; stream <= 2; ++stream) {
                if (closed < 0 || stream == closed)
                    ::close(stream);
            }
            const int landed = ::open("/dev/null", O_RDONLY);
            struct stat opened {};
            if (landed > 2 || ::fstat(landed, &opened) != 0)
                return "the open took " + std::to_string(landed) + ", no stream's place";
            const file_descriptor held{landed};
            struct stat st {};
            if (held.fd() <= 2 || ::fstat(held.fd(), &st) != 0 || st.st_rdev != opened.st_rdev)
                return "held as " + std::to_string(held.fd()) + ", not above the streams";
            if (is_open(landed))
                return "the stream's place " + std::to_string(landed) + " was left open";
            return "";
        };
        EXPECT_EQ(in_namespaces(0, open_in_its_place), "");
    }
    const int above = ::open("/dev/null", O_RDONLY);
    ASSERT_GT(above, 2);
    const file_descriptor held{above};
    EXPECT_EQ(held.fd(), above);
}

// Where no descriptor above the streams can be had, it holds none, and the
// stream's place is closed all the same.
TEST(FileDescriptor, HoldsNoneWhereItCannotMove)
{
    EXPECT_EQ(file_descriptor{-1}.fd(), -1);
    const auto open_with_no_room = []() -> std::string {
        ::close(0);
        const rlimit three{3, 3};
        if (::setrlimit(RLIMIT_NOFILE, &three) != 0)
            return "no limit of three descriptors";
        const int landed = ::open("/dev/null", O_RDONLY);
        if (landed != 0)
            return "the open took " + std::to_string(landed) + ", not 0";
        const file_descriptor held{landed};
        if (held.fd() != -1)
            return "holds " + std::to_string(held.fd());
        return is_open(0) ? "0 was left open" : "";
    };
    EXPECT_EQ(in_namespaces(0, open_with_no_room), "");
}

// Each descriptor is closed once, by its last holder, and a move leaves
// nothing to close behind; close() says whether the close worked.
TEST(FileDescriptor, ClosesOnceAndTellsAFailedClose)
{
    const int first = ::open("/dev/null", O_RDONLY);
    const int second = ::open("/dev/null", O_RDONLY);
    ASSERT_GT(first, 2);
    ASSERT_GT(second, 2);
    {
        file_descriptor moved;
        {
            file_descriptor a{first};
            file_descriptor taken{std::move(a)};
            moved = std::move(taken);
        }
        EXPECT_TRUE(is_open(first)) << "closed by the holder it was moved from";
        {
            file_descriptor b{second};
            b = std::move(moved);
            EXPECT_EQ(b.fd(), first);
        }
        EXPECT_FALSE(is_open(first));
    }
    EXPECT_FALSE(is_open(second)) << "the descriptor moved over was never closed";

    file_descriptor held{::open("/dev/null", O_RDONLY)};
    const int fd = held.fd();
    EXPECT_TRUE(held.close());
    EXPECT_EQ(held.fd(), -1);
    EXPECT_FALSE(is_open(fd));
    // A close that fails (here: the descriptor was closed behind its back).
    file_descriptor lost{::open("/dev/null", O_RDONLY)};
    ASSERT_EQ(::close(lost.fd()), 0);
    EXPECT_FALSE(lost.close());
}

}  // namespace
