// Runs the built command on real files in a scratch folder.
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "run_tool.hpp"
#include "test_files.hpp"

namespace {

class Command : public scratch_dir {};

// Polls until the condition holds; false if it still does not after the
// timeout.
template <class Condition>
bool eventually(Condition holds, int timeout_ms = 5000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Whether strace is here and may trace the tool: a container can refuse
// ptrace, and under an emulator it would see the emulator's calls.
bool strace_works()
{
#ifdef ID3STAMP_EMULATED
    return false;
#else
    static const bool works = std::system("strace -qq -o /dev/null true >/dev/null 2>&1") == 0;
    return works;
#endif
}

// A command that runs the tool under strace with these options. A tool
// built with the sanitizers gets no leak check: it cannot work under ptrace.
std::vector<std::string> under_strace(std::initializer_list<std::string> options)
{
    std::vector<std::string> command{"strace", "-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0"};
    command.insert(command.end(), options);
    return command;
}

// A socket bound at the path; -1 if none can be.
int bind_socket(const std::string& where)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (where.size() >= sizeof address.sun_path)
        return -1;
    where.copy(address.sun_path, where.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(Command, AppendsThenReplaces)
{
    const std::string audio(600, '\x5a');
    write_file(path("a.mp3"), audio);
    expect_quiet_success(run_tool({{path("a.mp3")}, input_of("Song")}));
    EXPECT_EQ(read_file(path("a.mp3")), audio + record_for("Song"));

    expect_quiet_success(run_tool({{path("a.mp3"), "ignored", "args"}, input_of("Other", "300")}));
    EXPECT_EQ(read_file(path("a.mp3")), audio + record_for("Other", 0x2C));
}

TEST_F(Command, FailuresHaveAMessageAndAStatus)
{
    ASSERT_EQ(::mkdir(path("dir").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    const int socket = bind_socket(path("socket"));
    ASSERT_GE(socket, 0);
    write_file(path("kept"), "keep me");
    const std::string odd = path("100%s%n%d.mp3");
    struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string err;
    } const cases[] = {
        {"no argument", {}, input_of("T"), 2, "usage: id3stamp file\n"},
        {"missing file", {path("missing")}, input_of("T"), 1, "Can't open " + path("missing") + "\n"},
        {"path is data", {odd}, input_of("T"), 1, "Can't open " + odd + "\n"},
        {"directory", {path("dir")}, input_of("T"), 1, "Can't open " + path("dir") + "\n"},
        {"fifo", {path("fifo")}, input_of("T"), 1, "Can't open " + path("fifo") + "\n"},
        {"socket", {path("socket")}, input_of("T"), 1, "Can't open " + path("socket") + "\n"},
        {"device", {"/dev/null"}, input_of("T"), 1, "Can't open /dev/null\n"},
        {"incomplete input", {path("kept")}, "T\nA\nB\nY\n", 1, "Incomplete input\n"},
        {"no input", {path("kept")}, "", 1, "Incomplete input\n"},
        // Input is checked before the file is even opened.
        {"incomplete, missing file", {path("missing")}, "T\n", 1, "Incomplete input\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const run_result r = run_tool({c.args, c.input}, 5000);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_NE(::access(path("missing").c_str(), F_OK), 0);
    EXPECT_NE(::access(odd.c_str(), F_OK), 0);
    EXPECT_EQ(read_file(path("kept")), "keep me");
    ::close(socket);

    // With nowhere to say it, a failure still ends, with its status: no
    // standard error at all, or a pipe whose reader is gone.
    for (const bool broken : {false, true}) {
        SCOPED_TRACE(broken ? "standard error a broken pipe" : "no standard error");
        const run_result r = run_tool(
            {.args = {path("missing")}, .input = input_of("T"), .close_stderr = !broken, .broken_stderr = broken},
            5000);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(run_tool({.close_stderr = !broken, .broken_stderr = broken}).status, 2);
    }
}

class SharedInput : public Command {
protected:
    int open_input(const std::string& bytes)
    {
        write_file(path("tags.txt"), bytes);
        return ::open(path("tags.txt").c_str(), O_RDONLY);
    }
};

TEST_F(SharedInput, UsageReadsNoInput)
{
    const int fd = open_input(input_of("T"));
    const run_result r = run_tool({.args = {}, .stdin_fd = fd});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
    ::close(fd);
}

// A standard input that cannot be read is a failure, never a short record,
// and the file is not touched.
TEST_F(SharedInput, UnreadableInputIsRefused)
{
    write_file(path("f"), "audio");
    // A terminal whose other side has gone gives EIO.
    const int pty = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(pty, 0);
    ASSERT_EQ(::grantpt(pty), 0);
    ASSERT_EQ(::unlockpt(pty), 0);
    ::close(::open(::ptsname(pty), O_RDWR | O_NOCTTY));
    const int dir = ::open(path("").c_str(), O_RDONLY | O_DIRECTORY);
    for (const int input : {dir, pty}) {
        const run_result r = run_tool({.args = {path("f")}, .stdin_fd = input}, 5000);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Can't read input\n");
        EXPECT_EQ(read_file(path("f")), "audio");
    }
    ::close(dir);
    ::close(pty);
}

// Standard input left non-blocking by whoever started us: a record that
// arrives in two parts is waited for, not cut short.
TEST_F(Command, WaitsOnANonBlockingPipe)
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
    expect_quiet_success(r);
    EXPECT_EQ(read_file(path("f")), "audio" + record_for("Slow"));
    // It slept while it waited, and did not spin a core.
    EXPECT_LT(r.cpu_seconds, 0.15);
}

// Runs in turn on one seekable input take one record each, including a run
// whose file cannot be opened.
TEST_F(SharedInput, RunsTakeConsecutiveRecords)
{
    const std::string records[] = {input_of("First", "1"), input_of("Second", "  2 trailing"),
                                   "Third\r\nBand\r\nDisc\r\n1999\r\nNice\r\n\r\n\r\n3\r\n"};
    const int fd = open_input(records[0] + records[1] + records[2]);
    write_file(path("a"), "");
    write_file(path("c"), "");

    expect_quiet_success(run_tool({.args = {path("a")}, .stdin_fd = fd}));
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), off_t(records[0].size()));
    EXPECT_EQ(run_tool({.args = {path("b")}, .stdin_fd = fd}).status, 1);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), off_t(records[0].size() + records[1].size()));
    expect_quiet_success(run_tool({.args = {path("c")}, .stdin_fd = fd}));
    ::close(fd);

    EXPECT_EQ(read_file(path("a")), record_for("First", 1));
    EXPECT_EQ(read_file(path("c")), record_for("Third", 3));
}

// A blank genre line means no genre and must not take the next record's
// title; a text genre line is its own record's; a number may follow blank
// lines. Every later file is tagged with its own record.
TEST_F(SharedInput, GenreLinesInAFileOfRecords)
{
    const std::string records = "A\nBand\nDisc\n1999\nNice\n\n"
                                "B\nBand\nDisc\n1999\nNice\nRock\n"
                                "C\nBand\nDisc\n1999\nNice\n\n \n5\n"
                                "D\nBand\nDisc\n1999\nNice\n\n"
                                "E\nBand\nDisc\n1999\nNice\n7\n";
    const int fd = open_input(records);
    const std::pair<const char*, unsigned char> expected[] = {{"A", 0xFF}, {"B", 0xFF}, {"C", 5}, {"D", 0xFF}, {"E", 7}};
    for (const auto& [title, genre] : expected) {
        write_file(path(title), "");
        expect_quiet_success(run_tool({.args = {path(title)}, .stdin_fd = fd}));
        EXPECT_EQ(read_file(path(title)), record_for(title, genre)) << title;
    }
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), off_t(records.size()));
    ::close(fd);
}

