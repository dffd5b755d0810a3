// Files that a 32-bit build handles only with 64-bit file offsets and time:
// past 2 GiB and 4 GiB, dated after 2038, on a file system of more than 2^32
// inodes. The fixtures are made with streams (64-bit offsets whatever off_t
// is) and touch(1), so that they are right even where the build is not.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "support/command.hpp"
#include "support/namespaces.hpp"

namespace {

class LargeFile : public scratch_dir {};

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

// A sparse file: one zero byte at its end and a hole before it.
void make_sparse(const std::string& path, std::uint64_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.seekp(static_cast<std::streamoff>(size - 1));
    out.put('\0');
    out.close();
    ASSERT_TRUE(out.good()) << path;
}

std::uint64_t size_of(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return static_cast<std::uint64_t>(static_cast<std::streamoff>(in.tellg()));
}

// The last 129 bytes: the record and the byte before it.
std::string tail_of(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(-129, std::ios::end);
    std::string tail(129, '\x5a');
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    return in ? tail : "";
}

// Each file is tagged, then tagged again over its record. Just under 2 GiB,
// the append and the overwrite both cross 2^31; past 4 GiB a size cut to
// 32 bits would even look plausible.
TEST_F(LargeFile, TagsAndRetagsSparseFilesPast2And4GiB)
{
    const struct {
        const char* name;
        std::uint64_t size;
    } cases[] = {
        {"2 GiB - 48", 2 * GiB - 48},
        {"5 GiB", 5 * GiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("big.wav");
        make_sparse(file, c.size);
        expect_success(run_tool({{file}, input_of("Song")}));
        EXPECT_EQ(size_of(file), c.size + 128);
        EXPECT_EQ(tail_of(file), '\0' + record_for("Song"));

        expect_success(run_tool({{file}, input_of("Again")}));
        EXPECT_EQ(size_of(file), c.size + 128);
        EXPECT_EQ(tail_of(file), '\0' + record_for("Again"));
        std::filesystem::remove(file);
    }
}

TEST_F(LargeFile, TagsAFileDatedAfter2038)
{
    const std::string audio(600, '\x5a');
    write_file(path("future.mp3"), audio);
    // 2040-01-01 00:00:00 UTC
    const std::string touch = "touch -d @2208988800 '" + path("future.mp3") + "'";
    ASSERT_EQ(std::system(touch.c_str()), 0);
    expect_success(run_tool({{path("future.mp3")}, input_of("Song")}));
    EXPECT_EQ(read_file(path("future.mp3")), audio + record_for("Song"));
}

// A file system whose inode count overflows 32 bits (a big XFS or ZFS volume
// in real life) is a tmpfs told so, mounted in a private mount namespace
// of a child. A kernel that cannot count that far refuses the mount.
TEST_F(LargeFile, TagsAFileOnAFileSystemOfMoreThan2To32Inodes)
{
    if (const std::string why = why_no_namespaces(CLONE_NEWNS); !why.empty())
        GTEST_SKIP() << why;
    const std::string dir = path("fs");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const auto mount_huge = [&]() -> std::string {
        if (::mount("id3stamp-test", dir.c_str(), "tmpfs", 0, "size=1m,nr_inodes=5000000000") != 0)
            return std::string("tmpfs with 5000000000 inodes refused: ") + std::strerror(errno);
        return std::string();
    };
    if (const std::string refused = in_namespaces(CLONE_NEWNS, mount_huge); !refused.empty())
        GTEST_SKIP() << refused;
    const auto tag_a_file_there = [&]() -> std::string {
        if (std::string refused = mount_huge(); !refused.empty())
            return refused;
        const std::string audio(600, '\x5a');
        write_file(dir + "/a.mp3", audio);
        const run_result r = run_tool({{dir + "/a.mp3"}, input_of("Song")});
        if (read_file(dir + "/a.mp3") != audio + record_for("Song"))
            return "a.mp3 is not its audio and the record; " + unexpected_ending(r, 0, "");
        return unexpected_ending(r, 0, "");
    };
    EXPECT_EQ(in_namespaces(CLONE_NEWNS, tag_a_file_there), "");
}

}  // namespace
