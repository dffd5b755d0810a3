// id3show, the built program: records shown as the lines id3stamp reads,
// one record per file, in step with the list, whatever fails; the lock;
// its output; the safe open, for reading. What is shown, written back
// through id3stamp, is in round_trip_test.cpp.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "listing.hpp"
#include "record_lines.hpp"
#include "support/command.hpp"
#include "support/strace.hpp"

namespace {

using Id3show = Show;

const std::string no_record(no_record_lines);

// That strace's log shows the path looked at, and never opened but to be
// looked at (O_PATH).
void expect_only_looked_at(const std::string& target, const std::vector<std::string>& log)
{
    int looks = 0;
    for (const std::string& line : calls_matching(log, "open")) {
        if (line.find('"' + target + '"') == std::string::npos)
            continue;
        ++looks;
        EXPECT_NE(line.find("O_PATH"), std::string::npos) << line;
    }
    EXPECT_GT(looks, 0) << "no look at " << target << " in the log";
}

// No file, or an option it does not know: "--" ends its options, so a
// file whose name begins with a dash can be named.
TEST_F(Id3show, Usage)
{
    const std::string usage = "usage: id3show [-l] file...\n";
    expect_ending(show({}), 2, usage);
    expect_ending(show({.args = {"-l"}}), 2, usage);
    expect_ending(show({.args = {"-x", path("f")}}), 2, usage);
    expect_ending(show({.args = {"--"}}), 2, usage);
    write_file(path("-l"), "audio");
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(path(""));
    expect_shown(show({.args = {"--", "-l"}}), 0, "", std::string(no_record_lines));
    expect_shown(show({.args = {"-l", "--", "-l"}}), 0, "", std::string(listing_header) + "-l\t\t\t\t\t\t\t-\n");
    std::filesystem::current_path(here);
}

// Six lines for every file named, in order, whatever becomes of each: a
// record, a file that cannot be opened (missing, a FIFO, which is never
// opened), one without a record; a field that cannot go on a line is cut
// and told.
TEST_F(Id3show, SixLinesForEveryFileInOrder)
{
    write_file(path("good.mp3"), "audio" + record_for("Good"));
    write_file(path("untagged.mp3"), std::string(1000, '\0'));
    write_file(path("good2.mp3"), record_for("Good2", 255));
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    const std::vector<std::string> files{path("good.mp3"), path("missing.mp3"), path("fifo"), path("untagged.mp3"),
                                         path("good2.mp3")};
    const std::string log = path("strace.log");
    const bool traced = why_no_strace().empty();
    const run_result r =
        show({.args = files,
              .prefix = traced ? under_strace({"-o", log, "-e", "trace=%file"}) : std::vector<std::string>{}});
    expect_shown(r, 1, "Can't open " + files[1] + "\nCan't open " + files[2] + "\n",
                 "Good\nBand\nDisc\n1999\nNice\n17\n" + no_record + no_record + no_record +
                     "Good2\nBand\nDisc\n1999\nNice\n-\n");
    if (traced)
        expect_only_looked_at(files[2], log_lines(log));

    // Track 10 in a v1.1 comment would be a line feed: the comment is cut
    // there, and the run says so, still six lines.
    write_file(path("track10.mp3"),
               padded_record({"T", "A", "B", "1999", "Comment"}, 3, '\0').replace(track_offset, 1, "\n"));
    expect_shown(show({.args = {path("track10.mp3"), path("good.mp3")}}), 1,
                 "Can't show " + path("track10.mp3") + " exactly\n",
                 "T\nA\nB\n1999\nComment\n3\nGood\nBand\nDisc\n1999\nNice\n17\n");
}

// ---- The lock, and what fails on the file ----

// A run waits while a writer holds the file, so it never shows half a
// record, and shows what the writer left; a reader's lock does not hold
// it up.
TEST_F(Id3show, WaitsForAWriterNotForAReader)
{
    for (const int type : {F_WRLCK, F_RDLCK}) {
        SCOPED_TRACE(type == F_WRLCK ? "a write lock held" : "a read lock held");
        write_file(path("f"), "audio" + record_for("Old"));
        const int held = open_locked(path("f"), static_cast<short>(type));
        ASSERT_GE(held, 0);
        child_run child = start_tool({.args = {path("f")}, .program = ID3SHOW_BIN});
        if (type == F_WRLCK) {
            EXPECT_TRUE(eventually([&] { return waits_for_lock(child.pid); })) << "the run did not wait";
            const std::string record = record_for("New");
            EXPECT_EQ(::pwrite(held, record.data(), record.size(), 5), ssize_t(record.size()));
        }
        // A reader's lock is still held when the run ends.
        if (type == F_WRLCK)
            ::close(held);
        const run_result r = finish_tool(child, 5000);
        ::close(held);
        expect_shown(r, 0, "",
                     type == F_WRLCK ? "New\nBand\nDisc\n1999\nNice\n17\n" : "Old\nBand\nDisc\n1999\nNice\n17\n");
    }
}

// Failures a local disk never gives, made by strace on the file's calls:
// the lock, the size, the read. Each still prints six lines, in step. A
// file system that refuses locks is read without one.
TEST_F(Id3show, FailingSystemCalls)
{
    if (const std::string why = why_no_strace(); !why.empty())
        GTEST_SKIP() << why;
    const std::string file = path("f");
    const std::string shown = "Song\nBand\nDisc\n1999\nNice\n17\n";
    struct {
        const char* name;
        std::string inject;
        std::string call;  // what the call made to fail begins with, normalised (a regex)
        std::string err;   // empty: shown
    } const cases[] = {
        {"the lock, refused", "/^fcntl(64)?$:error=EDEADLK:when=1+", "fcntl\\(4, F_SETLKW", "Can't read "},
        {"the fstat under the lock", "%fstat:error=EIO:when=3", "fstat\\(4\\)", "Can't read "},
        {"the read of the record", "pread64:error=EIO:when=1", "pread64\\(4,", "Can't read "},
        {"the fstat after the open", "%fstat:error=EIO:when=2", "fstat\\(4\\)", "Can't open "},
        {"no locks: ENOLCK", "/^fcntl(64)?$:error=ENOLCK:when=1+", "fcntl\\(4, F_SETLKW", ""},
        {"no locks: EINVAL", "/^fcntl(64)?$:error=EINVAL:when=1+", "fcntl\\(4, F_SETLKW", ""},
        {"no locks: EOPNOTSUPP", "/^fcntl(64)?$:error=EOPNOTSUPP:when=1+", "fcntl\\(4, F_SETLKW", ""},
    };
    write_file(file, "audio" + record_for("Song"));
    write_file(path("g"), record_for("G"));
    const std::string log = path("strace.log");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const run_result r = show(
            {.args = {file, path("g")}, .prefix = under_strace({"-o", log, "-P", file, "-e", "inject=" + c.inject})});
        expect_shown(r, c.err.empty() ? 0 : 1, c.err.empty() ? "" : c.err + file + "\n",
                     (c.err.empty() ? shown : no_record) + "G\nBand\nDisc\n1999\nNice\n17\n");
        std::string before;
        const std::string call = normalised_call(injected_call(log_lines(log), before));
        EXPECT_TRUE(std::regex_search(call, std::regex("^" + c.call))) << "the call made to fail: " << call;
    }
}

