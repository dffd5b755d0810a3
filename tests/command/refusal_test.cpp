// What the tool refuses, and how: each failure's message and status, and
// the paths it must never open (FIFOs, devices, kernel settings, files the
// user may not write).
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/command.hpp"
#include "support/namespaces.hpp"
#include "support/strace.hpp"

namespace {

using Refusal = Command;

TEST_F(Refusal, FailuresHaveAMessageAndAStatus)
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
        // clang-format off
        {.name = "no argument", .args = {}, .input = input_of("T"), .status = 2, .err = "usage: id3stamp file\n"},
        {.name = "missing file", .args = {path("missing")}, .input = input_of("T"), .status = 1,
         .err = "Can't open " + path("missing") + "\n"},
        {.name = "path is data", .args = {odd}, .input = input_of("T"), .status = 1, .err = "Can't open " + odd + "\n"},
        {.name = "directory", .args = {path("dir")}, .input = input_of("T"), .status = 1,
         .err = "Can't open " + path("dir") + "\n"},
        {.name = "fifo", .args = {path("fifo")}, .input = input_of("T"), .status = 1,
         .err = "Can't open " + path("fifo") + "\n"},
        {.name = "socket", .args = {path("socket")}, .input = input_of("T"), .status = 1,
         .err = "Can't open " + path("socket") + "\n"},
        {.name = "device", .args = {"/dev/null"}, .input = input_of("T"), .status = 1, .err = "Can't open /dev/null\n"},
        {.name = "incomplete input", .args = {path("kept")}, .input = "T\nA\nB\nY\n", .status = 1,
         .err = "Incomplete input\n"},
        {.name = "no input", .args = {path("kept")}, .input = "", .status = 1, .err = "Incomplete input\n"},
        {.name = "not a genre", .args = {path("kept")}, .input = input_of("T", "Rock"), .status = 1,
         .err = "Line 6 is not a genre\n"},
        // The input is read before the file is looked for, but at a
        // terminal: what is wrong with it is told first.
        {.name = "incomplete, missing file", .args = {path("missing")}, .input = "T\n", .status = 1,
         .err = "Incomplete input\n"},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_ending(run_tool({c.args, c.input}, 5000), c.status, c.err);
    }
    EXPECT_NE(::access(path("missing").c_str(), F_OK), 0);
    EXPECT_NE(::access(odd.c_str(), F_OK), 0);
    EXPECT_EQ(read_file(path("kept")), "keep me");
    ::close(socket);

    // With nowhere to say it, a failure still ends, with its status: no
    // standard error at all, or a pipe whose reader is gone.
    for (const bool broken : {false, true}) {
        SCOPED_TRACE(broken ? "standard error a broken pipe" : "no standard error");
        const run_options missing{
            .args = {path("missing")}, .input = input_of("T"), .close_stderr = !broken, .broken_stderr = broken};
        expect_ending(run_tool(missing, 5000), 1, "");
        expect_ending(run_tool({.close_stderr = !broken, .broken_stderr = broken}), 2, "");
    }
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

// Its exit status, or -1 when it is still stuck after a second and had to
// be killed.
int reap(pid_t pid)
{
    if (!eventually([&] { return has_exited(pid); }, 1000))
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
TEST_F(Refusal, LeavesAFifoToItsReadersAndWriters)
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
        expect_refused(r, fifo);
    }
}

// /proc/sys/kernel/hostname passes for a regular file of size 0; a record
// "appended" to it would become the host name. Run in a private UTS
// namespace, a wrong name would die with the namespace.
TEST_F(Refusal, RefusesKernelSettingsInAPrivateNamespace)
{
    if (const std::string why = why_no_namespaces(CLONE_NEWUTS); !why.empty())
        GTEST_SKIP() << why;
    const auto tag_the_host_name = []() -> std::string {
        constexpr std::string_view name = "id3stamp-test";
        if (::sethostname(name.data(), name.size()) != 0)
            return std::string("sethostname: ") + std::strerror(errno);
        const std::string target = "/proc/sys/kernel/hostname";
        const run_result r = run_tool({.args = {target}, .input = input_of("Tagged")}, 5000);
        std::array<char, 64> host{};
        (void)::gethostname(host.data(), host.size() - 1);
        if (std::string_view(host.data()) != name)
            return "the host name became " + std::string(host.data());
        return unexpected_ending(r, 1, "Can't open " + target + "\n");
    };
    EXPECT_EQ(in_namespaces(CLONE_NEWUTS, tag_the_host_name), "");
}

// Linux's version as major * 100 + minor: 607 for 6.7.
int kernel_version()
{
    utsname name{};
    int major = 0;
    int minor = 0;
    if (::uname(&name) != 0 || std::sscanf(name.release, "%d.%d", &major, &minor) != 2)
        return 0;
    return major * 100 + minor;
}

// binfmt_misc mounted where it is looked for: in a private user and mount
// namespace, it is the namespace's own.
constexpr const char* binfmt_misc = "/proc/sys/fs/binfmt_misc";
constexpr int binfmt_misc_namespaces = CLONE_NEWUSER | CLONE_NEWNS;

