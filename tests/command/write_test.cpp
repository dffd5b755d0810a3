// Writing the record: appended or replaced in place, and every failure on
// the way (made by a file-size limit, a sealed file or strace) told by its
// message, with the file put back as it was or said to be damaged.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "support/command.hpp"
#include "support/strace.hpp"

namespace {

using Write = Command;

TEST_F(Write, AppendsThenReplaces)
{
    const std::string audio(600, '\x5a');
    write_file(path("a.mp3"), audio);
    expect_success(run_tool({{path("a.mp3")}, input_of("Song")}));
    EXPECT_EQ(read_file(path("a.mp3")), audio + record_for("Song"));

    expect_success(run_tool({{path("a.mp3"), "ignored", "args"}, input_of("Other", "300")}));
    EXPECT_EQ(read_file(path("a.mp3")), audio + record_for("Other", 0x2C));
}

TEST_F(Write, TagsInPlace)
{
    write_file(path("f"), "audio");
    ASSERT_EQ(::chmod(path("f").c_str(), 0640), 0);
    ASSERT_EQ(::link(path("f").c_str(), path("hard").c_str()), 0);
    ASSERT_EQ(::symlink(path("f").c_str(), path("soft").c_str()), 0);
    struct stat before = {};
    ASSERT_EQ(::stat(path("f").c_str(), &before), 0);

    expect_success(run_tool({{path("soft")}, input_of("Linked")}));

    struct stat after = {}, link = {};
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
TEST_F(Write, FileSizeLimitFailsCleanly)
{
    const std::string plain(1000, 'p');
    const std::string tagged = std::string(872, 't') + record_for("Old", 1);
    struct {
        const char* name;
        std::string before;
        rlim_t limit;
    } const cases[] = {
        // clang-format off
        {"append cut short", plain, 1050},
        {"one byte of room", plain, 1001},
        {"append refused", plain, 1000},
        {"overwrite cut short", tagged, 900},
        {"overwrite refused", tagged, 800},
        // clang-format on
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
TEST_F(Write, AFailedTruncationIsTold)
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

// Whose calls strace sees (-P), and can make fail: the file's, standard
// input's, those on the folder of a link to the file, or all.
enum class sees { file, input, folder, all };

// Failures that a local disk never gives, made by strace at one system call
// of a run on a file: each is told by its message and status, and leaves
// the file as that message says. strace sees only the calls on the file's
// path (-P), or on the input's (a file given as standard input), or on the
// folder of a link to the file, or a call a run makes once; among them
// a call is picked by its name and, where it has several, its count, and
// the log must show that the call picked is the one meant: on the look's
// descriptor (3), the file's open one (4), standard input (0), after the
// lock. The open for update names no such path (it reopens the look's
// descriptor through /proc/self/fd/3, which strace's -P would resolve in
// its own process): its failures are the kernel's own, in
// RefusesAFileTheUserCannotWrite.
TEST_F(Write, FailingSystemCalls)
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
        std::string call;                 // what the call made to fail begins with, normalised (a regex)
        std::string after{};              // what the log shows before it
        std::string before;               // the file
        std::string err{};                // empty: the run succeeds
        std::string after_run;            // the file
        rlim_t limit = RLIM_INFINITY;
        sees traced = sees::file;
        bool through_link = false;  // the file is named through a link in its folder
    } const cases[] = {
        // clang-format off
        {.name = "the look's fstatfs", .inject = {"%fstatfs:error=EIO:when=1"}, .call = "fstatfs\\(3\\)",
         .before = plain, .err = cant_open, .after_run = plain},
        {.name = "the look's fstat", .inject = {"%fstat:error=EIO:when=1"}, .call = "fstat\\(3\\)", .before = plain,
         .err = cant_open, .after_run = plain},
        {.name = "the fstat after the open", .inject = {"%fstat:error=EIO:when=2"}, .call = "fstat\\(4\\)",
         .before = plain, .err = cant_open, .after_run = plain},
        // Whether a link lies on /proc, whose links are objects, or on a
        // mount that follows none, and whether its folder lets others place
        // links: what cannot be told is not followed.
        {.name = "the walk's fstatfs of a link", .inject = {"%fstatfs:error=EIO:when=1"},
         .call = "fstatfs\\(", .before = plain, .err = cant_open, .after_run = plain, .traced = sees::all,
         .through_link = true},
        {.name = "the walk's fstat of a link's folder", .inject = {"%fstat:error=EIO:when=2"}, .call = "fstat\\(",
         .after = "\"link\", O_RDONLY", .before = plain, .err = cant_open, .after_run = plain, .traced = sees::folder,
         .through_link = true},
        // The only readlinkat of a run; -P would follow the link to the file.
        {.name = "the walk's read of a link's text", .inject = {"readlinkat:error=EIO:when=1"},
         .call = "readlinkat\\([0-9]+, \"\"", .before = plain, .err = cant_open, .after_run = plain,
         .traced = sees::all, .through_link = true},
        {.name = "the lock, refused", .inject = {"/^fcntl(64)?$:error=EDEADLK:when=1+"},
         .call = "fcntl\\(4, F_SETLKW", .before = plain, .err = cant_write, .after_run = plain},
        {.name = "the fstat under the lock", .inject = {"%fstat:error=EIO:when=3"}, .call = "fstat\\(4\\)",
         .after = "F_SETLKW", .before = tagged, .err = cant_write, .after_run = tagged},
        {.name = "the read of the file's end", .inject = {"pread64:error=EIO:when=1"}, .call = "pread64\\(4,",
         .before = tagged, .err = cant_write, .after_run = tagged},
        {.name = "the write of the record", .inject = {"pwrite64:error=ENOSPC:when=1"}, .call = "pwrite64\\(4,",
         .before = tagged, .err = cant_write, .after_run = tagged},
        // A write cut short (strace's: nothing written, 100 bytes said) is
        // followed by one of the rest of the record, where it left off.
        {.name = "the write of the record, cut short", .inject = {"pwrite64:retval=100:when=1"},
         .call = "pwrite64\\(4,", .before = plain,
         .after_run = plain + std::string(100, '\0') + record_for("New").substr(100)},
        {.name = "the truncation after a cut append", .inject = {"ftruncate,ftruncate64:error=EIO:when=1"},
         .call = "ftruncate\\(4,", .before = plain, .err = cant_restore,
         .after_run = plain + record_for("New").substr(0, 50), .limit = 1050},
        {.name = "the close", .inject = {"close:error=EIO:when=2"}, .call = "close\\(4\\)", .before = plain,
         .err = cant_write, .after_run = tagged_new},
        // A file system without locks (NFS without its lock manager) is
        // tagged all the same, at once.
        {.name = "no locks: ENOLCK", .inject = {"/^fcntl(64)?$:error=ENOLCK:when=1+"}, .call = "fcntl\\(4,",
         .before = plain, .after_run = tagged_new},
        {.name = "no locks: EOPNOTSUPP", .inject = {"/^fcntl(64)?$:error=EOPNOTSUPP:when=1+"},
         .call = "fcntl\\(4,", .before = plain, .after_run = tagged_new},
        {.name = "no locks: EINVAL", .inject = {"/^fcntl(64)?$:error=EINVAL:when=1+"}, .call = "fcntl\\(4,",
         .before = tagged, .after_run = std::string(872, 't') + record_for("New")},
        // A read of standard input cut short by a signal is read again.
        {.name = "standard input, interrupted", .inject = {"read:error=EINTR:when=1"}, .call = "read\\(0,",
         .before = plain, .after_run = tagged_new, .traced = sees::input},
        // A non-blocking input that has nothing yet is waited for with
        // poll; a poll that fails is a failure, not a spin.
        {.name = "standard input, a failing poll",
         .inject = {"read:error=EAGAIN:when=1", "poll,ppoll:error=ENOMEM:when=1+"}, .call = "read\\(0,",
         .before = plain, .err = cant_read, .after_run = plain, .traced = sees::input},
        // clang-format on
    };
    const std::string log = path("strace.log");
    ASSERT_EQ(::symlink("f", path("link").c_str()), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(file, c.before);
        write_file(path("in"), input_of("New"));
        const int input = ::open(path("in").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(input, 0);
        const std::string folder = file.substr(0, file.rfind('/'));
        std::vector<std::string> strace = under_strace({"-o", log});
        if (c.traced != sees::all)
            strace.insert(strace.end(), {"-P", c.traced == sees::input    ? path("in")
                                               : c.traced == sees::folder ? folder
                                                                          : file});
        for (const std::string& inject : c.inject)
            strace.insert(strace.end(), {"-e", "inject=" + inject});
        // The limit is the tool's alone: strace's log may grow past it.
        if (c.limit != RLIM_INFINITY)
            strace.insert(strace.end(), {"prlimit", "--fsize=" + std::to_string(c.limit)});
        const run_result r =
            run_tool({.args = {c.through_link ? path("link") : file}, .stdin_fd = input, .prefix = strace}, 5000);
        ::close(input);
        const std::string said = c.through_link ? "Can't open " + path("link") + "\n" : c.err;
        expect_ending(r, c.err.empty() ? 0 : 1, said);
        EXPECT_EQ(read_file(file), c.after_run);
        std::string before;
        const std::string call = normalised_call(injected_call(log_lines(log), before));
        EXPECT_TRUE(std::regex_search(call, std::regex("^" + c.call))) << "the call made to fail: " << call;
        EXPECT_NE(before.find(c.after), std::string::npos) << "not after " << c.after << ": " << call;
    }
}

}  // namespace
