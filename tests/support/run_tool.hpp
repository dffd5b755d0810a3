// Runs a built program (id3stamp unless another is named: id3show, id3load,
// a copy) as a child process with a chosen standard input, file-size limit
// and timeout, and collects what it wrote (64 KiB at most of each stream:
// more fails the test) and how it ended: the tests' one runner. Also the
// tests' one wait for a condition, with its time bound (eventually).
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

struct run_options {
    std::vector<std::string> args{};  // after the program name
    std::string input{};              // standard input, through a pipe
    int stdin_fd = -1;                // or this descriptor, shared with the child
    int stdout_fd = -1;               // standard output, if not collected
    int stderr_fd = -1;               // standard error, if not collected
    bool hold_input_open = false;     // keep the pipe open after the input
    rlim_t file_size_limit = RLIM_INFINITY;
    bool close_stdin = false;
    bool close_stdout = false;
    bool close_stderr = false;
    bool broken_stderr = false;         // standard error a pipe whose reader is gone
    std::vector<std::string> prefix{};  // a command that runs the tool: strace, setpriv
    std::string program{};              // run instead of ID3STAMP_BIN: ID3SHOW_BIN, a copy
    std::string folder{};               // the folder it runs in, if not the test's
};

struct run_result {
    int status = -1;  // exit status; -1 when killed or timed out
    int signal = 0;   // the signal that ended it, if one did
    bool timed_out = false;
    double cpu_seconds = 0;  // user and system time the child spent
    std::string out;
    std::string err;
};

struct child_run {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
    int input_fd = -1;  // the write end of the input pipe, when held open
};

// Polls until the condition holds; false if it still does not after the
// timeout. Every wait of the tests for something another process does is
// this loop, so each has its time bound.
template <class Condition>
[[nodiscard]] bool eventually(Condition holds, int timeout_ms = 5000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Whether the child has exited; it is left to be waited for.
[[nodiscard]] bool has_exited(pid_t pid);

[[nodiscard]] child_run start_tool(const run_options& options);

// Whether the child is still running after waiting this long.
[[nodiscard]] bool still_running(const child_run& child, int wait_ms);

run_result finish_tool(child_run& child, int timeout_ms = 10000);

run_result run_tool(const run_options& options, int timeout_ms = 10000);
