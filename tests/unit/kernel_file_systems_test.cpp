// The safe open's refusal of the kernel's interfaces, in this process's own
// calls: kernel settings, which pass for regular files, and the file
// systems that hold them, known by their type alone.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#if __has_include(<linux/magic.h>)
#include <linux/magic.h>
#define ID3STAMP_HAS_LINUX_MAGIC
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "kernel_file_systems.hpp"
#include "safe_open.hpp"
#include "support/namespaces.hpp"
#include "support/test_files.hpp"

namespace {

class KernelFileSystems : public scratch_dir {};

// Settings of the kernel pass for regular files. These would take a record
// harmlessly (the test's own name; a number that refuses text), and nothing
// must be opened for writing on them even so. A kernel may lack either.
TEST_F(KernelFileSystems, RefusesKernelSettings)
{
    std::size_t tried = 0;
    for (const char* file : {"/proc/self/comm", "/sys/kernel/rcu_expedited"}) {
        SCOPED_TRACE(file);
        struct stat st {};
        if (::stat(file, &st) != 0)
            continue;
        ++tried;
        ASSERT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(open_for_update(file).refusal, open_refusal::kernel_interface);
    }
    if (tried == 0)
        GTEST_SKIP() << "neither /proc/self/comm nor /sys/kernel/rcu_expedited is here, so no kernel setting was tried";
}

// Most kernel file systems cannot be mounted here to be tried, so each
// number that <linux/magic.h> names is classified: a mistyped one in the
// table would let its file system's settings be written.
TEST_F(KernelFileSystems, NumbersOfLinuxMagicHAreKernelInterfaces)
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
        EXPECT_TRUE(is_kernel_file_system(fs.number)) << fs.name << " (0x" << std::hex << fs.number << ")";
    for (const std::uint32_t stored : {0xEF53u /* ext4 */, 0x01021994u /* tmpfs */, 0x58465342u /* xfs */})
        EXPECT_FALSE(is_kernel_file_system(stored)) << std::hex << stored;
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

// What the classification says of a file system: refused or accepted;
// absent where the kernel has no such file system (mount says ENODEV), or
// not tried.
enum class verdict { refused, accepted, absent, not_tried };

verdict check_mount_point(const std::string& point)
{
    struct statfs fs {};
    if (::statfs(point.c_str(), &fs) != 0)
        return verdict::not_tried;
    return is_kernel_file_system(static_cast<std::uint32_t>(fs.f_type)) ? verdict::refused : verdict::accepted;
}

// Mounts a file system of this type at dir in a private mount namespace of
// a child process, which is all that sees it, and checks it there. The
// child says what it saw, or why it could not mount one (in `why`).
verdict check_in_private_mount(const std::string& type, const std::string& dir, std::string& why)
{
    why = in_namespaces(CLONE_NEWNS, [&]() -> std::string {
        const char* data = type == "cgroup" ? "none,name=id3stamp-test" : nullptr;
        if (::mount(type.c_str(), dir.c_str(), type.c_str(), MS_NOSUID | MS_NODEV | MS_NOEXEC, data) != 0)
            return errno == ENODEV ? std::string("absent") : std::string("mount: ") + std::strerror(errno);
        return std::string(check_mount_point(dir) == verdict::refused ? "refused" : "accepted");
    });
    return why == "refused"    ? verdict::refused
           : why == "accepted" ? verdict::accepted
           : why == "absent"   ? verdict::absent
                               : verdict::not_tried;
}

// Why this process cannot mount the kernel's file systems; empty when it
// can. Root of a user namespace other than the machine's (a container's)
// may mount few of them.
std::string why_no_kernel_mounts()
{
    if (::geteuid() != 0)
        return "not root";
    std::ifstream map("/proc/self/uid_map");
    std::uint64_t inside = 1, outside = 1, count = 0;
    if (!(map >> inside >> outside >> count) || inside != 0 || outside != 0 || count != 4294967295u)
        return "root of a user namespace, not of the machine's";
    return why_no_namespaces(CLONE_NEWNS);
}

// Every kernel interface file system is classified so, by its type alone,
// and stored data is not: each is checked where it is mounted, or mounted
// by root in a private mount namespace. Where root can mount, those that
// every Linux that runs the tool has must be tried, or the test fails; the
// others are tried where the kernel has them. Where nothing can be
// mounted, those mounted already are checked, and the test is skipped,
// naming the rest.
TEST_F(KernelFileSystems, EveryKernelFileSystemIsAKernelInterface)
{
    const auto mounted = mounts_by_type();
    const std::string cannot_mount = why_no_kernel_mounts();
    std::string not_tried;
    std::string not_here;
    const auto check = [&](const std::string& type, bool interface, bool everywhere) {
        SCOPED_TRACE(type);
        verdict seen = verdict::not_tried;
        for (auto [at, end] = mounted.equal_range(type); at != end && seen == verdict::not_tried; ++at)
            seen = check_mount_point(at->second);
        std::string why = "nothing can be mounted here";
        if (seen == verdict::not_tried && cannot_mount.empty()) {
            const std::string dir = path(type);
            ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
            seen = check_in_private_mount(type, dir, why);
        }
        if (seen == verdict::refused || seen == verdict::accepted)
            EXPECT_EQ(seen, interface ? verdict::refused : verdict::accepted);
        else if (everywhere && cannot_mount.empty())
            ADD_FAILURE() << type << " was not tried, though root can mount here and every Linux has it: " << why;
        else if (cannot_mount.empty())
            not_here += " " + type;
        else
            not_tried += " " + type;
    };
    for (const char* type : {"proc", "sysfs", "cgroup2", "mqueue", "devpts"})
        check(type, true, true);
    for (const char* type : {"cgroup", "debugfs", "tracefs", "securityfs", "configfs", "efivarfs", "bpf", "pstore",
                             "binfmt_misc", "selinuxfs", "smackfs", "apparmorfs", "nfsd", "rpc_pipefs", "fusectl",
                             "resctrl", "xenfs", "openpromfs", "binder"})
        check(type, true, false);
    for (const char* type : {"tmpfs", "ramfs"})
        check(type, false, true);
    // nsfs is never mounted: its files are the namespaces behind /proc.
    EXPECT_EQ(check_mount_point("/proc/self/ns/mnt"), verdict::refused) << "nsfs";
    EXPECT_EQ(check_mount_point(path("")), verdict::accepted) << "the test's own folder";
    if (!not_here.empty())
        std::printf("the kernel has none of these, or would not mount them:%s\n", not_here.c_str());
    if (!not_tried.empty())
        GTEST_SKIP() << "nothing can be mounted here (" << cannot_mount
                     << "), so only the file systems mounted already were checked; as root of the machine these "
                        "would be mounted and checked too:"
                     << not_tried;
}

}  // namespace
