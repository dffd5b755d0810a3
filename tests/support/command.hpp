// What the command tests share: their fixtures, the checks of how a run
// ended, shell commands, and runs as another user. The tests themselves are
// in tests/command/, one file a theme; strace is in strace.hpp, private
// namespaces in namespaces.hpp.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/run_tool.hpp"
#include "support/test_files.hpp"

// The tests are built as the programs are: with AddressSanitizer or not.
#ifdef __SANITIZE_ADDRESS__
#define ID3STAMP_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ID3STAMP_ADDRESS_SANITIZER
#endif
#endif

// How many random records a test of many runs takes: a tool built with the
// sanitizers takes 15 times as long to start, and one run under an
// emulator 30 times, so there a tenth; the build that ships, natively,
// all.
#if defined(ID3STAMP_ADDRESS_SANITIZER) || defined(ID3STAMP_EMULATED)
inline constexpr int random_records = 1000;
#else
inline constexpr int random_records = 10000;
#endif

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

// id3show's runs, in a scratch folder of their own.
class Show : public Command {
protected:
    [[nodiscard]] static run_result show(run_options options, int timeout_ms = 10000)
    {
        options.program = ID3SHOW_BIN;
        return run_tool(options, timeout_ms);
    }
};

// The runs of the library's programs in its folder, "lib", whose files
// hold `audio` before their records.
class InLibrary : public Command {
protected:
    static constexpr std::string_view audio = "audio";

    void SetUp() override
    {
        Command::SetUp();
        std::filesystem::create_directory(path("lib"));
    }
    [[nodiscard]] std::string in_lib(std::string_view name) const { return path("lib/" + std::string(name)); }
    [[nodiscard]] run_result run(const char* program, const std::vector<std::string>& args,
                                 const std::string& input = "", std::vector<std::string> prefix = {}) const
    {
        return run_tool(
            {.args = args, .input = input, .prefix = std::move(prefix), .program = program, .folder = path("lib")},
            60000);
    }
};

// A run that ended by itself, with this status and this on standard error,
// and printed nothing.
void expect_ending(const run_result& r, int status, const std::string& err);

// A run that ended by itself with status 0, and said nothing.
void expect_success(const run_result& r);

// A run that ended by itself with this status, message and output.
void expect_shown(const run_result& r, int status, const std::string& err, const std::string& out);

// A run that refused the path: "Can't open PATH", status 1.
void expect_refused(const run_result& r, const std::string& path);

// Whether the process waits for a lock on a file.
[[nodiscard]] bool waits_for_lock(pid_t pid);

// The file at path open for reading and writing, holding a lock of this
// type (F_RDLCK, F_WRLCK) over all of it: the lock of an open file
// description, which no other close of the file in this process lets go.
// -1 if it cannot be had.
[[nodiscard]] int open_locked(const std::string& path, short type);

// Empty when the run ended as expect_ending expects; else how it ended,
// for a child that reports what went wrong (support/namespaces.hpp).
[[nodiscard]] std::string unexpected_ending(const run_result& r, int status, const std::string& err);

// A socket bound at the path; -1 if none can be.
[[nodiscard]] int bind_socket(const std::string& where);

// Empty when the shell command succeeds; else why not, in its own words
// (what it wrote to standard error) or by its status.
[[nodiscard]] std::string failure_of(const std::string& command);

// A copy of the tool in FOLDER, which another user can run wherever the
// build tree is: for an emulated build, the emulator's script and the
// binary it starts. Returns what to run; empty (and a failed test) if the
// copy could not be made.
[[nodiscard]] std::string copy_of_tool(const std::string& folder);

// Sets options to run a copy of the tool in FOLDER (opened to all) as
// nobody, through setpriv. Empty when nobody could run it; else why not.
[[nodiscard]] std::string as_nobody(const std::string& folder, run_options& options);
