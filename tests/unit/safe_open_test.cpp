// The safe open, in this process's own calls: where every kind of path
// ends, against the kernel's own walk, both by the one-call look and by the
// walk a component at a time, and the kernel's link defences kept in that
// walk. Other users' links, renames and mounts during a run are tried on the
// built tool, in tests/command/; the kernel file systems in
// kernel_file_systems_test.cpp.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "safe_open.hpp"
#include "support/namespaces.hpp"
#include "support/test_files.hpp"

namespace {

class SafeOpen : public scratch_dir {};

#if defined(__x86_64__)
constexpr std::uint32_t this_audit_arch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr std::uint32_t this_audit_arch = AUDIT_ARCH_I386;
#elif defined(__aarch64__)
constexpr std::uint32_t this_audit_arch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
constexpr std::uint32_t this_audit_arch = AUDIT_ARCH_ARM;
#endif

// Makes openat2 fail with ENOSYS in this process from now on, as on a
// kernel before 5.6, so that every path is walked.
bool refuse_openat2()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, this_audit_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

bool has_openat2()
{
    return ::syscall(SYS_openat2, -1, "", nullptr, 0) < 0 && errno != ENOSYS;
}

// Where a path led: for the safe open, the file it opened or why not; for
// the kernel's own walk (an O_PATH open, which follows every link), what
// it reached, if anything.
struct destination {
    bool ran = false;
    open_refusal refusal = open_refusal::unreachable;
    dev_t dev = 0;
    ino_t ino = 0;
    bool kernel_reached = false;
    bool kernel_regular = false;
    dev_t kernel_dev = 0;
    ino_t kernel_ino = 0;
};

// Opens path from the folder `from` in a child process, which has
// openat2 refused when `walked`: the safe open, reaching as `where` says,
// then the kernel's walk. `prepare`, if given, runs first in the child (a
// mount of its own).
destination destination_of(const std::string& from, const std::string& path, bool walked,
                           const std::function<bool()>& prepare = {}, reach where = reach::anywhere)
{
    destination d;
    int report[2];
    if (::pipe(report) != 0)
        return d;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        if ((prepare && !prepare()) || ::chdir(from.c_str()) != 0 ||
            (walked && has_openat2() && (!refuse_openat2() || has_openat2())))
            ::_exit(1);
        d.ran = true;
        const opened_file opened = open_for_update(path.c_str(), where);
        d.refusal = opened.refusal;
        struct stat st {};
        if (opened.refusal == open_refusal::none && ::fstat(opened.file.fd(), &st) == 0) {
            d.dev = st.st_dev;
            d.ino = st.st_ino;
        }
        const int kernel = ::open(path.c_str(), O_PATH);
        d.kernel_reached = kernel >= 0 && ::fstat(kernel, &st) == 0;
        if (d.kernel_reached) {
            d.kernel_regular = S_ISREG(st.st_mode);
            d.kernel_dev = st.st_dev;
            d.kernel_ino = st.st_ino;
        }
        ::_exit(::write(report[1], &d, sizeof d) == sizeof d ? 0 : 1);
    }
    ::close(report[1]);
    if (child > 0 && ::read(report[0], &d, sizeof d) != sizeof d)
        d.ran = false;
    ::close(report[0]);
    ::waitpid(child, nullptr, 0);
    return d;
}

