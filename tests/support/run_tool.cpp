#include "support/run_tool.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace {

// The most a child may write to each of its standard output and error.
constexpr off_t output_limit = off_t{64} * 1024;

// A file for the child's output that cannot grow past the limit: a tool
// that prints without end fails its test instead of filling the machine.
// The file is made one byte longer than the limit and sealed, so a write
// past the limit fails; the child's offset, shared with ours, says how much
// it wrote.
int bounded_output(const char* name)
{
    const int fd = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd >= 0 && (::ftruncate(fd, output_limit + 1) != 0 || ::fcntl(fd, F_ADD_SEALS, F_SEAL_GROW) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string read_output(int fd, const char* name)
{
    if (fd < 0)
        return "";
    const off_t written = ::lseek(fd, 0, SEEK_CUR);
    EXPECT_LE(written, output_limit) << "the tool wrote more than 64 KiB to its standard " << name;
    std::string s(static_cast<std::size_t>(std::clamp<off_t>(written, 0, output_limit)), '\0');
    s.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::pread(fd, s.data(), s.size(), 0))));
    ::close(fd);
    return s;
}

// Writes as much of bytes as the pipe takes: all of it on a blocking pipe
// whose reader keeps reading, less when a non-blocking pipe is full
// (EAGAIN) or the reader has gone (EPIPE, the child exited without reading).
std::size_t write_input(int fd, std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace

child_run start_tool(const run_options& options)
{
    child_run child;
    // Only the streams that are collected.
    child.out_fd = options.stdout_fd >= 0 ? -1 : bounded_output("out");
    child.err_fd = options.stderr_fd >= 0 ? -1 : bounded_output("err");
    if ((options.stdout_fd < 0 && child.out_fd < 0) || (options.stderr_fd < 0 && child.err_fd < 0))
        return child;
    int in[2] = {-1, -1};
    std::size_t written = 0;
    if (options.stdin_fd < 0) {
        // The input goes into the pipe before the child exists, so a child
        // that exits without reading (the usage error) can neither lose it
        // nor raise SIGPIPE here. Only input beyond the pipe's buffer is
        // written after the fork, where EPIPE just means the child stopped
        // reading.
        if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR || ::pipe2(in, O_CLOEXEC) != 0)
            return child;
        if (::fcntl(in[1], F_SETFL, O_NONBLOCK) == 0)
            written = write_input(in[1], options.input);
        if (::fcntl(in[1], F_SETFL, 0) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return child;
        }
    }

    std::vector<std::string> args = options.prefix;
    args.push_back(options.program.empty() ? std::string(ID3STAMP_BIN) : options.program);
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // vfork, not fork: the child borrows this process's memory until its
    // exec instead of copying its page tables, which the round trip's
    // 20,000 runs would spend four times as long on. Until the exec it makes
    // only system calls, on its own variables.
    child.pid = ::vfork();
    if (child.pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);  // an ignored signal would stay ignored across exec
        ::dup2(options.stdin_fd >= 0 ? options.stdin_fd : in[0], 0);
        ::dup2(options.stdout_fd >= 0 ? options.stdout_fd : child.out_fd, 1);
        ::dup2(options.stderr_fd >= 0 ? options.stderr_fd : child.err_fd, 2);
        if (options.close_stdin)
            ::close(0);
        if (options.close_stdout)
            ::close(1);
        if (options.close_stderr)
            ::close(2);
        int broken[2];
        if (options.broken_stderr && ::pipe(broken) == 0) {
            ::close(broken[0]);
            ::dup2(broken[1], 2);
        }
        // Only the standard streams, as a shell gives them: a descriptor
        // the test runner left open would be the run's 3, and move the
        // numbers of the run's own.
        if (::close_range(3, ~0U, 0) != 0) {
            for (int fd = 3; fd < 1024; ++fd)
                ::close(fd);
        }
        const rlimit limit{options.file_size_limit, options.file_size_limit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        if (!options.folder.empty() && ::chdir(options.folder.c_str()) != 0)
            ::_exit(127);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (in[0] >= 0) {
        ::close(in[0]);
        if (child.pid > 0)
            (void)write_input(in[1], std::string_view(options.input).substr(written));
        if (options.hold_input_open)
            child.input_fd = in[1];
        else
            ::close(in[1]);
    }
    return child;
}

bool has_exited(pid_t pid)
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

bool still_running(const child_run& child, int wait_ms)
{
    // The child's pidfd is readable once it has exited: the wait ends as
    // the child does, which the thousands of runs of a round trip need.
    // Where there is none (Linux before 5.3, an emulator), polled.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0));
    if (pidfd < 0)
        return !eventually([&] { return has_exited(child.pid); }, wait_ms);
    pollfd exited{.fd = pidfd, .events = POLLIN, .revents = 0};
    int ready = 0;
    while ((ready = ::poll(&exited, 1, wait_ms)) < 0 && errno == EINTR) {
    }
    ::close(pidfd);
    return ready <= 0;
}

run_result finish_tool(child_run& child, int timeout_ms)
{
    run_result result;
    if (child.pid < 0)
        return result;
    if (still_running(child, timeout_ms)) {
        result.timed_out = true;
        ::kill(child.pid, SIGKILL);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(child.pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    if (child.input_fd >= 0)
        ::close(child.input_fd);
    result.out = read_output(child.out_fd, "output");
    result.err = read_output(child.err_fd, "error");
    return result;
}

run_result run_tool(const run_options& options, int timeout_ms)
{
    child_run child = start_tool(options);
    return finish_tool(child, timeout_ms);
}