// ---- The output ----

// A reader that goes away ends the run as it ends cat, by SIGPIPE, quietly,
// though a message went to standard error before; a run started with
// SIGPIPE ignored ends quietly too, with status 1 though every file was
// shown; a standard error whose reader is gone does not end it. A failed
// write otherwise is told, once; an interrupted one is made again, and
// one cut short goes on.
TEST_F(Id3show, Output)
{
    write_file(path("f"), record_for("Song"));
    const std::vector<std::string> args{path("f"), path("missing")};
    const std::string missing = "Can't open " + path("missing") + "\n";
    const std::string shown = "Song\nBand\nDisc\n1999\nNice\n17\n" + no_record;
    for (const bool ignored : {false, true}) {
        for (const bool all_shown : {false, true}) {
            SCOPED_TRACE(std::string(ignored ? "SIGPIPE ignored" : "SIGPIPE at its default") +
                         (all_shown ? ", every file shown" : ", a file missing"));
            int p[2];
            ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
            ::close(p[0]);
            run_options options{.args = all_shown ? std::vector<std::string>{path("f")} : args, .stdout_fd = p[1]};
            if (ignored)
                options.prefix = {"sh", "-c", "trap '' PIPE; exec \"$0\" \"$@\""};
            const run_result r = show(options);
            ::close(p[1]);
            EXPECT_EQ(r.err, all_shown ? "" : missing);
            if (ignored)
                EXPECT_EQ(r.status, 1);
            else
                EXPECT_EQ(r.signal, SIGPIPE);
        }
    }
    // A standard error whose reader is gone loses the message, and the run
    // goes on.
    expect_shown(show({.args = args, .broken_stderr = true}), 1, "", shown);
    if (const std::string why = why_no_strace(); !why.empty())
        GTEST_SKIP() << why;
    struct {
        const char* name;
        std::vector<std::string> inject;  // strace's -e inject= of each call
        std::string err;
        std::string out;
    } const failures[] = {
        // clang-format off
        {"a failed write", {"write:error=ENOSPC"}, missing + "Can't write output\n", ""},
        {"an interrupted write", {"write:error=EINTR:when=1"}, missing, shown},
        // strace says that a byte went, and drops it: the rest follows it.
        {"a write cut short after a byte", {"write:retval=1:when=1"}, missing, shown.substr(1)},
        {"no room, and a failed wait for it", {"write:error=EAGAIN:when=1", "poll,ppoll:error=ENOMEM"},
         missing + "Can't write output\n", ""},
        // clang-format on
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        std::vector<std::string> strace = under_strace({"-o", "/dev/null"});
        for (const std::string& inject : f.inject)
            strace.insert(strace.end(), {"-e", "inject=" + inject});
        expect_shown(show({.args = args, .prefix = strace}), 1, f.err, f.out);
    }
}