// Every way a path can end, own links only: the safe open reaches the file
// the kernel's walk reaches, or refuses where the kernel fails, both in one
// call and walked; a folder, a FIFO or a device is looked at and refused.
TEST_F(SafeOpen, EndsWhereTheKernelsWalkEnds)
{
    const std::string top = path("");
    for (const char* folder : {"sub", "deep"})
        ASSERT_EQ(::mkdir(path(folder).c_str(), 0755), 0);
    const std::string long_name(NAME_MAX, 'n');
    for (const std::string file : {"f", "sub/g", long_name.c_str()})
        write_file(path(file), "audio");
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    const int open_f = ::open(path("f").c_str(), O_RDONLY);
    ASSERT_GE(open_f, 0);
    const std::string fd_path = "/proc/self/fd/" + std::to_string(open_f);
    std::vector<std::pair<std::string, std::string>> links{
        {"link-f", "f"},         {"link-sub", "sub"}, {"sub/up", "../f"},    {"abs-f", path("f")},
        {"chain-1", "chain-2"},  {"chain-2", "f"},    {"loop-a", "loop-b"},  {"loop-b", "loop-a"},
        {"dangling", "missing"}, {"to-root", "/"},    {"sub-slash", "sub/"}, {"fd-link", fd_path},
        {"hop-40", "f"},
    };
    for (int hop = 0; hop < 40; ++hop)
        links.emplace_back("hop-" + std::to_string(hop), "hop-" + std::to_string(hop + 1));
    for (const auto& [name, text] : links)
        ASSERT_EQ(::symlink(text.c_str(), path(name).c_str()), 0) << name;

    // path("f"), made n bytes long by "./" and, for an odd count, a slash.
    const auto padded_to = [&](std::size_t n) {
        std::string p = top;
        if ((n - p.size() - 1) % 2 != 0)
            p += '/';
        while (p.size() + 1 < n)
            p += "./";
        return p + "f";
    };
    struct row {
        const char* name;
        std::string path;
        const char* reaches = nullptr;  // the file opened, or else
        open_refusal refusal = open_refusal::unreachable;
    };
    // clang-format off
    const row rows[] = {
        {.name = "a file", .path = "f", .reaches = "f"},
        {.name = "from the current folder", .path = "./f", .reaches = "f"},
        {.name = "up from a folder", .path = "sub/../f", .reaches = "f"},
        {.name = "doubled slashes", .path = "/" + top + "/f", .reaches = "f"},
        {.name = "nothing there", .path = "missing"},
        {.name = "the empty path", .path = ""},
        {.name = "a file with a trailing slash", .path = "f/"},
        {.name = "a file taken for a folder", .path = "f/g"},
        {.name = "a folder", .path = "sub", .refusal = open_refusal::not_regular},
        {.name = "a FIFO", .path = "fifo", .refusal = open_refusal::not_regular},
        {.name = "a device", .path = "/dev/null", .refusal = open_refusal::not_regular},
        {.name = "a link", .path = "link-f", .reaches = "f"},
        {.name = "a folder link", .path = "link-sub/g", .reaches = "sub/g"},
        {.name = "up from a folder link", .path = "link-sub/../f", .reaches = "f"},
        {.name = "a relative link up a folder", .path = "sub/up", .reaches = "f"},
        {.name = "an absolute link", .path = "abs-f", .reaches = "f"},
        {.name = "a chain", .path = "chain-1", .reaches = "f"},
        {.name = "a link to /", .path = "to-root" + top + "/f", .reaches = "f"},
        {.name = "a link's text with a trailing slash", .path = "sub-slash/g", .reaches = "sub/g"},
        {.name = "a link to a file, with a trailing slash", .path = "link-f/"},
        {.name = "a folder link with a trailing slash", .path = "link-sub/", .refusal = open_refusal::not_regular},
        {.name = "a loop", .path = "loop-a"},
        {.name = "a dangling link", .path = "dangling"},
        {.name = "40 links", .path = "hop-1", .reaches = "f"},
        {.name = "41 links", .path = "hop-0"},
        {.name = "a path of PATH_MAX - 1 bytes", .path = padded_to(PATH_MAX - 1), .reaches = "f"},
        {.name = "a path of PATH_MAX bytes", .path = padded_to(PATH_MAX)},
        {.name = "a name of NAME_MAX bytes", .path = long_name, .reaches = long_name.c_str()},
        {.name = "a name of NAME_MAX + 1 bytes", .path = long_name + "n"},
        {.name = "a name of 4000 bytes", .path = std::string(4000, 'n')},
        {.name = "my /proc/self/fd/N", .path = fd_path, .reaches = "f"},
        {.name = "a link to my /proc/self/fd/N", .path = "fd-link", .reaches = "f"},
    };
    // clang-format on
    const bool emulated_walk = !has_openat2();
    for (const row& r : rows) {
        struct stat expected {};
        if (r.reaches != nullptr)
            ASSERT_EQ(::stat(path(r.reaches).c_str(), &expected), 0) << r.reaches;
        for (const bool walked : {false, true}) {
            SCOPED_TRACE(std::string(r.name) + (walked ? ", walked" : ", in one call") + ": " + r.path);
            const destination d = destination_of(top, r.path, walked);
            ASSERT_TRUE(d.ran) << "the child could not " << (walked ? "refuse openat2 (seccomp)" : "run");
            if (r.reaches != nullptr) {
                EXPECT_EQ(d.refusal, open_refusal::none);
                EXPECT_EQ(d.dev, expected.st_dev);
                EXPECT_EQ(d.ino, expected.st_ino);
            } else {
                EXPECT_EQ(d.refusal, r.refusal);
            }
            // As the kernel's own walk: it reaches what was opened, and
            // fails where the path was unreachable.
            EXPECT_EQ(d.kernel_reached, d.refusal != open_refusal::unreachable);
            if (d.refusal == open_refusal::none) {
                EXPECT_EQ(d.kernel_dev, d.dev);
                EXPECT_EQ(d.kernel_ino, d.ino);
            }
            if (d.refusal == open_refusal::not_regular)
                EXPECT_FALSE(d.kernel_regular);
        }
    }
    ::close(open_f);
    EXPECT_EQ(read_file(path("f")), "audio") << "a look wrote";
    if (emulated_walk)
        std::printf("note: no openat2 here (qemu-user, or Linux before 5.6): every path was walked\n");
}

