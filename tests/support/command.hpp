// What the command tests share: their fixtures, strace, the checks of how a
// run ended, and runs in private namespaces or as another user. The tests
// themselves are in command_*_test.cpp, one file a theme, and in
// safe_open_test.cpp and large_file_test.cpp.
#pragma once

#include <fcntl.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "support/run_tool.hpp"
#include "support/test_files.hpp"

// A scratch folder for each test.
class Command : public scratch_dir {};

// Runs that share one standard input, a file of records.
class SharedInput : public Command {
protected:
    [[nodiscard]] int open_input(const std::string& bytes)
    {
        write_file(path("tags.txt"), bytes);
        return ::open(path("tags.txt").c_str(), O_RDONLY);
    }
};

// A run that ended by itself, with this status and this on standard error,
// and printed nothing.
void expect_ending(const run_result& r, int status, const std::string& err);

// A run that ended by itself with status 0, and said nothing.
void expect_success(const run_result& r);

// A run that refused the path: "Can't open PATH", status 1.
void expect_refused(const run_result& r, const std::string& path);

// Why strace cannot trace the tool here; empty when it can. It may be
// missing, a container can refuse ptrace, and under an emulator it would
// see the emulator's calls.
[[nodiscard]] std::string why_no_strace();

// A command that runs the tool under strace with these options.
[[nodiscard]] std::vector<std::string> under_strace(std::initializer_list<std::string> options);

// A socket bound at the path; -1 if none can be.
[[nodiscard]] int bind_socket(const std::string& where);

// Empty when the shell command succeeds; else why not, in its own words
// (what it wrote to standard error) or by its status.
[[nodiscard]] std::string failure_of(const std::string& command);

// A run of the tool in private namespaces, made by unshare: a shell there
// runs the setup, then the tool on the target, then the listing.
struct namespace_command {
    std::string unshare;  // unshare's options
    std::string setup;    // a shell command that must succeed first
    std::string target;   // the tool's argument
    std::string input;    // the tool's standard input
    std::string listing;  // a shell command that shows what the run left
};

// Runs the tool there, expects it to refuse the target ("Can't open
// TARGET", status 1), and returns what the listing printed after it. Makes
// the files it uses in FOLDER; fails the test when the shell around the
// tool fails.
[[nodiscard]] std::string expect_refused_in_private_namespaces(const std::string& folder,
                                                               const namespace_command& command);

// A copy of the tool in FOLDER, which another user can run wherever the
// build tree is: for an emulated build, the emulator's script and the
// binary it starts. Returns what to run; empty (and a failed test) if the
// copy could not be made.
[[nodiscard]] std::string copy_of_tool(const std::string& folder);

// Sets options to run a copy of the tool in FOLDER (opened to all) as
// nobody, through setpriv. Empty when nobody could run it; else why not.
[[nodiscard]] std::string as_nobody(const std::string& folder, run_options& options);
