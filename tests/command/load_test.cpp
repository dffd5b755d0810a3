// What id3load refuses, and how: a listing with any malformed line writes
// nothing anywhere, and says each such line; a listing names only files
// beneath the folder it is applied in; a file that cannot be written is
// said, and the others are written.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "listing.hpp"
#include "support/command.hpp"
#include "support/strace.hpp"

namespace {

// id3load's runs in the library's folder, which holds good.mp3.
class Load : public InLibrary {
protected:
    void SetUp() override
    {
        InLibrary::SetUp();
        write_file(in_lib("good.mp3"), audio);
    }
    [[nodiscard]] run_result load(const std::vector<std::string>& args, const std::string& input = "",
                                  std::vector<std::string> prefix = {}) const
    {
        return run(ID3LOAD_BIN, args, input, std::move(prefix));
    }
};

const std::string good_line = "good.mp3\tGood\t\t\t\t\t\t1\n";

// Each kind of malformed line, after a good one: nothing is written, and
// the line is said with its number, in the listing's own name.
TEST_F(Load, AMalformedLineWritesNothingAnywhere)
{
    ASSERT_EQ(::link(path("lib/good.mp3").c_str(), path("lib/same.mp3").c_str()), 0);
    struct {
        const char* name;
        std::string line;
        std::string said;  // after "lib.tsv:3: "
    } const cases[] = {
        // clang-format off
        {"a column lost", "a.mp3\tT\t\t\t1999\t\t17\n", "7 columns, not 8"},
        {"a line of one column", "a.mp3\n", "1 column, not 8"},
        {"a bad escape", "a.mp3\tT\\q\t\t\t\t\t\t1\n", "title \"T\\q\" holds a bad escape"},
        {"a value longer than its field", "a.mp3\t\t" + std::string(31, 'a') + "\t\t\t\t\t1\n",
         "artist \"" + std::string(31, 'a') + "\" is over 30 bytes"},
        {"a year over 4 bytes", "a.mp3\t\t\t\t19999\t\t\t1\n", "year \"19999\" is over 4 bytes"},
        {"a comment over 28 bytes with a track", "a.mp3\t\t\t\t\t" + std::string(29, 'c') + "\t5\t1\n",
         "comment \"" + std::string(29, 'c') + "\" is over 28 bytes, with a track"},
        {"a track out of range", "a.mp3\t\t\t\t\t\t256\t1\n", "track \"256\" is not 1 to 255"},
        {"a track that is no number", "a.mp3\t\t\t\t\t\tfive\t1\n", "track \"five\" is not a number"},
        {"a genre that is a name", "a.mp3\t\t\t\t\t\t\tRock\n", "genre \"Rock\" is not a number"},
        {"a genre out of range", "a.mp3\t\t\t\t\t\t\t300\n", "genre \"300\" is not 0 to 255"},
        {"the same file twice", good_line, "path \"good.mp3\" names the file of line 2"},
        {"the same file by another name", "same.mp3\tSame\t\t\t\t\t\t1\n",
         "path \"same.mp3\" names the file of line 2"},
        {"an absolute path", path("lib/a.mp3") + "\t\t\t\t\t\t\t1\n",
         "path \"" + path("lib/a.mp3") + "\" is outside this folder"},
        {"a path up", "../lib/a.mp3\t\t\t\t\t\t\t1\n", "path \"../lib/a.mp3\" is outside this folder"},
        {"a last line cut short", "a.mp3\tT", "the listing ends inside this line: it may be cut short"},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path("lib/lib.tsv"), std::string(listing_header) + good_line + c.line);
        expect_ending(load({"lib.tsv"}), 1, "lib.tsv:3: " + c.said + "\n");
        EXPECT_EQ(read_file(path("lib/good.mp3")), audio);
    }
}