// Beneath the current folder, as tar extracts, a path reaches only what
// lies beneath it, whatever the caller checked of its text: no absolute
// path, no ".." above the folder, no link whose text is either; a ".."
// that stays beneath it, and links that stay, are followed.
TEST_F(SafeOpen, BeneathTheFolderAPathReachesNothingOutside)
{
    write_file(path("f"), "audio");
    ASSERT_EQ(::mkdir(path("in").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(path("in/deeper").c_str(), 0755), 0);
    write_file(path("in/g"), "audio");
    for (const auto& [link, text] : {std::pair<std::string, std::string>{"in/up", "../f"},
                                     {"in/absolute", path("in/g")},
                                     {"in/down", "deeper/../g"}})
        ASSERT_EQ(::symlink(text.c_str(), path(link).c_str()), 0) << link;
    struct row {
        const char* name;
        std::string path;
        const char* reaches = nullptr;  // else refused as outside
    };
    // clang-format off
    const row rows[] = {
        {.name = "a file", .path = "g", .reaches = "in/g"},
        {.name = "up and down again", .path = "deeper/../g", .reaches = "in/g"},
        {.name = "a link that stays", .path = "down", .reaches = "in/g"},
        {.name = "up out of the folder", .path = "../f"},
        {.name = "up out and back in", .path = "../in/g"},
        {.name = "an absolute path", .path = path("in/g")},
        {.name = "a link up out of the folder", .path = "up"},
        {.name = "an absolute link", .path = "absolute"},
    };
    // clang-format on
    for (const row& r : rows) {
        for (const bool walked : {false, true}) {
            SCOPED_TRACE(std::string(r.name) + (walked ? ", walked" : ", in one call") + ": " + r.path);
            const destination d = destination_of(path("in"), r.path, walked, nullptr, reach::beneath_here);
            ASSERT_TRUE(d.ran) << "the child could not " << (walked ? "refuse openat2 (seccomp)" : "run");
            if (r.reaches == nullptr) {
                EXPECT_EQ(d.refusal, open_refusal::outside);
                continue;
            }
            struct stat expected {};
            ASSERT_EQ(::stat(path(r.reaches).c_str(), &expected), 0);
            EXPECT_EQ(d.refusal, open_refusal::none);
            EXPECT_EQ(d.ino, expected.st_ino);
        }
    }
    EXPECT_EQ(read_file(path("f")), "audio") << "a look wrote";
}

// Sets fs.protected_symlinks for the life of the object, then puts back
// what it was. The setting is the machine's: only links placed straight in
// a sticky folder that others may write are affected, and no other test
// places one.
class protected_symlinks {
public:
    explicit protected_symlinks(char value) : was_(read_file(setting))
    {
        std::ofstream(setting) << value;
        set_ = read_file(setting) == std::string(1, value) + "\n";
    }
    protected_symlinks(const protected_symlinks&) = delete;
    protected_symlinks& operator=(const protected_symlinks&) = delete;
    ~protected_symlinks()
    {
        std::ofstream(setting) << was_;
        EXPECT_EQ(read_file(setting), was_) << "fs.protected_symlinks was not put back";
    }

    [[nodiscard]] bool set() const { return set_; }

private:
    static constexpr const char* setting = "/proc/sys/fs/protected_symlinks";
    std::string was_;
    bool set_ = false;
};

// The kernel's own defences hold in the walk, which reads links itself: no
// link is followed on a mount made nosymfollow, and with
// fs.protected_symlinks set, a link in a sticky folder that others may
// write only when it belongs to the user or to the folder's owner; and a
// link on a mount with any other flag (read-only and the like) is followed.
// Each row refused where the kernel's walk fails, or reaching what it
// reaches, in one call and walked.
TEST_F(SafeOpen, KeepsTheKernelsLinkDefences)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can mount, set fs.protected_symlinks and make another user's links";
    constexpr uid_t other = 4242;
    const auto make = [&](const std::string& name, uid_t owner, const char* link_text = nullptr) {
        const std::string at = path(name);
        ASSERT_EQ(link_text != nullptr ? ::symlink(link_text, at.c_str()) : (write_file(at, "audio"), 0), 0) << name;
        ASSERT_EQ(::lchown(at.c_str(), owner, owner), 0) << name;
    };
    for (const auto& [folder, owner] : {std::pair{"sticky", 0u}, std::pair{"their-sticky", other}}) {
        ASSERT_EQ(::mkdir(path(folder).c_str(), 0777), 0);
        ASSERT_EQ(::chmod(path(folder).c_str(), 01777), 0);
        ASSERT_EQ(::chown(path(folder).c_str(), owner, owner), 0);
    }
    make("sticky/theirs", other);
    make("sticky/their-link", other, "theirs");
    make("sticky/my-link", 0, "theirs");
    make("their-sticky/theirs", other);
    make("their-sticky/their-link", other, "theirs");
    ASSERT_EQ(::mkdir(path("mount").c_str(), 0755), 0);
    make("outside", 0);
    // A tmpfs with a file, links to it and a link to a file outside it,
    // then made read-only, nosymfollow or the like.
    const std::string mount_point = path("mount");
    const auto mounted = [&](unsigned long flags) {
        return std::function<bool()>([&, flags] {
            if (!enter_namespaces(CLONE_NEWNS).empty() ||
                ::mount("none", mount_point.c_str(), "tmpfs", 0, nullptr) != 0)
                return false;
            write_file(mount_point + "/f", "audio");
            return ::symlink("f", (mount_point + "/link").c_str()) == 0 &&
                   ::symlink(path("outside").c_str(), (mount_point + "/out").c_str()) == 0 &&
                   ::mkdir((mount_point + "/sub").c_str(), 0755) == 0 &&
                   ::symlink("..", (mount_point + "/sub/up").c_str()) == 0 &&
                   ::mount(nullptr, mount_point.c_str(), nullptr, MS_REMOUNT | MS_BIND | flags, nullptr) == 0;
        });
    };
    struct row {
        const char* name;
        const char* path;
        char protection = '1';  // fs.protected_symlinks
        open_refusal refusal = open_refusal::none;
        unsigned long mount_flags = 0;  // of the tmpfs on mount/, none if 0
    };
    // clang-format off
    const row rows[] = {
        {.name = "another user's link in a sticky folder", .path = "sticky/their-link",
         .refusal = open_refusal::unreachable},
        {.name = "another user's link in a sticky folder, unprotected", .path = "sticky/their-link", .protection = '0'},
        {.name = "my link in a sticky folder", .path = "sticky/my-link"},
        {.name = "the folder owner's link in their sticky folder", .path = "their-sticky/their-link"},
        {.name = "a file on a nosymfollow mount", .path = "mount/f", .mount_flags = MS_NOSYMFOLLOW},
        {.name = "a link on a nosymfollow mount", .path = "mount/link", .refusal = open_refusal::unreachable,
         .mount_flags = MS_NOSYMFOLLOW},
        {.name = "a folder link on a nosymfollow mount", .path = "mount/sub/up/f",
         .refusal = open_refusal::unreachable, .mount_flags = MS_NOSYMFOLLOW},
        {.name = "a link on a mount read-only, nosuid, nodev and noexec", .path = "mount/out",
         .mount_flags = MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC},
    };
    // clang-format on
    const std::string no_mounts = why_no_namespaces(CLONE_NEWNS);
    std::string not_tried;
    for (const row& r : rows) {
        if (r.mount_flags != 0 && !no_mounts.empty()) {
            not_tried.append("\n  ").append(r.name);
            continue;
        }
        const protected_symlinks protection(r.protection);
        ASSERT_TRUE(protection.set()) << "fs.protected_symlinks cannot be set here";
        for (const bool walked : {false, true}) {
            SCOPED_TRACE(std::string(r.name) + (walked ? ", walked" : ", in one call") + ": " + r.path);
            const destination d = destination_of(path(""), r.path, walked,
                                                 r.mount_flags != 0 ? mounted(r.mount_flags) : nullptr);
            ASSERT_TRUE(d.ran) << "the child could not " << (r.mount_flags != 0 ? "mount the tmpfs" : "run");
            EXPECT_EQ(d.refusal, r.refusal);
            EXPECT_EQ(d.kernel_reached, d.refusal == open_refusal::none);
            if (d.refusal == open_refusal::none) {
                EXPECT_EQ(d.kernel_dev, d.dev);
                EXPECT_EQ(d.kernel_ino, d.ino);
            }
        }
    }
    if (!not_tried.empty())
        GTEST_SKIP() << "no mount of a tmpfs here (" << no_mounts << "), so these rows were not tried:" << not_tried;
}