// A standard output left non-blocking, a pipe that is full, is waited for
// until its reader makes room, and nothing is lost.
TEST_F(Id3show, WaitsOnANonBlockingPipe)
{
    write_file(path("f"), record_for("Song"));
    const std::vector<std::string> args(200, path("f"));
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    ASSERT_GE(::fcntl(p[1], F_SETPIPE_SZ, 4096), 4096);
    ASSERT_EQ(::fcntl(p[1], F_SETFL, O_NONBLOCK), 0);
    child_run child = start_tool({.args = args, .stdout_fd = p[1], .program = ID3SHOW_BIN});
    ::close(p[1]);
    // Whether the run waits in poll (or has ended, which it must not).
    const auto waits = [&] {
        return has_exited(child.pid) ||
               read_file("/proc/" + std::to_string(child.pid) + "/wchan").find("poll") != std::string::npos;
    };
    EXPECT_TRUE(eventually(waits));
    std::string out;
    char chunk[4096];
    for (ssize_t got; (got = ::read(p[0], chunk, sizeof chunk)) > 0;)
        out.append(chunk, std::size_t(got));
    ::close(p[0]);
    expect_success(finish_tool(child));
    std::string expected;
    for (std::size_t i = 0; i < args.size(); ++i)
        expected += "Song\nBand\nDisc\n1999\nNice\n17\n";
    EXPECT_EQ(out, expected);
}

// ---- The safe open, for reading ----

// A root job that shows a folder of uploads: another user's link there to a
// root file is refused, and nothing of that file is printed; root's own
// link is followed; a FIFO is never opened. Each row in one call where the
// path allows it, and walked (openat2 refused by strace).
TEST_F(Id3show, SafeForReading)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make links that belong to other users";
    // Open to all, and not sticky, so that the kernel's own defence of
    // sticky folders does not stand in for the rule on links.
    ASSERT_EQ(::mkdir(path("uploads").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(path("uploads").c_str(), 0777), 0);
    write_file(path("secret"), "private" + record_for("Secret"));
    ASSERT_EQ(::chmod(path("secret").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(path("secret").c_str(), path("uploads/other.mp3").c_str()), 0);
    ASSERT_EQ(::lchown(path("uploads/other.mp3").c_str(), 4242, 4242), 0);
    ASSERT_EQ(::symlink(path("secret").c_str(), path("uploads/root.mp3").c_str()), 0);
    ASSERT_EQ(::mkfifo(path("uploads/fifo.mp3").c_str(), 0666), 0);
    const std::string secret = "Secret\nBand\nDisc\n1999\nNice\n17\n";
    struct {
        const char* name;
        std::string file;  // in the scratch folder
        bool shown;
    } const rows[] = {
        {"another user's link to a root file", "uploads/other.mp3", false},
        {"root's link to a root file", "uploads/root.mp3", true},
        {"a FIFO", "uploads/fifo.mp3", false},
    };
    const std::string no_strace = why_no_strace();
    std::string not_tried;
    for (const auto& row : rows) {
        for (const bool walked : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (walked ? ", walked" : ""));
            const bool traced = no_strace.empty();
            if (walked && !traced) {
                not_tried += "\n  " + std::string(row.name) + ", walked: " + no_strace;
                continue;
            }
            const std::string log = path("strace.log");
            std::filesystem::remove(log);
            std::vector<std::string> prefix;
            if (traced)
                prefix = under_strace({"-o", log, "-e", "trace=%file"});
            if (walked)
                prefix.insert(prefix.end(), {"-e", "inject=openat2:error=ENOSYS"});
            const std::string target = path(row.file);
            const run_result r = show({.args = {target}, .prefix = prefix});
            if (row.shown)
                expect_shown(r, 0, "", secret);
            else
                expect_shown(r, 1, "Can't open " + target + "\n", no_record);
            std::string before;
            if (walked)
                EXPECT_NE(injected_call(log_lines(log), before, "openat2\\("), "") << "not walked";
            if (traced && row.file == "uploads/fifo.mp3")
                expect_only_looked_at(target, log_lines(log));
        }
    }
    if (!not_tried.empty())
        GTEST_SKIP() << "these rows were not tried:" << not_tried;
}

}  // namespace