// The batch loop of the README: names from one file, records from another.
TEST_F(SharedInput, ShellLoopOverFiles)
{
    write_file(path("tags.txt"), input_of("One", "1") + input_of("Two", "2") + input_of("Three", "3"));
    write_file(path("files.txt"), "1.mp3\nmissing.mp3\n3.mp3\n");
    for (const char* f : {"1.mp3", "3.mp3"})
        write_file(path(f), "audio");
    const std::string script = "cd '" + path("") + "' && while read -r f <&3; do '" ID3STAMP_BIN
                               "' \"$f\" 2>/dev/null || echo \"$f\" >> failed; done 3< files.txt < tags.txt";
    ASSERT_EQ(std::system(script.c_str()), 0);
    EXPECT_EQ(read_file(path("1.mp3")), "audio" + record_for("One", 1));
    EXPECT_EQ(read_file(path("3.mp3")), "audio" + record_for("Three", 3));
    EXPECT_EQ(read_file(path("failed")), "missing.mp3\n");
}

// A typed genre line ends the run: it must not wait for the end of input.
TEST_F(Command, EndsAfterTheGenreLineOnAnOpenPipe)
{
    write_file(path("a"), "x");
    const run_result r = run_tool({.args = {path("a")}, .input = input_of("T"), .hold_input_open = true}, 5000);
    EXPECT_FALSE(r.timed_out);
    expect_quiet_success(r);
    EXPECT_EQ(read_file(path("a")), std::string("x") + record_for("T"));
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
        const run_result r = run_tool({.args = {path("f")}, .input = input_of("New"), .file_size_limit = c.limit});
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Can't write " + path("f") + "\n");
        EXPECT_EQ(read_file(path("f")), c.before);
    }
}

