// The record placed on a file: over a record or behind the last byte, the
// probe, failed writes and their undo, and what is refused: what is not a
// regular file, a path swapped after the look, kernel interfaces.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if __has_include(<linux/magic.h>)
#include <linux/magic.h>
#define ID3STAMP_HAS_LINUX_MAGIC
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tag_placement.hpp"
#include "tag_record.hpp"
#include "test_files.hpp"

namespace {

class Placement : public scratch_dir {};

tag_record sample_record()
{
    tag_record r;
    blank_record(r);
    r[3] = 'N';
    r[127] = 0x11;
    return r;
}

std::string old_record()
{
    return record_of({"Old", "Old", "Old", "1970", "Old", 1});
}

TEST_F(Placement, OverwritesARecordOrAppendsOne)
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
        ASSERT_EQ(stamp_file(path("f").c_str(), record), stamp_status::ok);
        EXPECT_EQ(read_file(path("f")), c.before.substr(0, c.kept) + as_string(record));
        // Once a record is there, a second run replaces it.
        ASSERT_EQ(stamp_file(path("f").c_str(), record), stamp_status::ok);
        EXPECT_EQ(read_file(path("f")).size(), c.kept + tag_size);
    }
}

TEST_F(Placement, OnlyRegularFilesAreOpened)
{
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    const std::string targets[] = {path("missing"), path(""), path("fifo"), "/dev/null"};
    for (const auto& target : targets)
        EXPECT_EQ(stamp_file(target.c_str(), sample_record()), stamp_status::cant_open) << target;
    EXPECT_NE(::access(path("missing").c_str(), F_OK), 0) << "a missing file must not be created";
}

TEST_F(Placement, ProbeReadsTheTail)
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

TEST_F(Placement, FailedWritesAreReported)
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
TEST_F(Placement, AFailedRestoreIsTold)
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