std::string mount_binfmt_misc()
{
    if (::mount("none", binfmt_misc, "binfmt_misc", 0, nullptr) != 0)
        return std::string("mount -t binfmt_misc: ") + std::strerror(errno);
    return "";
}

// Why binfmt_misc cannot be mounted in a private user and mount namespace
// here; empty when it can.
std::string why_no_private_binfmt_misc()
{
    if (std::string why = why_no_namespaces(binfmt_misc_namespaces); !why.empty())
        return why;
    const std::string refused = in_namespaces(binfmt_misc_namespaces, mount_binfmt_misc);
    if (refused.empty())
        return "";
    if (kernel_version() < 607)
        return "binfmt_misc is mounted in a user namespace from Linux 6.7 on, and this is an older kernel: " + refused;
    return "binfmt_misc cannot be mounted in a private namespace here: " + refused;
}

// binfmt_misc's register file takes what is written to it as a new
// interpreter for a kind of file. In a private user and mount namespace
// (Linux 6.7 and later) it is our own, and nothing reaches the machine.
TEST_F(Refusal, RefusesBinfmtMiscInAPrivateNamespace)
{
    if (const std::string why = why_no_private_binfmt_misc(); !why.empty())
        GTEST_SKIP() << why;
    const auto register_an_interpreter = []() -> std::string {
        if (std::string refused = mount_binfmt_misc(); !refused.empty())
            return refused;
        const std::string target = std::string(binfmt_misc) + "/register";
        const run_result r = run_tool({.args = {target}, .input = input_of(":x:E::mp9::/bin/sh:")}, 5000);
        std::set<std::string> entries;
        for (const auto& entry : std::filesystem::directory_iterator(binfmt_misc))
            entries.insert(entry.path().filename().string());
        if (entries != std::set<std::string>{"register", "status"})
            return "binfmt_misc holds an entry more than register and status";
        return unexpected_ending(r, 1, "Can't open " + target + "\n");
    };
    EXPECT_EQ(in_namespaces(binfmt_misc_namespaces, register_an_interpreter), "");
}

// What is refused is looked at through an O_PATH descriptor only, which
// runs no driver code and wakes no FIFO: strace shows no other open of it.
TEST_F(Refusal, NeverOpensWhatItRefuses)
{
    if (const std::string why = why_no_strace(); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_EQ(::mkdir(path("dir").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(path("fifo").c_str(), path("link").c_str()), 0);
    const int socket = bind_socket(path("socket"));
    ASSERT_GE(socket, 0);
    // Kernel settings that would refuse a record anyway, if one got through.
    for (const std::string& target : {path("dir"), path("fifo"), path("link"), path("socket"), std::string("/dev/null"),
                                      std::string("/proc/self/comm"), std::string("/sys/kernel/rcu_expedited")}) {
        SCOPED_TRACE(target);
        struct stat st = {};
        if (::stat(target.c_str(), &st) != 0)
            continue;  // a kernel built without it
        const std::string log = path("strace.log");
        expect_refused(
            run_tool(
                {.args = {target}, .input = input_of("T"), .prefix = under_strace({"-o", log, "-e", "trace=%file"})},
                5000),
            target);
        bool looked = false;
        for (const std::string& open : calls_matching(log_lines(log), "open")) {
            if (open.find('"' + target + '"') == std::string::npos)
                continue;
            looked = true;
            EXPECT_NE(open.find("O_PATH"), std::string::npos) << open;
        }
        EXPECT_TRUE(looked) << "no look at the path in the log";
    }
    ::close(socket);
}

// A regular file the user may not write is refused at once. As root, the
// run drops to nobody, running a copy of the tool in the scratch folder,
// which nobody can reach wherever the build tree is; a running program is
// such a file even for root, where the kernel says "text file busy".
TEST_F(Refusal, RefusesAFileTheUserCannotWrite)
{
    write_file(path("f"), "audio");
    run_options as_user;
    if (::geteuid() == 0) {
        if (const std::string why = as_nobody(path(""), as_user); !why.empty())
            GTEST_SKIP() << why;
    } else {
        ASSERT_EQ(::chmod(path("f").c_str(), 0444), 0);
    }
    as_user.args = {path("f")};
    as_user.input = input_of("T");
    expect_refused(run_tool(as_user, 5000), path("f"));
    EXPECT_EQ(read_file(path("f")), "audio");

#ifdef ID3STAMP_EMULATED
    GTEST_SKIP() << "the tool runs under an emulator, which reads it rather than executes it, so the kernel never "
                    "holds it busy";
#endif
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
    const bool busy = eventually(
        [&] {
            const int fd = ::open(path("prog").c_str(), O_WRONLY);
            if (fd >= 0)
                ::close(fd);
            return fd < 0 && errno == ETXTBSY;
        },
        2000);
    const run_result busy_run = run_tool({.args = {path("prog")}, .input = input_of("T")}, 5000);
    ::close(input[1]);
    ::waitpid(running, nullptr, 0);
    if (!busy)
        GTEST_SKIP() << "a running copy of the tool could be opened for writing (no ETXTBSY within 2 s): a kernel "
                        "that allows it, or an emulator (qemu-user) that reads the program instead of the kernel";
    expect_refused(busy_run, path("prog"));
    EXPECT_EQ(read_file(path("prog")), program);
}

}  // namespace
