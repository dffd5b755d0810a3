// strace, through which the command tests make the failures a local disk
// never gives (-e inject=...), see what a run did, and hold a run still at a
// chosen call while they change the files around it. Its log is read here
// only: a line a call, led by the process number (-f), which these helpers
// leave out.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Why strace cannot trace the tool here; empty when it can. It may be
// missing, a container can refuse ptrace, and under an emulator it would
// see the emulator's calls.
[[nodiscard]] std::string why_no_strace();

// Empty when the test can make files and links that belong to other users
// and trace the tool: it runs as root, with strace; else why not.
[[nodiscard]] std::string why_not_root_with_strace();

// A command that runs the tool under strace with these options (-o LOG
// among them), following its children.
[[nodiscard]] std::vector<std::string> under_strace(std::initializer_list<std::string> options);

// strace's options that stop the tool (SIGSTOP) once the when-th call
// matching `calls` (as -e inject takes them: a name, a list, /regex or
// %class) has returned: the signal is sent as the call starts and taken on
// its way back, before the tool's next step. With -P, only the calls on that
// path count.
[[nodiscard]] std::vector<std::string> stop_after(const std::string& calls, int when = 1);

// Waits, within a bound, until the log shows the tool stopped by
// stop_after; returns its process id, or -1 if it never stopped. The tool
// stays stopped until resume(): no timing is involved.
[[nodiscard]] pid_t wait_for_stop(const std::string& log);

// Lets a stopped tool go on (SIGCONT).
[[nodiscard]] bool resume(pid_t pid);

// Whether the log shows `word` anywhere.
[[nodiscard]] bool log_shows(const std::string& log, std::string_view word);

// The log's lines, without their process numbers.
[[nodiscard]] std::vector<std::string> log_lines(const std::string& log);

// A call of the log as the tests compare it, the same on every
// architecture and C library: named as x86-64's musl names it (fstat for
// newfstatat, fstat64 and statx of a descriptor; fstatfs for fstatfs64;
// fcntl for fcntl64 and its F_SETLKW64; lseek for _llseek; ftruncate for
// ftruncate64; open for openat from AT_FDCWD; poll for ppoll; isatty for
// the ioctl the C library's isatty makes), with the arguments that say
// what it does (descriptors, paths, flags but O_LARGEFILE, sizes, offsets,
// a signal's handler) and not the bytes it moved or the buffers it filled,
// and its result ("= 3", "= -1 ELOOP"): "pread64(4, 128, 872) = 128". Empty
// for a line that is no call (a signal, an exit).
[[nodiscard]] std::string normalised_call(const std::string& line);

// The calls of the log's lines, normalised, in order.
[[nodiscard]] std::vector<std::string> normalised_calls(const std::vector<std::string>& lines);

// The lines whose call matches `call`, a regex matched at the start of the
// line ("open", "fstat\\(3,").
[[nodiscard]] std::vector<std::string> calls_matching(const std::vector<std::string>& lines, const std::string& call);

// The line of the first call that strace made fail (-e inject=...:error=...)
// among those matching `call` (as calls_matching; "": any), and in `before`
// the lines that came before it; empty if none was.
[[nodiscard]] std::string injected_call(const std::vector<std::string>& lines, std::string& before,
                                        const std::string& call = "");

// The calls of the tool's own run (from its first read of standard input,
// where main begins its work, on: not the loader's or a sanitizer's before
// it) that used a descriptor of these (a regex: 1, 2 or [12]) and did not
// fail for want of one, but to close it or to move what was opened there
// above it: one line each.
[[nodiscard]] std::string calls_on(const std::vector<std::string>& lines, const std::string& descriptors);
