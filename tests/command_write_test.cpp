// Writing the record: appended or replaced in place, and every failure on
// the way (made by a file-size limit, a sealed file or strace) told by its
// message, with the file put back as it was or said to be damaged.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command_test.hpp"

namespace {

TEST_F(Command, AppendsThenReplaces)
{
    const std::string audio(600, '\x5a');
    write_file(path("a.mp3"), audio);
    expect_quiet_success(run_tool({{path("a.mp3")}, input_of("Song")}));
    EXPECT_EQ(read_file(path("a.mp3")), audio + record_for("Song"));

    expect_quiet_success(run_tool({{path("a.mp3"), "ignored", "args"}, input_of("Other", "300")}));
    EXPECT_EQ(read_file(path("a.mp3")), audio + record_for("Other", 0x2C));
}

TEST_F(Command, TagsInPlace)
{
    write_file(path("f"), "audio");
    ASSERT_EQ(::chmod(path("f").c_str(), 0640), 0);
    ASSERT_EQ(::link(path("f").c_str(), path("hard").c_str()), 0);
    ASSERT_EQ(::symlink(path("f").c_str(), path("soft").c_str()), 0);
    struct stat before{};
    ASSERT_EQ(::stat(path("f").c_str(), &before), 0);

    expect_quiet_success(run_tool({{path("soft")}, input_of("Linked")}));

    struct stat after{}, link{};
    ASSERT_EQ(::stat(path("f").c_str(), &after), 0);
    ASSERT_EQ(::lstat(path("soft").c_str(), &link), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(read_file(path("hard")), "audio" + record_for("Linked"));
}

// A write past the file-size limit is reported and undone, and never kills
// the process.
TEST_F(Command, FileSizeLimitFailsCleanly)
{
    const std::string plain(1000, 'p');
    const std::string tagged = std::string(872, 't') + record_for("Old", 1);
    struct {
        const char* name;
        std::string before;
        rlim_t limit;
    } const cases[] = {
        {"append cut short", plain, 1050},
        {"one byte of room", plain, 1001},
        {"append refused", plain, 1000},
        {"overwrite cut short", tagged, 900},
        {"overwrite refused", tagged, 800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path("f"), c.before);
        expect_ending(run_tool({.args = {path("f")}, .input = input_of("New"), .file_size_limit = c.limit}), 1,
                      "Can't write " + path("f") + "\n");
        EXPECT_EQ(read_file(path("f")), c.before);
    }
}

// When a cut append cannot be cut off again, the file ends in part of a
// record, and the run must not say that it is as it was. A memfd sealed
// against shrinking refuses the truncation; reached through /proc it is a
// regular file on tmpfs, and the file-size limit cuts the append.
TEST_F(Command, AFailedTruncationIsTold)
{
    const int fd = ::memfd_create("audio", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_GE(fd, 0);
    const std::string audio(1000, 'a');
    ASSERT_EQ(::write(fd, audio.data(), audio.size()), ssize_t(audio.size()));
    ASSERT_EQ(::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK), 0);
    const std::string file = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);

    expect_ending(run_tool({.args = {file}, .input = input_of("New"), .file_size_limit = 1050}), 1,
                  "Can't restore " + file + "\n");
    std::string after(2000, '\0');
    after.resize(std::size_t(std::max<ssize_t>(0, ::pread(fd, after.data(), after.size(), 0))));
    ::close(fd);
    EXPECT_EQ(after, audio + record_for("New").substr(0, 50));
}

// Failures that a local disk never gives, made by strace at one system call
// of a run on a file: each is told by its message and status, and leaves
// the file as that message says. Only calls on the file's path are counted,
// or on the input's, a file given as standard input. The open for update
// names no such path (it reopens the look's descriptor through
// /proc/self/fd/N, which strace's -P would resolve in its own process): its
// failures are the kernel's own in RefusesAFileTheUserCannotWrite.
TEST_F(Command, FailingSystemCalls)
{
    if (const std::string why = why_no_strace(); !why.empty())
        GTEST_SKIP() << why;
    const std::string plain(1000, 'p');
    const std::string tagged = std::string(872, 't') + record_for("Old", 1);
    const std::string file = path("f");
    const std::string cant_open = "Can't open " + file + "\n";
    const std::string cant_write = "Can't write " + file + "\n";
    const std::string cant_restore = "Can't restore " + file + "\n";
    const std::string cant_read = "Can't read input\n";
    const std::string tagged_new = plain + record_for("New");
    struct {
        const char* name;
        std::vector<std::string> inject;  // strace's -e inject= of each call
        std::string before;
        std::string err;  // empty: the run succeeds
        std::string after;
        rlim_t limit = RLIM_INFINITY;
        std::string traced{};  // the path whose calls strace sees (-P), if not the file's
    } const cases[] = {
        {"the look's fstatfs", {"%fstatfs:error=EIO:when=1"}, plain, cant_open, plain},
        {"the look's fstat", {"%fstat:error=EIO:when=1"}, plain, cant_open, plain},
        {"the fstat after the open", {"%fstat:error=EIO:when=2"}, plain, cant_open, plain},
        {"the fstatfs after the open", {"%fstatfs:error=EIO:when=2"}, plain, cant_open, plain},
        {"the lock, refused", {"/^fcntl(64)?$:error=EDEADLK:when=1+"}, plain, cant_write, plain},
        {"the fstat under the lock", {"%fstat:error=EIO:when=3"}, tagged, cant_write, tagged},
        {"the read of the file's end", {"pread64:error=EIO:when=1"}, tagged, cant_write, tagged},
        {"the write of the record", {"pwrite64:error=ENOSPC:when=1"}, tagged, cant_write, tagged},
        {"the truncation after a cut append", {"ftruncate,ftruncate64:error=EIO:when=1"}, plain, cant_restore,
         plain + record_for("New").substr(0, 50), 1050},
        {"the close", {"close:error=EIO:when=2"}, plain, cant_write, tagged_new},
        // A file system without locks (NFS without its lock manager) is
        // tagged all the same, at once.
        {"no locks: ENOLCK", {"/^fcntl(64)?$:error=ENOLCK:when=1+"}, plain, "", tagged_new},
        {"no locks: EOPNOTSUPP", {"/^fcntl(64)?$:error=EOPNOTSUPP:when=1+"}, plain, "", tagged_new},
        {"no locks: EINVAL", {"/^fcntl(64)?$:error=EINVAL:when=1+"}, tagged, "", std::string(872, 't') + record_for("New")},
        // A read of standard input cut short by a signal is read again.
        {"standard input, interrupted", {"read:error=EINTR:when=1"}, plain, "", tagged_new, RLIM_INFINITY, path("in")},
        // A non-blocking input that has nothing yet is waited for with
        // poll; a poll that fails is a failure, not a spin.
        {"standard input, a failing poll", {"read:error=EAGAIN:when=1", "poll,ppoll:error=ENOMEM:when=1+"}, plain,
         cant_read, plain, RLIM_INFINITY, path("in")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(file, c.before);
        write_file(path("in"), input_of("New"));
        const int input = ::open(path("in").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(input, 0);
        std::vector<std::string> strace = under_strace({"-o", "/dev/null", "-P", c.traced.empty() ? file : c.traced});
        for (const std::string& inject : c.inject)
            strace.insert(strace.end(), {"-e", "inject=" + inject});
        const run_result r =
            run_tool({.args = {file}, .stdin_fd = input, .file_size_limit = c.limit, .prefix = strace}, 5000);
        ::close(input);
        expect_ending(r, c.err.empty() ? 0 : 1, c.err);
        EXPECT_EQ(read_file(file), c.after);
    }
}

}  // namespace