// Whether the process waits for a lock: /proc/locks lists each waiter as
// "N: -> POSIX ADVISORY WRITE PID ...".
bool waits_for_lock(pid_t pid)
{
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, arrow, kind, advisory, access;
        long waiter = 0;
        if (fields >> number >> arrow >> kind >> advisory >> access >> waiter && arrow == "->" && waiter == pid)
            return true;
    }
    return false;
}

// A run waits while another process holds any lock on the file, a read lock
// too, and reads the file's size only once it has the lock, so what the
// holder wrote meanwhile is kept and the record goes behind it.
TEST_F(Command, WaitsForAHeldLockAndReadsTheSizeUnderIt)
{
    for (const int type : {F_WRLCK, F_RDLCK}) {
        SCOPED_TRACE(type == F_WRLCK ? "a write lock held" : "a read lock held");
        write_file(path("f"), "audio");
        // The lock of an open file description, which no other close of
        // the file in this process lets go.
        const int held = ::open(path("f").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(held, 0);
        struct flock lock{};
        lock.l_type = static_cast<short>(type);
        lock.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &lock), 0);

        child_run child = start_tool({.args = {path("f")}, .input = input_of("Locked")});
        EXPECT_TRUE(eventually([&] { return waits_for_lock(child.pid); })) << "the run did not wait";
        const std::string more(1000, 'm');
        EXPECT_EQ(::pwrite(held, more.data(), more.size(), 5), ssize_t(more.size()));
        ::close(held);
        expect_quiet_success(finish_tool(child));
        EXPECT_EQ(read_file(path("f")), "audio" + more + record_for("Locked"));
    }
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

// A process waiting at one end of a FIFO: a writer that sends "important",
// or a reader that exits 0 only if it gets "important" in full.
pid_t wait_at_fifo(const std::string& fifo, bool writer)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    const int fd = ::open(fifo.c_str(), writer ? O_WRONLY : O_RDONLY);
    char got[16] = {};
    if (writer)
        ::_exit(fd >= 0 && ::write(fd, "important", 9) == 9 ? 0 : 1);
    ::_exit(fd >= 0 && ::read(fd, got, sizeof got) == 9 && std::string_view(got) == "important" ? 0 : 1);
}

// Whether the process sleeps in the open of a FIFO, waiting for the other
// end: its wait channel tells, or where that is hidden, the system call it
// sleeps in.
bool blocked_in_open(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string wchan = read_file(proc + "/wchan");
    if (wchan == "wait_for_partner" || wchan == "fifo_open")
        return true;
    std::istringstream call(read_file(proc + "/syscall"));
    long number = -1;
    call >> number;
#ifdef SYS_open
    if (number == SYS_open)
        return true;
#endif
    return number == SYS_openat;
}