// The files named must lie beneath the folder: no absolute path, no "..",
// no link out of it, whatever its text; links that stay inside are
// followed. Each row also walked (openat2 refused by strace), as on a
// kernel without it; nothing outside is written.
TEST_F(Load, WritesNothingOutsideTheFolder)
{
    write_file(path("outside.mp3"), audio);
    std::filesystem::create_directory(path("lib/sub"));
    write_file(path("lib/sub/in.mp3"), audio);
    for (const auto& [link, text] : {std::pair{"lib/out-absolute", path("outside.mp3")},
                                     {"lib/out-up", "../outside.mp3"},
                                     {"lib/sub/out-far", "../../outside.mp3"},
                                     {"lib/in-up", "sub/in.mp3"},
                                     {"lib/sub/in-down", "../good.mp3"},
                                     {"lib/folder-up", "sub/.."}})
        ASSERT_EQ(::symlink(text.c_str(), path(link).c_str()), 0) << link;
    struct {
        std::string line_path;
        bool outside;
        const char* tagged;  // in lib, where inside
    } const rows[] = {
        {"out-absolute", true, nullptr},    {"out-up", true, nullptr},
        {"sub/out-far", true, nullptr},     {"in-up", false, "sub/in.mp3"},
        {"sub/in-down", false, "good.mp3"}, {"folder-up/sub/in.mp3", false, "sub/in.mp3"},
        {"folder-up/../x", true, nullptr},
    };
    const std::string no_strace = why_no_strace();
    const std::string log = path("strace.log");
    for (const auto& r : rows) {
        for (const bool walked : {false, true}) {
            SCOPED_TRACE(r.line_path + (walked ? ", walked" : ""));
            if (walked && !no_strace.empty())
                continue;
            write_file(path("lib/good.mp3"), audio);
            write_file(path("lib/sub/in.mp3"), audio);
            const std::string line = r.line_path + "\tT\t\t\t\t\t\t1\n";
            std::vector<std::string> strace;
            if (walked)
                strace = under_strace({"-o", log, "-e", "inject=openat2:error=ENOSYS"});
            const run_result result = load({}, line, strace);
            if (r.outside)
                expect_ending(result, 1,
                              "standard input:1: path \"" + r.line_path + "\" " +
                                  (r.line_path.find("..") == std::string::npos ? "leads out of this folder\n"
                                                                               : "is outside this folder\n"));
            else
                expect_success(result);
            EXPECT_EQ(read_file(path("outside.mp3")), audio);
            for (const char* name : {"good.mp3", "sub/in.mp3"}) {
                const bool tagged = r.tagged != nullptr && std::string(r.tagged) == name;
                EXPECT_EQ(read_file(path("lib/") + name),
                          tagged ? std::string(audio) + record_of({"T", "", "", "", "", 1}) : std::string(audio))
                    << name;
            }
        }
    }
    if (!no_strace.empty())
        GTEST_SKIP() << "the rows were not walked: " << no_strace;
}

// A link of /proc leads anywhere, so it leads out of any folder, even
// where the listing is applied in /, beneath which its file lies.
TEST_F(Load, ALinkOfProcLeadsOutOfEveryFolder)
{
    const std::string line_path = "proc/self/root" + in_lib("good.mp3");
    const run_result result =
        run_tool({.input = line_path + "\tT\t\t\t\t\t\t1\n", .program = ID3LOAD_BIN, .folder = "/"});
    expect_ending(result, 1, "standard input:1: path \"" + line_path + "\" leads out of this folder\n");
    EXPECT_EQ(read_file(in_lib("good.mp3")), audio);
}

// A file that cannot be opened, or whose write fails, is said, status 1;
// the other files are written all the same.
TEST_F(Load, AFileThatCannotBeWrittenIsSaidAndTheOthersWritten)
{
    std::filesystem::create_directory(path("lib/folder.mp3"));
    write_file(path("lib/full.mp3"), audio);
    const std::string listing = "missing.mp3\tM\t\t\t\t\t\t1\nfolder.mp3\tF\t\t\t\t\t\t1\n" + good_line;
    expect_ending(load({}, listing), 1, "Can't open missing.mp3\nCan't open folder.mp3\n");
    EXPECT_EQ(read_file(path("lib/good.mp3")), std::string(audio) + record_of({"Good", "", "", "", "", 1}));
    if (const std::string why = why_no_strace(); !why.empty())
        GTEST_SKIP() << "the failing write was not tried: " << why;
    write_file(path("lib/good.mp3"), audio);
    const std::vector<std::string> strace =
        under_strace({"-o", path("strace.log"), "-e", "inject=pwrite64:error=ENOSPC:when=1"});
    expect_ending(load({}, "full.mp3\tF\t\t\t\t\t\t1\n" + good_line, strace), 1, "Can't write full.mp3\n");
    EXPECT_EQ(read_file(path("lib/full.mp3")), audio);
    EXPECT_EQ(read_file(path("lib/good.mp3")), std::string(audio) + record_of({"Good", "", "", "", "", 1}));
}

TEST_F(Load, Usage)
{
    const std::string usage = "usage: id3load [-c] [listing]\n";
    expect_ending(load({"-x"}), 2, usage);
    expect_ending(load({"a.tsv", "b.tsv"}), 2, usage);
    expect_ending(load({"missing.tsv"}), 1, "Can't open missing.tsv\n");
    write_file(path("lib/-c"), good_line);
    expect_ending(load({"--", "-c"}), 0, "");
    EXPECT_EQ(read_file(path("lib/good.mp3")), std::string(audio) + record_of({"Good", "", "", "", "", 1}));
}

}  // namespace
