// Runs started with a standard stream closed, as the tool meets them: no
// descriptor it opens takes a stream's place, so that no message is
// written into a file and the file is never read as the input.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "support/command.hpp"
#include "support/strace.hpp"

namespace {

using ClosedStreams = Command;

// A run started with standard output or error closed: neither the file nor
// a look's descriptor takes their place, so a message after the open (a
// failed write, a failed undo, a failed close) reaches no file, and none is
// written where the stream was closed. The file ends as it does with the
// streams open; each row in one call and walked.
TEST_F(ClosedStreams, NoDescriptorTakesAStandardStreamsPlace)
{
    if (const std::string why = why_no_strace(); !why.empty())
        GTEST_SKIP() << why;
    const std::string plain(1000, 'p');
    const std::string file = path("f");
    const std::string log = path("strace.log");
    struct failure {
        const char* name;
        std::vector<std::string> strace;  // strace's options for it
        rlim_t limit;                     // the tool's file-size limit
        std::string after;                // the file after the run
        std::string call = "";            // the call made to fail, after the record's write (a regex)
    };
    // clang-format off
    const failure failures[] = {
        {"a write past the file-size limit (Can't write)", {}, 1000, plain},
        {"a failed undo (Can't restore)", {"-e", "inject=ftruncate,ftruncate64:error=EIO:when=1"}, 1050,
         plain + record_for("T").substr(0, 50), "ftruncate(64)?"},
        // The file's last close: before it, the look's, and those of the
        // descriptors that landed on a closed stream and were moved.
        {"a failed close (Can't write)", {"-P", file, "-e", "inject=close:error=EIO:when=4"}, RLIM_INFINITY,
         plain + record_for("T"), "close"},
    };
    // clang-format on
    for (const auto& [closed, out, err] :
         {std::tuple{"standard output", true, false}, std::tuple{"standard error", false, true},
          std::tuple{"standard output and error", true, true}}) {
        for (const failure& f : failures) {
            for (const bool walked : {false, true}) {
                SCOPED_TRACE(std::string(f.name) + ", " + closed + " closed" + (walked ? ", walked" : ""));
                write_file(file, plain);
                std::vector<std::string> prefix = under_strace({"-o", log});
                if (walked)
                    prefix.insert(prefix.end(), {"-e", "inject=openat2:error=ENOSYS"});
                prefix.insert(prefix.end(), f.strace.begin(), f.strace.end());
                // The limit is the tool's alone: strace's log may grow past it.
                if (f.limit != RLIM_INFINITY)
                    prefix.insert(prefix.end(), {"prlimit", "--fsize=" + std::to_string(f.limit)});
                const run_result r = run_tool({.args = {file},
                                               .input = input_of("T"),
                                               .close_stdout = out,
                                               .close_stderr = err,
                                               .prefix = prefix});
                const std::string said = f.call.starts_with("ftruncate") ? "Can't restore " : "Can't write ";
                expect_ending(r, 1, err ? "" : said + file + "\n");
                EXPECT_EQ(read_file(file), f.after);
                const std::vector<std::string> lines = log_lines(log);
                std::string before;
                EXPECT_EQ(walked, !injected_call(lines, before, "openat2\\(").empty()) << "walked or not as asked";
                EXPECT_EQ(calls_on(lines, out && err ? "[12]"
                                          : out      ? "1"
                                                     : "2"),
                          "")
                    << "the run used the descriptor of a stream that was closed";
                if (!f.call.empty()) {
                    EXPECT_NE(injected_call(lines, before, f.call + "\\("), "")
                        << "no " << f.call << " was made to fail";
                    EXPECT_NE(before.find("pwrite64("), std::string::npos)
                        << f.call << " failed before the record's write";
                }
            }
        }
    }
}

// With standard input closed, the run cannot read its input and says so,
// before it opens anything: opened first, the file would take standard
// input's place and be read as the input, were its descriptor not moved
// above the standard streams.
TEST_F(ClosedStreams, WithStandardInputClosedTheFileIsNotReadAsTheInput)
{
    // binfmt_misc hands an emulator registered with it (the programs of a
    // root of another architecture) the program at the lowest free
    // descriptor: there a program started with its standard input closed
    // finds itself open on it, whatever it does.
    if (const std::string why = failure_of("sh -c '! [ -e /proc/self/fd/0 ]' <&-"); !why.empty())
        GTEST_SKIP() << "a program started here with its standard input closed finds a file open there (an emulator "
                        "registered with binfmt_misc is given the program so): "
                     << why;
    const std::string input = input_of("Itself");
    write_file(path("f"), input);
    ASSERT_EQ(::symlink("f", path("link").c_str()), 0);
    expect_ending(run_tool({.args = {path("link")}, .close_stdin = true}), 1, "Can't read input\n");
    EXPECT_EQ(read_file(path("f")), input);
}

}  // namespace