bool has_exited(pid_t pid)
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Its exit status, or -1 when it is still stuck after a second and had to
// be killed.
int reap(pid_t pid)
{
    for (int i = 0; i < 100 && !has_exited(pid); ++i)
        ::usleep(10000);
    if (!has_exited(pid))
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The other end of a FIFO, opened without waiting: a writer that is gone
// gives end of file, a reader that is gone makes the open fail.
std::string exchange_through(const std::string& fifo, bool read_it)
{
    const int fd = ::open(fifo.c_str(), (read_it ? O_RDONLY : O_WRONLY) | O_NONBLOCK);
    if (fd < 0)
        return "(no reader)";
    ::fcntl(fd, F_SETFL, 0);
    char got[16] = {};
    const ssize_t n = read_it ? ::read(fd, got, sizeof got) : ::write(fd, "important", 9);
    ::close(fd);
    return read_it ? std::string(got, std::size_t(std::max<ssize_t>(n, 0))) : "important";
}

// A FIFO is never opened: whoever waits at its other end keeps waiting, and
// what is sent through it reaches a real reader.
TEST_F(Command, LeavesAFifoToItsReadersAndWriters)
{
    for (const bool writer : {true, false}) {
        SCOPED_TRACE(writer ? "a writer waits" : "a reader waits");
        const std::string fifo = path(writer ? "w.fifo" : "r.fifo");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const pid_t waiting = wait_at_fifo(fifo, writer);
        ASSERT_GT(waiting, 0);
        if (!eventually([&] { return blocked_in_open(waiting); })) {
            ::kill(waiting, SIGKILL);
            ::waitpid(waiting, nullptr, 0);
            GTEST_SKIP() << "cannot tell when a process sleeps in an open here (/proc/PID/wchan, /proc/PID/syscall)";
        }

        const run_result r = run_tool({{fifo}, input_of("T")}, 5000);
        EXPECT_FALSE(has_exited(waiting)) << "the run released the other end";
        EXPECT_EQ(exchange_through(fifo, writer), "important");
        EXPECT_EQ(reap(waiting), 0);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Can't open " + fifo + "\n");
    }
}

// A file under a lease (an oplock or a delegation a file server holds) is
// opened once its holder lets go, not refused.
TEST_F(Command, WaitsForALeaseHolder)
{
    write_file(path("f"), "audio");
    const int fd = ::open(path("f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The holder is told of the break by SIGIO; this one lets go by itself.
    const sighandler_t old_handler = ::signal(SIGIO, SIG_IGN);
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
        ::close(fd);
        ::signal(SIGIO, old_handler);
        GTEST_SKIP() << "no leases on this file system";
    }

    child_run child = start_tool({.args = {path("f")}, .input = input_of("Leased")});
    EXPECT_TRUE(still_running(child, 300));
    EXPECT_EQ(::fcntl(fd, F_SETLEASE, F_UNLCK), 0);
    ::close(fd);
    expect_quiet_success(finish_tool(child));
    ::signal(SIGIO, old_handler);
    EXPECT_EQ(read_file(path("f")), "audio" + record_for("Leased"));
}

// /proc/sys/kernel/hostname passes for a regular file of size 0; a record
// "appended" to it would become the host name. Run in a private UTS
// namespace, a wrong name would die with the namespace.
TEST_F(Command, RefusesKernelSettingsInAPrivateNamespace)
{
    if (std::system("unshare -u true 2>/dev/null") != 0)
        GTEST_SKIP() << "no private UTS namespace allowed here (unshare -u failed)";
    write_file(path("in"), input_of("Tagged"));
    const std::string script = "unshare -u sh -c 'hostname id3stamp-test && \"$0\" /proc/sys/kernel/hostname"
                               " < \"$1\" 2> \"$2\"; echo $? > \"$3\"; hostname > \"$4\"' '" ID3STAMP_BIN "' '" +
                               path("in") + "' '" + path("err") + "' '" + path("status") + "' '" +
                               path("hostname") + "'";
    ASSERT_EQ(std::system(script.c_str()), 0);
    EXPECT_EQ(read_file(path("hostname")), "id3stamp-test\n");
    EXPECT_EQ(read_file(path("status")), "1\n");
    EXPECT_EQ(read_file(path("err")), "Can't open /proc/sys/kernel/hostname\n");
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

    const run_result r = run_tool({.args = {file}, .input = input_of("New"), .file_size_limit = 1050});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't restore " + file + "\n");
    std::string after(2000, '\0');
    after.resize(std::size_t(std::max<ssize_t>(0, ::pread(fd, after.data(), after.size(), 0))));
    ::close(fd);
    EXPECT_EQ(after, audio + record_for("New").substr(0, 50));
}

// binfmt_misc's register file takes what is written to it as a new
// interpreter for a kind of file. In a private user and mount namespace
// (Linux 6.7 and later) it is our own, and nothing reaches the machine.
TEST_F(Command, RefusesBinfmtMiscInAPrivateNamespace)
{
    if (std::system("unshare -U -r -m sh -c 'mount -t binfmt_misc none /proc/sys/fs/binfmt_misc' 2>/dev/null") != 0)
        GTEST_SKIP() << "binfmt_misc cannot be mounted in a private namespace here (Linux 6.7 or later needed)";
    write_file(path("in"), input_of(":x:E::mp9::/bin/sh:"));
    const std::string script = "unshare -U -r -m sh -c 'mount -t binfmt_misc none /proc/sys/fs/binfmt_misc && "
                               "\"$0\" /proc/sys/fs/binfmt_misc/register < \"$1\" 2> \"$2\"; echo $? > \"$3\"; "
                               "ls /proc/sys/fs/binfmt_misc > \"$4\"' '" ID3STAMP_BIN "' '" +
                               path("in") + "' '" + path("err") + "' '" + path("status") + "' '" + path("entries") +
                               "'";
    ASSERT_EQ(std::system(script.c_str()), 0);
    EXPECT_EQ(read_file(path("status")), "1\n");
    EXPECT_EQ(read_file(path("err")), "Can't open /proc/sys/fs/binfmt_misc/register\n");
    EXPECT_EQ(read_file(path("entries")), "register\nstatus\n");
}

// The opens of the target in strace's log: one line each.
std::vector<std::string> opens_of(const std::string& target, std::istream& log)
{
    std::vector<std::string> opens;
    for (std::string line; std::getline(log, line);) {
        const std::size_t call = line.find_first_not_of("0123456789 ");
        if (call != std::string::npos && line.compare(call, 4, "open") == 0 &&
            line.find('"' + target + '"') != std::string::npos)
            opens.push_back(line);
    }
    return opens;
}

// What is refused is looked at through an O_PATH descriptor only, which
// runs no driver code and wakes no FIFO: strace shows no other open of it.
TEST_F(Command, NeverOpensWhatItRefuses)
{
    if (!strace_works())
        GTEST_SKIP() << "strace is missing, may not trace here, or would trace an emulator";
    ASSERT_EQ(::mkdir(path("dir").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(path("fifo").c_str(), path("link").c_str()), 0);
    const int socket = bind_socket(path("socket"));
    ASSERT_GE(socket, 0);
    // Kernel settings that would refuse a record anyway, if one got through.
    for (const std::string& target : {path("dir"), path("fifo"), path("link"), path("socket"), std::string("/dev/null"),
                                     std::string("/proc/self/comm"), std::string("/sys/kernel/rcu_expedited")}) {
        SCOPED_TRACE(target);
        struct stat st{};
        if (::stat(target.c_str(), &st) != 0)
            continue;  // a kernel built without it
        const std::string log = path("strace.log");
        const run_result r = run_tool(
            {.args = {target}, .input = input_of("T"), .prefix = under_strace({"-o", log, "-e", "trace=%file"})},
            5000);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Can't open " + target + "\n");
        std::ifstream log_lines(log);
        const std::vector<std::string> opens = opens_of(target, log_lines);
        EXPECT_FALSE(opens.empty()) << "no look at the path in the log";
        for (const std::string& open : opens)
            EXPECT_NE(open.find("O_PATH"), std::string::npos) << open;
    }
    ::close(socket);
}

// Failures that a local disk never gives, made by strace at one system call
// of a run on a file: each is told by its message and status, and leaves the
// file as that message says. Only calls on the file's path are counted.
TEST_F(Command, FailingSystemCalls)
{
    if (!strace_works())
        GTEST_SKIP() << "strace is missing, may not trace here, or would trace an emulator";
    const std::string plain(1000, 'p');
    const std::string tagged = std::string(872, 't') + record_for("Old", 1);
    const std::string file = path("f");
    const std::string cant_open = "Can't open " + file + "\n";
    const std::string cant_write = "Can't write " + file + "\n";
    const std::string cant_restore = "Can't restore " + file + "\n";
    struct {
        const char* name;
        const char* inject;  // strace's -e inject=
        std::string before;
        std::string err;  // empty: the run succeeds
        std::string after;
        rlim_t limit = RLIM_INFINITY;
    } const cases[] = {
        {"the look's fstatfs", "%fstatfs:error=EIO:when=1", plain, cant_open, plain},
        {"the look's fstat", "%fstat:error=EIO:when=1", plain, cant_open, plain},
        {"the open for update", "/^open(at2?)?$:error=EACCES:when=2", plain, cant_open, plain},
        {"the fstat after the open", "%fstat:error=EIO:when=2", plain, cant_open, plain},
        {"the fstatfs after the open", "%fstatfs:error=EIO:when=2", plain, cant_open, plain},
        {"the lock, refused", "/^fcntl(64)?$:error=EDEADLK:when=1+", plain, cant_write, plain},
        {"the fstat under the lock", "%fstat:error=EIO:when=3", tagged, cant_write, tagged},
        {"the read of the file's end", "pread64:error=EIO:when=1", tagged, cant_write, tagged},
        {"the write of the record", "pwrite64:error=ENOSPC:when=1", tagged, cant_write, tagged},
        {"the truncation after a cut append", "ftruncate,ftruncate64:error=EIO:when=1", plain, cant_restore,
         plain + record_for("New").substr(0, 50), 1050},
        {"the close", "close:error=EIO:when=2", plain, cant_write, plain + record_for("New")},
        // A file system without locks (NFS without its lock manager) is
        // tagged all the same, at once.
        {"no locks: ENOLCK", "/^fcntl(64)?$:error=ENOLCK:when=1+", plain, "", plain + record_for("New")},
        {"no locks: EOPNOTSUPP", "/^fcntl(64)?$:error=EOPNOTSUPP:when=1+", plain, "", plain + record_for("New")},
        {"no locks: EINVAL", "/^fcntl(64)?$:error=EINVAL:when=1+", tagged, "", std::string(872, 't') + record_for("New")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(file, c.before);
        const run_result r = run_tool({.args = {file},
                                       .input = input_of("New"),
                                       .file_size_limit = c.limit,
                                       .prefix = under_strace({"-o", "/dev/null", "-P", file, "-e",
                                                                     std::string("inject=") + c.inject})},
                                      5000);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_file(file), c.after);
    }
}

// A regular file the user may not write is refused at once. As root, the
// run drops to nobody; a running program is such a file even for root,
// where the kernel says "text file busy".
TEST_F(Command, RefusesAFileTheUserCannotWrite)
{
    write_file(path("f"), "audio");
    std::vector<std::string> as_user;
    if (::geteuid() == 0) {
        as_user = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        ASSERT_EQ(::chmod(path("").c_str(), 0755), 0);
        if (run_tool({.prefix = as_user}).status != 2)
            GTEST_SKIP() << "nobody cannot run " ID3STAMP_BIN " here (setpriv, or the path's permissions)";
    } else {
        ASSERT_EQ(::chmod(path("f").c_str(), 0444), 0);
    }
    const run_result r = run_tool({.args = {path("f")}, .input = input_of("T"), .prefix = as_user}, 5000);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't open " + path("f") + "\n");
    EXPECT_EQ(read_file(path("f")), "audio");

    // A copy of the tool, running: it waits for its input.
    const std::string program = read_file(ID3STAMP_BIN);
    write_file(path("prog"), program);
    ASSERT_EQ(::chmod(path("prog").c_str(), 0755), 0);
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    const pid_t running = ::fork();
    if (running == 0) {
        ::dup2(input[0], 0);
        ::execl(path("prog").c_str(), "prog", path("f").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(input[0]);
    const bool busy = eventually([&] {
        const int fd = ::open(path("prog").c_str(), O_WRONLY);
        if (fd >= 0)
            ::close(fd);
        return fd < 0 && errno == ETXTBSY;
    }, 2000);
    const run_result busy_run = run_tool({.args = {path("prog")}, .input = input_of("T")}, 5000);
    ::close(input[1]);
    ::waitpid(running, nullptr, 0);
    if (!busy)
        GTEST_SKIP() << "a running copy of the tool could be opened for writing here (a kernel that allows it, "
                        "or an emulator's script standing in for the tool)";
    EXPECT_FALSE(busy_run.timed_out);
    EXPECT_EQ(busy_run.status, 1);
    EXPECT_EQ(busy_run.err, "Can't open " + path("prog") + "\n");
    EXPECT_EQ(read_file(path("prog")), program);
}

// A symbolic link is followed only when it belongs to the user who runs the
// tool, to root, or to the owner of what it leads to; every link on the
// path counts. As root, each case also runs as nobody. The other user owns
// links that root made and gave away; files are writable by all, so that
// only the rule can refuse them.
TEST_F(Command, FollowsOnlyLinksOfTheUserRootOrTheTargetsOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make links that belong to other users";
    constexpr uid_t other = 4242;
    struct runner {
        uid_t uid;
        std::vector<std::string> prefix;
    };
    std::vector<runner> runners{{0, {}}};
    ASSERT_EQ(::chmod(path("").c_str(), 0755), 0);
    const std::vector<std::string> as_nobody{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    if (run_tool({.prefix = as_nobody}).err == "usage: id3stamp file\n")
        runners.push_back({65534, as_nobody});
    else
        ADD_FAILURE() << "nobody cannot run " ID3STAMP_BIN ", so the rule is tried as root only";

    struct {
        const char* name;
        const char* file;    // the path given, in the scratch folder
        const char* target;  // what it leads to
        bool followed;
    } const cases[] = {
        {"another user's link to a root file", "other-to-root", "root", false},
        {"another user's link to my file", "other-to-mine", "mine", false},
        {"my link to my file", "mine-to-mine", "mine", true},
        {"my link to a root file", "mine-to-root", "root", true},
        {"root's link to my file", "root-to-mine", "mine", true},
        {"another user's link to their own file", "other-to-other", "others", true},
        {"another user's folder link leading out of it", "other-folder/f", "rootdir/f", false},
        {"a chain through another user's link", "mine-to-other-to-mine", "mine", false},
        {"a chain of my link and root's", "mine-to-root-to-mine", "mine", true},
        {"a relative link up a folder", "sub/up", "mine", true},
        {"another user's link to the tool's input", "other-to-input", "input", false},
        {"a loop", "loop-a", "mine", false},
        {"a link to a file, with a trailing slash", "mine-to-mine/", "mine", false},
    };
    for (const runner& who : runners) {
        const uid_t me = who.uid;
        const auto owned = [&](const char* name, uid_t owner, const std::string& to) {
            ASSERT_EQ(::symlink(to.c_str(), path(name).c_str()), 0) << name;
            ASSERT_EQ(::lchown(path(name).c_str(), owner, owner), 0) << name;
        };
        ASSERT_EQ(::mkdir(path("rootdir").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
        ASSERT_EQ(::lchown(path("sub").c_str(), me, me), 0);
        owned("other-to-root", other, path("root"));
        owned("other-to-mine", other, path("mine"));
        owned("mine-to-mine", me, path("mine"));
        owned("mine-to-root", me, path("root"));
        owned("root-to-mine", 0, path("mine"));
        owned("other-to-other", other, path("others"));
        owned("other-folder", other, path("rootdir"));
        owned("other-to-mine-2", other, "mine");
        owned("mine-to-other-to-mine", me, "other-to-mine-2");
        owned("root-to-mine-2", 0, "mine");
        owned("mine-to-root-to-mine", me, path("root-to-mine-2"));
        owned("sub/up", me, "../mine");
        owned("other-to-input", other, "/proc/self/fd/0");
        owned("loop-a", me, "loop-b");
        owned("loop-b", me, "loop-a");

        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (me == 0 ? ", as root" : ", as nobody"));
            const std::string audio = "audio";
            for (const auto& [name, owner] : {std::pair{"mine", me}, {"root", 0u}, {"others", other}, {"rootdir/f", 0u}}) {
                write_file(path(name), audio);
                ASSERT_EQ(::chown(path(name).c_str(), owner, owner), 0);
                ASSERT_EQ(::chmod(path(name).c_str(), 0666), 0);
            }
            write_file(path("input"), input_of("T"));
            ASSERT_EQ(::chown(path("input").c_str(), me, me), 0);
            const int input = ::open(path("input").c_str(), O_RDONLY);
            ASSERT_GE(input, 0);
            const std::string file = path(c.file);
            const run_result r = run_tool({.args = {file}, .stdin_fd = input, .prefix = who.prefix}, 5000);
            ::close(input);
            EXPECT_FALSE(r.timed_out);
            EXPECT_EQ(r.status, c.followed ? 0 : 1);
            EXPECT_EQ(r.err, c.followed ? "" : "Can't open " + file + "\n");
            const std::string before = std::string(c.target) == "input" ? input_of("T") : audio;
            EXPECT_EQ(read_file(path(c.target)), c.followed ? before + record_for("T") : before);
        }
        for (const char* name : {"other-to-root", "other-to-mine", "mine-to-mine", "mine-to-root", "root-to-mine",
                                 "other-to-other", "other-folder", "other-to-mine-2", "mine-to-other-to-mine",
                                 "root-to-mine-2", "mine-to-root-to-mine", "other-to-input", "loop-a", "loop-b"})
            ASSERT_EQ(::unlink(path(name).c_str()), 0);
        std::filesystem::remove_all(path("sub"));
        std::filesystem::remove_all(path("rootdir"));
    }
}

// A path swapped for another file between the look and the open: the run
// notices, and writes to neither. strace holds the open back for two
// seconds; the swap is made once its log shows the look.
TEST_F(Command, RefusesAPathSwappedAfterTheLook)
{
    if (!strace_works())
        GTEST_SKIP() << "strace is missing, may not trace here, or would trace an emulator";
    const std::string file = path("f");
    write_file(file, "audio");
    ASSERT_EQ(::link(file.c_str(), path("seen").c_str()), 0);
    write_file(path("other"), "other");
    const std::string log = path("strace.log");
    child_run child = start_tool({.args = {file},
                                  .input = input_of("T"),
                                  .prefix = under_strace({"-o", log, "-P", file, "-e", "trace=/^open(at2?)?$", "-e",
                                                          "inject=/^open(at2?)?$:delay_enter=2000000:when=2"})});
    EXPECT_TRUE(eventually([&] {
        const std::string lines = read_file(log);
        return lines.find(" = ", lines.find("O_PATH")) != std::string::npos;
    }));
    ASSERT_EQ(::rename(path("other").c_str(), file.c_str()), 0);
    const run_result r = finish_tool(child);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't open " + file + "\n");
    EXPECT_EQ(read_file(path("seen")), "audio");
    EXPECT_EQ(read_file(file), "other");
}

// A kernel setting mounted over the path between the look and the open
// (what a user can do in a namespace of their own): the open reaches it, and
// the run refuses it before any lock, read or write. In a private mount
// and UTS namespace, so that nothing reaches the machine, in a child that
// reports by its exit status.
TEST_F(Command, RefusesAKernelFileSwappedInAfterTheLook)
{
    if (!strace_works())
        GTEST_SKIP() << "strace is missing, may not trace here, or would trace an emulator";
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can mount over a file";
    const std::string file = path("f");
    write_file(file, "audio");
    const std::string log = path("strace.log");
    const pid_t child = ::fork();
    if (child == 0) {
        constexpr std::string_view name = "id3stamp-test";
        if (::unshare(CLONE_NEWNS | CLONE_NEWUTS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::sethostname(name.data(), name.size()) != 0)
            ::_exit(77);
        child_run run = start_tool(
            {.args = {file},
             .input = input_of("T"),
             .prefix = under_strace({"-o", log, "-e", "trace=/^open(at2?)?$,/^fcntl(64)?$,pread64,pwrite64", "-e",
                                     "inject=/^open(at2?)?$:delay_enter=2000000:when=2", "-P", file})});
        if (!eventually([&] {
                const std::string lines = read_file(log);
                return lines.find(" = ", lines.find("O_PATH")) != std::string::npos;
            }))
            ::_exit(10);
        if (::mount("/proc/sys/kernel/hostname", file.c_str(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(11);
        const run_result r = finish_tool(run);
        std::array<char, 64> host{};
        ::gethostname(host.data(), host.size() - 1);
        const bool refused = r.status == 1 && r.err == "Can't open " + file + "\n";
        ::_exit(!refused ? 12 : std::string_view(host.data()) != name ? 13 : 0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private mount and UTS namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: the look was not seen, 11: the mount failed, 12: not refused, "
                                         "13: the host name changed";
    const std::string lines = read_file(log);
    EXPECT_NE(lines.find("O_RDWR"), std::string::npos) << lines;
    for (const char* call : {"fcntl", "pread", "pwrite"})
        EXPECT_EQ(lines.find(call), std::string::npos) << lines;
    EXPECT_EQ(read_file(file), "audio");
}

}  // namespace
