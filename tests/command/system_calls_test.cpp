// What a run asks of the kernel, call by call and in order: its cost, and
// its promise of a handful of system calls. A change detector, on purpose:
// a call added, dropped or made twice fails here, as does one with other
// descriptors, sizes, offsets or flags, and each such change is looked at
// and the expected calls written again. It is kept because the count and
// order of the calls are what a run's speed depends on, and every
// descriptor, flag and offset is what its safety depends on (the look
// without links, the open through /proc, the lock, the write at the end),
// which no test of what a run leaves behind would see. Each row runs a program under strace in the scratch folder, on
// names relative to it, and compares its calls as support/strace.hpp
// normalises them across architectures, from the program's first call (the
// C library's start-up before it is not the program's) through its exit.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "field_reader.hpp"
#include "output.hpp"
#include "record_lines.hpp"
#include "support/command.hpp"
#include "support/namespaces.hpp"
#include "support/strace.hpp"

namespace {

class SystemCalls : public SharedInput {};

// The look at a name without links, and the open through it, as 4.
std::string look_and_open(const std::string& name, const std::string& access)
{
    return "openat2(AT_FDCWD, \"" + name + "\", {flags=O_RDONLY|O_PATH, resolve=RESOLVE_NO_SYMLINKS}) = 3\n" +
           "fstat(3) = 0\nfstatfs(3) = 0\nopen(\"/proc/self/fd/3\", " + access +
           "|O_NOCTTY) = 4\nfstat(4) = 0\nclose(3) = 0\n";
}

// The lock on the open file fd, and its size read under it.
std::string lock_and_size(const std::string& fd, const std::string& type)
{
    return "fcntl(" + fd + ", F_SETLKW, {l_type=" + type + ", l_whence=SEEK_SET, l_start=0, l_len=0}) = 0\nfstat(" +
           fd + ") = 0\n";
}

// The record written under the lock on fd, at offset at of a file of
// 1,000 bytes (after the probe of the 128 an overwrite would replace), and
// the run's end.
std::string written(const std::string& fd, const std::string& at)
{
    return lock_and_size(fd, "F_WRLCK") + "pread64(" + fd + ", 128, 872) = 128\npwrite64(" + fd + ", 128, " + at +
           ") = 128\nclose(" + fd + ") = 0\nexit_group(0)\n";
}

// The calls from the first that is `first` on, a line each; all of them,
// said so, if none is.
std::string calls_from(const std::vector<std::string>& calls, const std::string& first)
{
    std::string from;
    std::string all;
    for (const std::string& call : calls) {
        if (!from.empty() || call == first)
            from += call + "\n";
        all += call + "\n";
    }
    return from.empty() ? "no " + first + " among these:\n" + all : from;
}

TEST_F(SystemCalls, OfEachKindOfRun)
{
    if (const std::string why = why_no_strace(); !why.empty())
        GTEST_SKIP() << why;
    const std::string record = input_of("Song");
    const std::string long_record = input_of(std::string(5000, 'L'));
    const std::string size = std::to_string(record.size());
    // Every run of id3stamp begins so, and asks whether its input is a
    // terminal, where a refused file would be told before the input is read.
    const std::string start = "rt_sigaction(SIGXFSZ, SIG_IGN) = 0\nisatty(0) = -1 ENOTTY\n";
    const std::string cant_open = "Can't open missing.mp3\n";
    // id3show prints the lines of a record and those of two files without one.
    const std::string shown = std::to_string(record.size() + 2 * no_record_lines.size());
    // id3show asks first whether its output is a terminal.
    const std::string show_starts = "isatty(1) = -1 ENOTTY\n";
    // id3show's walk of a missing path, and its message.
    const std::string show_missing =
        "openat2(AT_FDCWD, \"missing.mp3\", {flags=O_RDONLY|O_PATH, resolve=RESOLVE_NO_SYMLINKS}) = -1 ENOENT\n"
        "open(\".\", O_RDONLY|O_PATH|O_DIRECTORY) = 3\n"
        "openat(3, \"missing.mp3\", O_RDONLY|O_NOFOLLOW|O_PATH) = -1 ENOENT\n"
        "close(3) = 0\n"
        "rt_sigaction(SIGPIPE, SIG_IGN) = 0\n";
    // A message, in one call, with SIGPIPE ignored for that call alone.
    const std::string message = "writev(2, 4) = " + std::to_string(cant_open.size()) +
                                "\nrt_sigaction(SIGPIPE, SIG_DFL) = 0\n";
    struct row {
        const char* name;
        bool show = false;                  // id3show, else id3stamp
        std::vector<std::string> args;      // names in the scratch folder
        std::string input{};                // id3stamp's standard input, a file
        std::vector<std::string> inject{};  // strace's -e inject= of each call
        bool stdout_closed = false;
        bool through_link = false;  // reads the user namespace's map
        std::string calls;          // from the program's first
        int status = 0;
        std::string err{};
    };
    // clang-format off
    const row rows[] = {
        {.name = "id3stamp, a file without a record", .args = {"song.mp3"}, .input = record,
         .calls = start + "read(0, 4096) = " + size + "\n" +
         look_and_open("song.mp3", "O_RDWR") +
         written("4", "1000")},
        {.name = "id3stamp, a file that ends in a record", .args = {"tagged.mp3"}, .input = record,
         .calls = start + "read(0, 4096) = " + size + "\n" +
         look_and_open("tagged.mp3", "O_RDWR") +
         written("4", "872")},
        // Walked from the current folder: the link, whose text is read
        // from it, and the file it leads to, opened through that look once
        // the user namespace is known to map every owner.
        {.name = "id3stamp, through a link", .args = {"link.mp3"}, .input = record, .through_link = true,
         .calls = start + "read(0, 4096) = " + size + "\n" +
         "openat2(AT_FDCWD, \"link.mp3\", {flags=O_RDONLY|O_PATH, resolve=RESOLVE_NO_SYMLINKS}) = -1 ELOOP\n"
         "open(\".\", O_RDONLY|O_PATH|O_DIRECTORY) = 3\n"
         "openat(3, \"link.mp3\", O_RDONLY|O_NOFOLLOW|O_PATH) = 4\n"
         "fstat(4) = 0\n"
         "fstatfs(4) = 0\n"
         "fstat(3) = 0\n"
         "readlinkat(4, \"\", " + std::to_string(PATH_MAX) + ") = 8\n"
         "openat(3, \".\", O_RDONLY|O_PATH|O_DIRECTORY) = 5\n"
         "openat(5, \"song.mp3\", O_RDONLY|O_NOFOLLOW|O_PATH) = 6\n"
         "fstat(6) = 0\n"
         "close(5) = 0\n"
         "close(4) = 0\n"
         "close(3) = 0\n"
         "open(\"/proc/self/uid_map\", O_RDONLY|O_NOCTTY) = 3\n"
         "read(3, 64) = 33\n"
         "close(3) = 0\n"
         "fstatfs(6) = 0\n"
         "open(\"/proc/self/fd/6\", O_RDWR|O_NOCTTY) = 3\n"
         "fstat(3) = 0\n"
         "close(6) = 0\n" +
         written("3", "1000")},
        // Each descriptor that lands on a closed standard stream is moved
        // to the lowest free one above the streams.
        {.name = "id3stamp, standard output closed", .args = {"song.mp3"}, .input = record, .stdout_closed = true,
         .calls = start + "read(0, 4096) = " + size + "\n"
         "openat2(AT_FDCWD, \"song.mp3\", {flags=O_RDONLY|O_PATH, resolve=RESOLVE_NO_SYMLINKS}) = 1\n"
         "fcntl(1, F_DUPFD, 3) = 3\n"
         "close(1) = 0\n"
         "fstat(3) = 0\n"
         "fstatfs(3) = 0\n"
         "open(\"/proc/self/fd/3\", O_RDWR|O_NOCTTY) = 1\n"
         "fcntl(1, F_DUPFD, 3) = 4\n"
         "close(1) = 0\n"
         "fstat(4) = 0\n"
         "close(3) = 0\n" +
         written("4", "1000")},
        // The record is taken from an input that is no terminal, and the
        // file then looked for.
        {.name = "id3stamp, a missing file", .args = {"missing.mp3"}, .input = record + record,
         .calls = start + "read(0, 4096) = " + std::to_string(2 * record.size()) + "\n"
         "lseek(0, -" + size + ", SEEK_CUR) = " + size + "\n"
         "openat2(AT_FDCWD, \"missing.mp3\", {flags=O_RDONLY|O_PATH, resolve=RESOLVE_NO_SYMLINKS}) = -1 ENOENT\n"
         "open(\".\", O_RDONLY|O_PATH|O_DIRECTORY) = 3\n"
         "openat(3, \"missing.mp3\", O_RDONLY|O_NOFOLLOW|O_PATH) = -1 ENOENT\n"
         "close(3) = 0\n"
         "rt_sigaction(SIGPIPE, SIG_IGN) = 0\n"
         "isatty(2) = -1 ENOTTY\n" +
         message +
         "exit_group(1)\n",
         .status = 1, .err = cant_open},
        // A run in a batch reads a block, and hands back what lies beyond
        // its record.
        {.name = "id3stamp, the first of three records", .args = {"song.mp3"}, .input = record + record + record,
         .calls = start + "read(0, 4096) = " + std::to_string(3 * record.size()) + "\n"
         "lseek(0, -" + std::to_string(2 * record.size()) + ", SEEK_CUR) = " + size + "\n" +
         look_and_open("song.mp3", "O_RDWR") +
         written("4", "1000")},
        // A record longer than the first block: the rest of the title line
        // is read a buffer at a time.
        {.name = "id3stamp, a first record longer than a block", .args = {"song.mp3"}, .input = long_record + record,
         .calls = start + "read(0, 4096) = 4096\n"
         "read(0, " + std::to_string(input_buffer_size) + ") = " +
         std::to_string(long_record.size() + record.size() - 4096) + "\n"
         "lseek(0, -" + size + ", SEEK_CUR) = " + std::to_string(long_record.size()) + "\n" +
         look_and_open("song.mp3", "O_RDWR") +
         written("4", "1000")},
        // An input with nothing to read yet (a non-blocking pipe, as strace
        // makes it) is waited for, without a time limit, and read again.
        {.name = "id3stamp, an input with nothing yet", .args = {"song.mp3"}, .input = record,
         .inject = {"read:error=EAGAIN:when=1"},
         .calls = start + "read(0, 4096) = -1 EAGAIN\n"
         "poll([{fd=0, events=POLLIN}], 1, -1) = 1\n"
         "read(0, 4096) = " + size + "\n" +
         look_and_open("song.mp3", "O_RDWR") +
         written("4", "1000")},
        // Asked once whether the output is a terminal; each file looked at,
        // opened, locked and probed, and the lines of all of them written
        // at the end in one call; a file shorter than a record is not read.
        {.name = "id3show, three files", .show = true, .args = {"tagged.mp3", "song.mp3", "short.mp3"},
         .calls = show_starts + look_and_open("tagged.mp3", "O_RDONLY") +
         lock_and_size("4", "F_RDLCK") +
         "pread64(4, 128, 872) = 128\n"
         "close(4) = 0\n" +
         look_and_open("song.mp3", "O_RDONLY") +
         lock_and_size("4", "F_RDLCK") +
         "pread64(4, 128, 872) = 128\n"
         "close(4) = 0\n" +
         look_and_open("short.mp3", "O_RDONLY") +
         lock_and_size("4", "F_RDLCK") +
         "close(4) = 0\n"
         "write(1, " + shown + ") = " + shown + "\n"
         "exit_group(0)\n"},
        // No room in the output yet (a full non-blocking pipe, as strace
        // makes it): waited for, without a time limit, and written again.
        {.name = "id3show, an output with no room yet", .show = true, .args = {"tagged.mp3"},
         .inject = {"write:error=EAGAIN:when=1"},
         .calls = show_starts + look_and_open("tagged.mp3", "O_RDONLY") +
         lock_and_size("4", "F_RDLCK") +
         "pread64(4, 128, 872) = 128\n"
         "close(4) = 0\n"
         "write(1, " + size + ") = -1 EAGAIN\n"
         "poll([{fd=1, events=POLLOUT}], 1, -1) = 1\n"
         "write(1, " + size + ") = " + size + "\n"
         "exit_group(0)\n"},
        // A path that cannot be looked at in one call is walked, to tell
        // why; each message goes out in one call, with SIGPIPE ignored for
        // that call alone, and the first asks whether standard error is a
        // terminal, once a run.
        {.name = "id3show, a missing file twice", .show = true, .args = {"missing.mp3", "missing.mp3"},
         .calls = show_starts +
         show_missing + "isatty(2) = -1 ENOTTY\n" + message +
         show_missing + message +
         "write(1, " + std::to_string(2 * no_record_lines.size()) + ") = " +
         std::to_string(2 * no_record_lines.size()) + "\n"
         "exit_group(1)\n",
         .status = 1, .err = cant_open + cant_open},
    };
    // clang-format on
    char here[PATH_MAX];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(::chdir(path("").c_str()), 0);
    ASSERT_EQ(::symlink("song.mp3", "link.mp3"), 0);
    const std::string log = path("strace.log");
    // Built with the sanitizers, the programs are linked dynamically: the
    // loader's reads of the libraries come first, and take an injection
    // meant for the program's first read.
#ifdef ID3STAMP_ADDRESS_SANITIZER
    constexpr bool loader_reads = true;
#else
    constexpr bool loader_reads = false;
#endif
    std::string not_tried;
    for (const row& r : rows) {
        if (loader_reads && std::any_of(r.inject.begin(), r.inject.end(),
                                        [](const std::string& i) { return i.starts_with("read:"); })) {
            not_tried.append("\n  ").append(r.name).append(
                ": a program linked dynamically (the sanitizers' build) reads its libraries first");
            continue;
        }
        if (r.through_link && !maps_every_user_id()) {
            not_tried.append("\n  ").append(r.name).append(
                ": in a user namespace that does not map every id, the run reads the kernel's overflowuid too");
            continue;
        }
        SCOPED_TRACE(r.name);
        write_file(path("song.mp3"), std::string(1000, 'a'));
        write_file(path("tagged.mp3"), std::string(872, 'a') + record_for("Song"));
        write_file(path("short.mp3"), std::string(100, 'a'));
        const int input = open_input(r.input);
        ASSERT_GE(input, 0);
        run_options options{
            .args = r.args, .stdin_fd = input, .close_stdout = r.stdout_closed, .prefix = under_strace({"-o", log})};
        for (const std::string& inject : r.inject)
            options.prefix.insert(options.prefix.end(), {"-e", "inject=" + inject});
        if (r.show)
            options.program = ID3SHOW_BIN;
        const run_result result = run_tool(options);
        ::close(input);
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(result.err, r.err);
        const std::string first = r.calls.substr(0, r.calls.find('\n'));
        EXPECT_EQ(calls_from(normalised_calls(log_lines(log)), first), r.calls);
    }
    EXPECT_EQ(::chdir(here), 0);
    if (!not_tried.empty())
        GTEST_SKIP() << "these rows were not tried:" << not_tried;
}

// id3show holds the lines of many files in its buffer (output_buffer_size),
// and writes them out when the next record's might not fit
// (max_lines_size): files whose lines take 9 bytes go out as many to a call
// as fit so, then the rest.
// When that first write fails, the run says so and writes nothing more.
TEST_F(SystemCalls, Id3showWritesItsBufferWhenFull)
{
    if (const std::string why = why_no_strace(); !why.empty())
        GTEST_SKIP() << why;
    write_file(path("f"), record_of({"AB", "", "", "", "", 1}));
    constexpr std::size_t lines = 9;  // "AB\n\n\n\n\n1\n"
    const std::size_t files_held = (output_buffer_size - max_lines_size) / lines + 1;
    const std::vector<std::string> files(files_held + 10, path("f"));
    const std::string held = std::to_string(files_held * lines);
    const std::string cant_write = "Can't write output\n";
    const std::string log = path("strace.log");
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the write fails" : "written");
        const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(out, 0);
        std::vector<std::string> strace = under_strace({"-o", log, "--seccomp-bpf", "-e", "trace=write,writev"});
        if (fails)
            strace.insert(strace.end(), {"-e", "inject=write:error=ENOSPC"});
        const run_result r = run_tool({.args = files, .stdout_fd = out, .prefix = strace, .program = ID3SHOW_BIN});
        ::close(out);
        expect_ending(r, fails ? 1 : 0, fails ? cant_write : "");
        const std::string first = "write(1, " + held + ") = " + (fails ? "-1 ENOSPC" : held);
        EXPECT_EQ(calls_from(normalised_calls(log_lines(log)), first),
                  first + (fails ? "\nwritev(2, 4) = " + std::to_string(cant_write.size()) : "\nwrite(1, 90) = 90") +
                      "\n");
    }
}

}  // namespace