// A link of /proc stands for the process whose folder holds it, and a
// folder of descriptors (fd/) names its process by the folder above it.
// Bound elsewhere, that folder has any folder above it, where a status
// file can say anything: only a folder of the same /proc is a process's,
// and a link there stands for no one, so is refused, though the kernel
// follows it.
TEST_F(SafeOpen, AFolderOfDescriptorsBoundElsewhereStandsForNoProcess)
{
    if (const std::string why = why_no_namespaces(CLONE_NEWNS); !why.empty())
        GTEST_SKIP() << "no private mount namespace here (" << why << ")";
    constexpr int held = 50;
    write_file(path("f"), "audio");
    ASSERT_EQ(::mkdir(path("bound").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(path("bound/fd").c_str(), 0755), 0);
    const std::string status = "Name:\tfake\nUid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\n";
    write_file(path("bound/status"), status);
    const auto bind_descriptors = [&] {
        const int file = ::open(path("f").c_str(), O_RDONLY);
        return file >= 0 && ::dup2(file, held) == held && enter_namespaces(CLONE_NEWNS).empty() &&
               ::mount("/proc/self/fd", path("bound/fd").c_str(), nullptr, MS_BIND, nullptr) == 0;
    };
    for (const bool walked : {false, true}) {
        SCOPED_TRACE(walked ? "walked" : "in one call");
        const destination d = destination_of(path(""), "bound/fd/" + std::to_string(held), walked, bind_descriptors);
        ASSERT_TRUE(d.ran) << "the child could not bind its /proc/self/fd";
        EXPECT_EQ(d.refusal, open_refusal::unreachable);
        EXPECT_TRUE(d.kernel_reached);
    }
}

}  // namespace
