// The record placed on an open file: over a record or behind the last byte,
// the probe, failed writes and their undo; and a file's record read under a
// shared lock (read_tag), where a file holds a record at all.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "safe_open.hpp"
#include "support/test_files.hpp"
#include "tag_placement.hpp"
#include "tag_record.hpp"

namespace {

class TagPlacement : public scratch_dir {};

tag_record sample_record()
{
    tag_record r;
    blank_record(r);
    r[marker_size] = 'N';
    r[genre_offset] = 0x11;
    return r;
}

// Tags the file at path, opened as the tool opens it.
stamp_status stamp_path(const std::string& path, const tag_record& record)
{
    opened_file opened = open_for_update(path.c_str());
    EXPECT_EQ(opened.refusal, open_refusal::none) << path;
    return stamp_file(opened.file.fd(), record);
}

std::string old_record()
{
    return record_of({"Old", "Old", "Old", "1970", "Old", 1});
}

TEST_F(TagPlacement, OverwritesARecordOrAppendsOne)
{
    struct {
        const char* name;
        std::string before;
        std::size_t kept;  // bytes of before that must stay as they were
    } const cases[] = {
        {"empty file", "", 0},
        {"300 bytes, no record", std::string(300, 'a'), 300},
        {"ends in a record", std::string(300, 'a') + old_record(), 300},
        {"marker but no real record", std::string(10, 'b') + "TAG" + std::string(125, 'c'), 10},
        {"exactly a record", old_record(), 0},
        {"begins with the marker only", "TAG" + std::string(200, 'd'), 203},
        {"lower-case marker", std::string(5, 'e') + "tag" + std::string(125, 'f'), 133},
        {"50 bytes from the marker", "TAG" + std::string(47, 'g'), 50},
        {"127 bytes from the marker", "TAG" + std::string(124, 'h'), 127},
    };
    const tag_record record = sample_record();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path("f"), c.before);
        ASSERT_EQ(stamp_path(path("f"), record), stamp_status::ok);
        EXPECT_EQ(read_file(path("f")), c.before.substr(0, c.kept) + as_string(record));
        // Once a record is there, a second run replaces it.
        ASSERT_EQ(stamp_path(path("f"), record), stamp_status::ok);
        EXPECT_EQ(read_file(path("f")).size(), c.kept + tag_size);
    }
}

TEST_F(TagPlacement, ProbeReadsTheTail)
{
    write_file(path("f"), std::string(7, 'z') + old_record());
    const int fd = ::open(path("f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    tag_probe probe;
    ASSERT_TRUE(find_tag(fd, 135, probe));
    EXPECT_TRUE(probe.found);
    EXPECT_EQ(as_string(probe.tail), old_record());
    // A size the file no longer has is a failed read, not a missing record.
    EXPECT_FALSE(find_tag(fd, 300, probe));
    ::close(fd);
}

TEST_F(TagPlacement, FailedWritesAreReported)
{
    // A descriptor open for reading only makes every write fail.
    const std::string before = std::string(40, 'q') + old_record();
    write_file(path("f"), before);
    const int fd = ::open(path("f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    tag_probe probe;
    ASSERT_TRUE(find_tag(fd, off_t(before.size()), probe));
    EXPECT_EQ(write_tag(fd, sample_record(), probe), stamp_status::cant_write);
    probe.found = false;
    EXPECT_EQ(write_tag(fd, sample_record(), probe), stamp_status::cant_write);
    ::close(fd);
    EXPECT_EQ(read_file(path("f")), before);
}

// Holds the process to a file-size limit, so that writes past it fail
// instead of killing it.
class size_limit {
public:
    explicit size_limit(rlim_t bytes)
    {
        (void)::getrlimit(RLIMIT_FSIZE, &old_limit_);
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, old_limit_.rlim_max};
        (void)::setrlimit(RLIMIT_FSIZE, &limit);
    }
    size_limit(const size_limit&) = delete;
    size_limit& operator=(const size_limit&) = delete;
    ~size_limit()
    {
        (void)::setrlimit(RLIMIT_FSIZE, &old_limit_);
        (void)::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_limit_{};
    sighandler_t old_handler_{};
};

// The old record's bytes are written back exactly where the cut record went,
// so on a file opened as the tool opens it they cannot fail where it did. On
// Linux, pwrite on an O_APPEND descriptor lands at the end of the file
// instead, so there the restore meets the limit the record met.
TEST_F(TagPlacement, AFailedRestoreIsTold)
{
    const std::string before = std::string(872, 'q') + old_record();
    write_file(path("f"), before);
    const int fd = ::open(path("f").c_str(), O_RDWR | O_APPEND);
    ASSERT_GE(fd, 0);
    tag_probe probe;
    ASSERT_TRUE(find_tag(fd, off_t(before.size()), probe));
    ASSERT_TRUE(probe.found);
    stamp_status status{};
    {
        const size_limit limit{before.size() + 50};
        status = write_tag(fd, sample_record(), probe);
    }
    ::close(fd);
    EXPECT_EQ(status, stamp_status::cant_restore);
    EXPECT_EQ(read_file(path("f")), before + as_string(sample_record()).substr(0, 50));
}

// Only "TAG", exactly, 128 bytes before the end is a record; the tail read
// is the record itself.
TEST_F(TagPlacement, FindsTheRecordAtTheEnd)
{
    const std::string record = record_for("Song");
    std::string lowercase = record;
    lowercase.replace(0, 3, "tag");
    struct {
        const char* name;
        std::string bytes;
        bool found;
    } const cases[] = {
        {"empty", "", false},
        {"127 bytes", std::string(127, 'a'), false},
        {"128 bytes, no record", std::string(128, 'a'), false},
        {"a record alone", record, true},
        {"a record after audio", std::string(1000, 'a') + record, true},
        {"a lowercase tag", std::string(10, 'a') + lowercase, false},
        {"a record, then a byte", record + "a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path("f"), c.bytes);
        const int fd = ::open(path("f").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        tag_probe probe;
        EXPECT_TRUE(read_tag(fd, probe));
        ::close(fd);
        EXPECT_EQ(probe.found, c.found);
        EXPECT_EQ(probe.size, off_t(c.bytes.size()));
        if (c.found)
            EXPECT_EQ(as_string(probe.tail), record);
    }
}

}  // namespace
