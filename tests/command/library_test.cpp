// A library in one listing, as a collector keeps one: listed by id3show -l
// in the library's folder, edited, written back by id3load and checked by
// id3load -c. What is unchanged is not opened for writing, what changed is
// written byte for byte as id3stamp writes it, and no record ever lands on
// another file's line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "listing.hpp"
#include "support/command.hpp"
#include "support/strace.hpp"

namespace {

using namespace std::string_literals;

// The runs of the library's programs, in its folder.
class Library : public InLibrary {
protected:
    [[nodiscard]] run_result list(const std::vector<std::string>& names) const
    {
        std::vector<std::string> args{"-l"};
        args.insert(args.end(), names.begin(), names.end());
        return run(ID3SHOW_BIN, args);
    }
};

// An ID3v1.1 record of another program's: zero padding, the track behind
// the comment's zero byte.
std::string with_track(const std::string& title, unsigned char track)
{
    std::string record = padded_record({title, "", "", "2001", "Nice"}, 0x11, '\0');
    record[track_offset] = static_cast<char>(track);
    return record;
}

struct library_file {
    std::string name;
    std::string record;  // none where empty
};

// Records from id3stamp and from other programs, tracks whose bytes are a
// line feed and a carriage return, a file without a record, and names that
// a line of six-line records could not hold.
std::vector<library_file> collection()
{
    return {
        {"id3stamp.mp3", record_of({"Song", "O'Connor", "Disc", "1999", "Nice", 17})},
        {"zeros.mp3", padded_record({"Song", "", "", "99", ""}, 0, '\0')},
        {"track 1.mp3", with_track("One", 1)},
        {"track 10.mp3", with_track("Ten", 10)},
        {"track 13.mp3", with_track("Thirteen", 13)},
        {"track 255.mp3", with_track("Last", 255)},
        {"untagged.mp3", ""},
        {"tab\tname.mp3", record_of({"Tab", "", "", "", "", 1})},
        {"line\nfeed.mp3", record_of({"Line", "", "", "", "", 2})},
        {"back\\slash.mp3", record_of({"Back", "", "", "", "", 3})},
        {"-dash.mp3", record_of({"Dash", "", "", "", "", 255})},
        {"album/in a folder.mp3", record_of({"Deep", "\x1b[8A", "", "", "", 4})},
    };
}

// Whether the strace log shows a file of the library opened for writing.
bool opens_for_writing(const std::string& log)
{
    for (const std::string& call : normalised_calls(log_lines(log))) {
        if (call.starts_with("open") &&
            (call.find("O_RDWR") != std::string::npos || call.find("O_WRONLY") != std::string::npos))
            return true;
    }
    return false;
}

// Listed and written back unchanged, every file keeps its bytes and its
// times, none is opened for writing, and the check is quiet.
TEST_F(Library, ListedAndWrittenBackUnchangedTouchesNothing)
{
    std::filesystem::create_directory(in_lib("album"));
    std::vector<std::string> names;
    for (const library_file& f : collection()) {
        write_file(in_lib(f.name), std::string(audio) + f.record);
        names.push_back(f.name);
    }
    const run_result listed = list(names);
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out.substr(0, listing_header.size()), listing_header);
    EXPECT_NE(listed.out.find("track 10.mp3\tTen\t\t\t2001\tNice\t10\t17\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("line\\nfeed.mp3\tLine\t"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("album/in a folder.mp3\tDeep\t\\x1b[8A\t"), std::string::npos) << listed.out;
    write_file(in_lib("lib.tsv"), listed.out);
    struct stat before {};
    ASSERT_EQ(::stat(in_lib("zeros.mp3").c_str(), &before), 0);

    std::vector<std::string> strace;
    const std::string log = path("strace.log");
    if (why_no_strace().empty())
        strace = under_strace({"-o", log, "-e", "trace=%file"});
    expect_success(run(ID3LOAD_BIN, {"lib.tsv"}, "", strace));
    if (!strace.empty())
        EXPECT_FALSE(opens_for_writing(log)) << "a file unchanged was opened for writing";
    for (const library_file& f : collection())
        EXPECT_EQ(read_file(in_lib(f.name)), std::string(audio) + f.record) << f.name;
    struct stat after {};
    ASSERT_EQ(::stat(in_lib("zeros.mp3").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    expect_success(run(ID3LOAD_BIN, {"-c", "lib.tsv"}));
    // From standard input as from a file.
    expect_success(run(ID3LOAD_BIN, {"-c"}, listed.out));
}

// One album's artist changed with awk, and a track set in its column: only
// those files change, each to what id3stamp writes; the check is quiet
// after, and tells each file that differs before.
TEST_F(Library, AnEditWritesOnlyTheFilesItChanges)
{
    for (const auto& [name, album] : {std::pair{"a1.mp3", "Disc A"}, {"a2.mp3", "Disc A"}, {"b1.mp3", "Disc B"}})
        write_file(in_lib(name), std::string(audio) + record_of({name, "Band", album, "1999", "Nice", 17}));
    write_file(in_lib("lib.tsv"), list({"a1.mp3", "a2.mp3", "b1.mp3"}).out);
    ASSERT_EQ(failure_of("(cd " + path("lib") +
                         " && awk -F'\\t' 'BEGIN { OFS = \"\\t\" } $4 == \"Disc A\" { $3 = \"New Band\" } "
                         "$1 == \"b1.mp3\" { $7 = 13 } { print }' lib.tsv > edited.tsv)"),
              "");
    const run_result check = run(ID3LOAD_BIN, {"-c", "edited.tsv"});
    expect_shown(check, 1, "", "a1.mp3: differs\na2.mp3: differs\nb1.mp3: differs\n");
    expect_success(run(ID3LOAD_BIN, {"edited.tsv"}));
    EXPECT_EQ(read_file(in_lib("a1.mp3")),
              std::string(audio) + record_of({"a1.mp3", "New Band", "Disc A", "1999", "Nice", 17}));
    EXPECT_EQ(read_file(in_lib("a2.mp3")),
              std::string(audio) + record_of({"a2.mp3", "New Band", "Disc A", "1999", "Nice", 17}));
    EXPECT_EQ(read_file(in_lib("b1.mp3")),
              std::string(audio) +
                  padded_record({"b1.mp3", "Band", "Disc B", "1999", "Nice" + std::string(24, ' ') + "\0\r"s}, 0x11));
    expect_success(run(ID3LOAD_BIN, {"-c", "edited.tsv"}));
}

// 10,000 random records in id3stamp's form, listed, written back into
// untagged copies of their files: byte for byte the originals.
TEST_F(Library, TenThousandRecordsComeBackByteForByte)
{
    constexpr int count = random_records;
    std::mt19937 random(20261214);
    const std::string bytes = "az09-_\t\n\r\\ \0\x01\x1b\x7f\x80\x9b\xc2\xe9\xff"s;
    const auto any = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    std::filesystem::create_directory(path("copy"));
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        tag_record record{};
        blank_record(record);
        for (std::size_t field = 0; field < text_fields; ++field) {
            for (std::size_t at = 0, size = any(width_of(field) + 1); at < size; ++at)
                record[field_offset(field) + at] = static_cast<unsigned char>(bytes[any(bytes.size())]);
        }
        if (any(3) == 0) {
            record[track_zero_offset] = '\0';
            record[track_offset] = static_cast<unsigned char>(1 + any(255));
        }
        record[genre_offset] = static_cast<unsigned char>(any(256));
        const std::string name = "f" + std::to_string(i) + ".mp3";
        names.push_back(name);
        write_file(in_lib(name), std::string(audio) + as_string(listed_form(record)));
        write_file(path("copy/" + name), std::string(audio));
    }
    // The listing is larger than what a run may print to the tests.
    const int listing = ::open(path("lib.tsv").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(listing, 0);
    std::vector<std::string> args{"-l"};
    args.insert(args.end(), names.begin(), names.end());
    expect_success(
        run_tool({.args = args, .stdout_fd = listing, .program = ID3SHOW_BIN, .folder = path("lib")}, 60000));
    ::close(listing);
    for (const std::string& copy_args : {"", "-c"}) {
        std::vector<std::string> load_args{path("lib.tsv")};
        if (!copy_args.empty())
            load_args.insert(load_args.begin(), copy_args);
        expect_success(run_tool({.args = load_args, .program = ID3LOAD_BIN, .folder = path("copy")}, 60000));
    }
    for (const std::string& name : names)
        ASSERT_EQ(read_file(path("copy/" + name)), read_file(in_lib(name))) << name;
}

// A line lost, or a listing cut short as a killed id3show -l leaves it
// (whole lines), puts no record on another file: the files whose lines are
// there get theirs, the others keep what they hold. A listing that ends
// inside a line writes nothing.
TEST_F(Library, ALostLineOrACutListingPutsNoRecordOnAnotherFile)
{
    const std::vector<std::string> names{"1.mp3", "2.mp3", "3.mp3", "4.mp3"};
    std::string listing(listing_header);
    for (const std::string& name : names) {
        write_file(in_lib(name), std::string(audio));
        listing.append(name).append("\tTitle ").append(name).append("\t\t\t\t\t\t1\n");
    }
    const auto tagged = [&](const std::string& name) {
        return std::string(audio) + record_of({"Title " + name, "", "", "", "", 1});
    };
    const std::size_t second = listing.find("2.mp3");
    const std::string without_second = listing.substr(0, second) + listing.substr(listing.find('\n', second) + 1);
    expect_success(run(ID3LOAD_BIN, {}, without_second));
    for (const std::string& name : names)
        EXPECT_EQ(read_file(in_lib(name)), name == "2.mp3" ? std::string(audio) : tagged(name)) << name;

    for (const std::string& name : names)
        write_file(in_lib(name), std::string(audio));
    const std::string cut = listing.substr(0, listing.find("3.mp3"));
    expect_success(run(ID3LOAD_BIN, {}, cut));
    const std::string inside = listing.substr(0, listing.find("\t1\n", listing.find("4.mp3")) + 1);
    expect_ending(run(ID3LOAD_BIN, {}, inside), 1,
                  "standard input:5: the listing ends inside this line: it may be cut short\n");
    for (const std::string& name : names)
        EXPECT_EQ(read_file(in_lib(name)), name < "3" ? tagged(name) : std::string(audio)) << name;
}

// Listings of several runs put together (find ... -exec id3show -l {} +,
// xargs) are one listing: a header may stand anywhere. A file that cannot
// be read has no line, only its message.
TEST_F(Library, ListingsPutTogetherAreOneListing)
{
    for (const std::string name : {"a.mp3", "b.mp3", "c.mp3"})
        write_file(in_lib(name), std::string(audio) + record_for(name));
    const run_result first = list({"a.mp3", "missing.mp3"});
    expect_shown(first, 1, "Can't open missing.mp3\n",
                 std::string(listing_header) + "a.mp3\ta.mp3\tBand\tDisc\t1999\tNice\t\t17\n");
    const run_result rest = list({"b.mp3", "c.mp3"});
    // Blank lines, such as an editor may leave at the end, name no file.
    const std::string edited = first.out + "\n" + rest.out + "\r\n\n";
    expect_success(run(ID3LOAD_BIN, {"-c"}, edited));
    ASSERT_EQ(failure_of("(cd " + path("lib") + " && find . -name '*.mp3' -exec " + ID3SHOW_BIN +
                         " -l {} + > found.tsv && printf '%s\\n' a.mp3 b.mp3 c.mp3 | xargs -n 1 " + ID3SHOW_BIN +
                         " -l > each.tsv)"),
              "");
    const std::string each = read_file(in_lib("each.tsv"));
    EXPECT_EQ(each.size(), 3 * listing_header.size() + rest.out.size() - listing_header.size() + first.out.size() -
                               listing_header.size());
    expect_success(run(ID3LOAD_BIN, {"-c", "found.tsv"}));
    expect_success(run(ID3LOAD_BIN, {"-c", "each.tsv"}));
    // Their lines were read: a file changed since differs from each.
    write_file(in_lib("b.mp3"), std::string(audio) + record_for("changed"));
    for (const std::string listing : {"found.tsv", "each.tsv"})
        expect_shown(run(ID3LOAD_BIN, {"-c", listing}), 1, "",
                     (listing == "found.tsv" ? "./b.mp3" : "b.mp3") + std::string(": differs\n"));
}

}  // namespace