// A path is looked at, then opened: whatever is found there by then must be
// the regular file that was looked at.
TEST_F(Placement, OnlyTheFileSeenIsWritten)
{
    write_file(path("other"), "other");
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    struct {
        const char* name;
        const char* put_in_place;  // renamed over the file after it was seen
        bool same;
    } const cases[] = {
        {"the same file", nullptr, true},
        {"another file", "other", false},
        {"a FIFO", "fifo", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path("f"), "audio");
        struct stat seen{};
        ASSERT_EQ(::stat(path("f").c_str(), &seen), 0);
        if (c.put_in_place != nullptr) {
            ASSERT_EQ(::rename(path(c.put_in_place).c_str(), path("f").c_str()), 0);
        }
        // O_RDWR opens a FIFO on Linux without waiting for the other end.
        const int fd = ::open(path("f").c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(is_file_seen(fd, seen), c.same);
        ::close(fd);
    }
}

// Settings of the kernel pass for regular files. These would take a record
// harmlessly (the test's own name; a number that refuses text), and nothing
// must be written to them even so.
TEST_F(Placement, KernelInterfacesAreRefused)
{
    for (const char* file : {"/proc/self/comm", "/sys/kernel/rcu_expedited"}) {
        SCOPED_TRACE(file);
        struct stat st{};
        if (::stat(file, &st) != 0)
            continue;  // a kernel built without it
        ASSERT_TRUE(S_ISREG(st.st_mode));
        const std::string before = read_file(file);
        EXPECT_EQ(stamp_file(file, sample_record()), stamp_status::cant_open);
        EXPECT_EQ(read_file(file), before);
    }
}

// Most kernel file systems cannot be mounted here to be tried, so each
// number that <linux/magic.h> names is held against the table: a mistyped
// one would let its file system's settings be written.
TEST(KernelFileSystems, NumbersAgreeWithLinuxMagicH)
{
#ifndef ID3STAMP_HAS_LINUX_MAGIC
    GTEST_SKIP() << "no <linux/magic.h> here (Debian's linux-libc-dev)";
#else
    struct named {
        const char* name;
        std::uint32_t number;
    };
    const named in_linux_magic_h[] = {
        {"proc", PROC_SUPER_MAGIC},
        {"sysfs", SYSFS_MAGIC},
        {"cgroup", CGROUP_SUPER_MAGIC},
        {"debugfs", DEBUGFS_MAGIC},
        {"securityfs", SECURITYFS_MAGIC},
        {"selinuxfs", SELINUX_MAGIC},
        {"smackfs", SMACK_MAGIC},
        {"openpromfs", OPENPROM_SUPER_MAGIC},
        {"usbdevfs", USBDEVICE_SUPER_MAGIC},
        {"devpts", DEVPTS_SUPER_MAGIC},
        {"xenfs", XENFS_SUPER_MAGIC},
#ifdef CGROUP2_SUPER_MAGIC
        {"cgroup2", CGROUP2_SUPER_MAGIC},
#endif
#ifdef TRACEFS_MAGIC
        {"tracefs", TRACEFS_MAGIC},
#endif
#ifdef EFIVARFS_MAGIC
        {"efivarfs", EFIVARFS_MAGIC},
#endif
#ifdef BPF_FS_MAGIC
        {"bpf", BPF_FS_MAGIC},
#endif
#ifdef PSTOREFS_MAGIC
        {"pstore", PSTOREFS_MAGIC},
#endif
#ifdef BINFMTFS_MAGIC
        {"binfmt_misc", BINFMTFS_MAGIC},
#endif
#ifdef AAFS_MAGIC
        {"apparmorfs", AAFS_MAGIC},
#endif
#ifdef NSFS_MAGIC
        {"nsfs", NSFS_MAGIC},
#endif
#ifdef RDTGROUP_SUPER_MAGIC
        {"resctrl", RDTGROUP_SUPER_MAGIC},
#endif
#ifdef BINDERFS_SUPER_MAGIC
        {"binderfs", BINDERFS_SUPER_MAGIC},
#endif
    };
    for (const named& fs : in_linux_magic_h)
        EXPECT_NE(std::find(kernel_file_systems.begin(), kernel_file_systems.end(), fs.number),
                  kernel_file_systems.end())
            << fs.name << " (0x" << std::hex << fs.number << ") is not in the table";
#endif
}

// The mount points of this namespace by file system type, from
// /proc/self/mountinfo: the type follows the " - " separator.
std::multimap<std::string, std::string> mounts_by_type()
{
    std::multimap<std::string, std::string> mounts;
    std::ifstream info("/proc/self/mountinfo");
    for (std::string line; std::getline(info, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point, field, type;
        fields >> id >> parent >> device >> root >> point;
        while (fields >> field && field != "-") {
        }
        if (fields >> type)
            mounts.emplace(type, point);
    }
    return mounts;
}

// What the check says of a mount point, looked at through O_PATH.
enum class verdict { refused, accepted, not_tried };

verdict check_mount_point(const std::string& point)
{
    const int fd = ::open(point.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return verdict::not_tried;
    const bool refused = is_kernel_interface(fd);
    ::close(fd);
    return refused ? verdict::refused : verdict::accepted;
}

// Mounts a file system of this type in a private mount namespace of a child
// process, which is all that sees it, and checks the mount point there.
verdict check_in_private_mount(const std::string& type, const std::string& dir)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const char* data = type == "cgroup" ? "none,name=id3stamp-test" : nullptr;
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(type.c_str(), dir.c_str(), type.c_str(), MS_NOSUID | MS_NODEV | MS_NOEXEC, data) != 0)
            ::_exit(2);
        ::_exit(check_mount_point(dir) == verdict::refused ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 2)
        return verdict::not_tried;
    return WEXITSTATUS(status) == 0 ? verdict::refused : verdict::accepted;
}

// Why this process cannot mount file systems in a private mount namespace;
// empty when it can.
std::string why_no_private_mounts()
{
    if (::geteuid() != 0)
        return "not root";
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(errno);
        ::_exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return "no child process to try one in";
    if (WEXITSTATUS(status) != 0)
        return std::string("no private mount namespace: ") + std::strerror(WEXITSTATUS(status));
    return "";
}

// Every kernel interface file system is refused, by its type alone, and
// stored data is not. Those not mounted here are mounted by root in a
// private mount namespace; those the kernel will not mount are named.
// Where nothing can be mounted, the test checks those mounted and says it
// was skipped, naming the rest. Nothing is written.
TEST_F(Placement, EveryKernelFileSystemIsRefused)
{
    const auto mounted = mounts_by_type();
    const std::string cannot_mount = why_no_private_mounts();
    std::string not_tried;
    const auto check = [&](const std::string& type, bool interface) {
        SCOPED_TRACE(type);
        verdict seen = verdict::not_tried;
        for (auto [at, end] = mounted.equal_range(type); at != end && seen == verdict::not_tried; ++at)
            seen = check_mount_point(at->second);
        if (seen == verdict::not_tried && cannot_mount.empty()) {
            const std::string dir = path(type);
            ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
            seen = check_in_private_mount(type, dir);
        }
        if (seen == verdict::not_tried)
            not_tried += " " + type;
        else
            EXPECT_EQ(seen, interface ? verdict::refused : verdict::accepted);
    };
    for (const char* type : {"proc", "sysfs", "cgroup", "cgroup2", "debugfs", "tracefs", "securityfs", "configfs",
                             "efivarfs", "bpf", "pstore", "binfmt_misc", "selinuxfs", "smackfs", "apparmorfs", "nfsd",
                             "rpc_pipefs", "fusectl", "mqueue", "resctrl", "xenfs", "openpromfs", "devpts", "binder"})
        check(type, true);
    for (const char* type : {"tmpfs", "ramfs"})
        check(type, false);
    // nsfs is never mounted: its files are the namespaces behind /proc.
    EXPECT_EQ(check_mount_point("/proc/self/ns/mnt"), verdict::refused) << "nsfs";
    EXPECT_EQ(check_mount_point(path("")), verdict::accepted) << "the test's own folder";
    if (!cannot_mount.empty())
        GTEST_SKIP() << "nothing can be mounted here (" << cannot_mount
                     << "), so only the file systems mounted already were checked; not tried:" << not_tried;
    if (!not_tried.empty())
        std::printf("note: not mounted here, and the kernel would not mount them:%s\n", not_tried.c_str());
}

}  // namespace
