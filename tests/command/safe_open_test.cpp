// The safe open: where a path leads, as the kernel's own walk says, both
// by the one-call look and by the walk a component at a time; which
// symbolic links are followed, as any user and as root with other users'
// links; what a rename after the look or while a link is read changes (the
// file looked at is the one written); and which file systems are the
// kernel's interfaces.
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>
#if __has_include(<linux/magic.h>)
#include <linux/magic.h>
#define ID3STAMP_HAS_LINUX_MAGIC
#endif

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/command.hpp"
#include "safe_open.hpp"

// The tests are built as the tool is: with AddressSanitizer or not.
#ifdef __SANITIZE_ADDRESS__
#define ID3STAMP_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ID3STAMP_ADDRESS_SANITIZER
#endif
#endif

namespace {

class SafeOpen : public scratch_dir {};

// ---- Where a path leads, in this process's own calls ----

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
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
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
// openat2 refused when `walked`: the safe open, then the kernel's walk.
// `prepare`, if given, runs first in the child (a mount of its own).
destination destination_of(const std::string& from, const std::string& path, bool walked,
                           const std::function<bool()>& prepare = {})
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
        const opened_file opened = open_for_update(path.c_str());
        d.refusal = opened.refusal;
        struct stat st{};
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
        {"link-f", "f"},           {"link-sub", "sub"},      {"sub/up", "../f"},     {"abs-f", path("f")},
        {"chain-1", "chain-2"},    {"chain-2", "f"},         {"loop-a", "loop-b"},   {"loop-b", "loop-a"},
        {"dangling", "missing"},   {"to-root", "/"},         {"sub-slash", "sub/"},  {"fd-link", fd_path},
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
    const bool emulated_walk = !has_openat2();
    for (const row& r : rows) {
        struct stat expected{};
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
// write only when it belongs to the user or to the folder's owner. Each
// row refused where the kernel's walk fails, or reaching what it reaches,
// in one call and walked.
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
    ASSERT_EQ(::mkdir(path("nosymfollow").c_str(), 0755), 0);
    // A tmpfs mounted nosymfollow, with a file and a link to it.
    const std::string mount_point = path("nosymfollow");
    const auto mount_nosymfollow = [&] {
        return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("none", mount_point.c_str(), "tmpfs", MS_NOSYMFOLLOW, nullptr) == 0 &&
               (std::ofstream(mount_point + "/f") << "audio").good() &&
               ::symlink("f", (mount_point + "/link").c_str()) == 0 && ::mkdir((mount_point + "/sub").c_str(), 0755) == 0 &&
               ::symlink("..", (mount_point + "/sub/up").c_str()) == 0;
    };
    struct row {
        const char* name;
        const char* path;
        char protection = '1';  // fs.protected_symlinks
        open_refusal refusal = open_refusal::none;
        bool nosymfollow = false;
    };
    const row rows[] = {
        {.name = "another user's link in a sticky folder", .path = "sticky/their-link",
         .refusal = open_refusal::unreachable},
        {.name = "another user's link in a sticky folder, unprotected", .path = "sticky/their-link", .protection = '0'},
        {.name = "my link in a sticky folder", .path = "sticky/my-link"},
        {.name = "the folder owner's link in their sticky folder", .path = "their-sticky/their-link"},
        {.name = "a file on a nosymfollow mount", .path = "nosymfollow/f", .nosymfollow = true},
        {.name = "a link on a nosymfollow mount", .path = "nosymfollow/link", .refusal = open_refusal::unreachable,
         .nosymfollow = true},
        {.name = "a folder link on a nosymfollow mount", .path = "nosymfollow/sub/up/f",
         .refusal = open_refusal::unreachable, .nosymfollow = true},
    };
    for (const row& r : rows) {
        const protected_symlinks protection(r.protection);
        ASSERT_TRUE(protection.set()) << "fs.protected_symlinks cannot be set here";
        for (const bool walked : {false, true}) {
            SCOPED_TRACE(std::string(r.name) + (walked ? ", walked" : ", in one call") + ": " + r.path);
            const destination d =
                destination_of(path(""), r.path, walked, r.nosymfollow ? std::function<bool()>(mount_nosymfollow) : nullptr);
            ASSERT_TRUE(d.ran) << "the child could not " << (r.nosymfollow ? "mount a tmpfs nosymfollow (Linux 5.10)" : "run");
            EXPECT_EQ(d.refusal, r.refusal);
            EXPECT_EQ(d.kernel_reached, d.refusal == open_refusal::none);
            if (d.refusal == open_refusal::none) {
                EXPECT_EQ(d.kernel_dev, d.dev);
                EXPECT_EQ(d.kernel_ino, d.ino);
            }
        }
    }
}

// The calls of the tool's run in strace's log (after it was started) that
// used a descriptor of these (a regex: 1, 2 or [12]) and did not fail for
// want of one, but to close it or move what was opened there above it.
std::string calls_on(const std::string& log, const std::string& descriptors)
{
    const std::size_t started = log.rfind("execve(\"" ID3STAMP_TOOL_FILE "\"");
    std::istringstream lines(log.substr(started == std::string::npos ? 0 : started));
    const std::regex on_them(R"(^(\d+ +)?(\w+)\()" + descriptors + ",");
    std::string found;
    for (std::string line; std::getline(lines, line);) {
        std::smatch call;
        if (std::regex_search(line, call, on_them) && call[2] != "close" &&
            line.find("F_DUPFD") == std::string::npos && line.find("EBADF") == std::string::npos)
            found += line + "\n";
    }
    return found;
}

// A run started with standard output or error closed: neither the file nor
// a look's descriptor takes their place, so a message after the open (a
// failed write, a failed undo, a failed close) reaches no file, and none is
// written where the stream was closed. The file ends as it does with the
// streams open; each row in one call and walked.
TEST_F(SafeOpen, NoDescriptorTakesAStandardStreamsPlace)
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
        std::string call = "";            // the call made to fail, after the record's write
    };
    const failure failures[] = {
        {"a write past the file-size limit (Can't write)", {}, 1000, plain},
        {"a failed undo (Can't restore)", {"-e", "inject=ftruncate,ftruncate64:error=EIO:when=1"}, 1050,
         plain + record_for("T").substr(0, 50), "ftruncate"},
        // The file's last close: before it, the look's, and those of the
        // descriptors that landed on a closed stream and were moved.
        {"a failed close (Can't write)", {"-P", file, "-e", "inject=close:error=EIO:when=4"}, RLIM_INFINITY,
         plain + record_for("T"), "close"},
    };
    for (const auto& [closed, out, err] : {std::tuple{"standard output", true, false},
                                           std::tuple{"standard error", false, true},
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
                const run_result r = run_tool(
                    {.args = {file}, .input = input_of("T"), .close_stdout = out, .close_stderr = err, .prefix = prefix});
                expect_ending(r, 1, err ? "" : "Can't " + std::string(f.call == "ftruncate" ? "restore " : "write ") + file + "\n");
                EXPECT_EQ(read_file(file), f.after);
                const std::string traced = read_file(log);
                EXPECT_EQ(walked, traced.find("openat2(") != std::string::npos &&
                                      traced.find("ENOSYS (Function not implemented) (INJECTED)") != std::string::npos)
                    << "walked or not as asked";
                EXPECT_EQ(calls_on(traced, out && err ? "[12]" : out ? "1" : "2"), "")
                    << "the run used the descriptor of a stream that was closed";
                if (!f.call.empty()) {
                    const std::size_t injected = traced.find(") (INJECTED)", traced.find(f.call + "("));
                    EXPECT_NE(injected, std::string::npos) << "no " << f.call << " was made to fail";
                    EXPECT_LT(traced.find("pwrite64("), injected) << f.call << " failed before the record's write";
                }
            }
        }
    }
}

// ---- Which file systems are the kernel's interfaces ----

// Settings of the kernel pass for regular files. These would take a record
// harmlessly (the test's own name; a number that refuses text), and nothing
// must be opened for writing on them even so.
TEST_F(SafeOpen, RefusesKernelSettings)
{
    for (const char* file : {"/proc/self/comm", "/sys/kernel/rcu_expedited"}) {
        SCOPED_TRACE(file);
        struct stat st{};
        if (::stat(file, &st) != 0)
            continue;  // a kernel built without it
        ASSERT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(open_for_update(file).refusal, open_refusal::kernel_interface);
    }
}

// Most kernel file systems cannot be mounted here to be tried, so each
// number that <linux/magic.h> names is classified: a mistyped one in the
// table would let its file system's settings be written.
TEST(KernelFileSystems, NumbersOfLinuxMagicHAreKernelInterfaces)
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

// What the classification says of a mount point's file system.
enum class verdict { refused, accepted, not_tried };

verdict check_mount_point(const std::string& point)
{
    struct statfs fs{};
    if (::statfs(point.c_str(), &fs) != 0)
        return verdict::not_tried;
    return is_kernel_file_system(static_cast<std::uint32_t>(fs.f_type)) ? verdict::refused : verdict::accepted;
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

// Every kernel interface file system is classified so, by its type alone,
// and stored data is not. Those not mounted here are mounted by root in a
// private mount namespace; those the kernel will not mount are named.
// Where nothing can be mounted, the test checks those mounted and says it
// was skipped, naming the rest.
TEST_F(SafeOpen, EveryKernelFileSystemIsAKernelInterface)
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

// ---- Other users' links, and renames during a run, as the tool meets them ----

// Who owns a link or a file: the user who runs the tool, root, or another.
enum class by { me, root, other };
constexpr uid_t other_user = 4242;

// What another process does during a run, or before it.
enum class meanwhile {
    nothing,
    // "shared/trap" renamed over "shared/link" while the link's text is read
    link_swapped_while_read,
    // the folder "dir" renamed away and a link to "elsewhere" put in its
    // place, once the look is done
    folder_swapped_after_look,
    // "replacement" renamed over "f" once the look is done
    file_swapped_after_look,
    // "mine" given to the other user once the look is done
    owner_changed_after_look,
    // another user's process in a user and mount namespace of its own, where
    // "root" is bind-mounted over "jail/song" and "jail" is its folder
    other_users_namespace,
    // the same, the process not dumpable
    non_dumpable_namespace,
    // another user's process holding "root" open as its descriptor 9, not
    // dumpable
    non_dumpable_holder,
    // another user's process running a set-ID root program, to which it
    // left "root" open as descriptor 9
    set_id_holder,
    // another user's process holding their own file "others" open as its
    // descriptor 9
    holder_of_their_file,
};

// The descriptor the holders keep their file open as.
constexpr int held_descriptor = 9;

// A process of the other user, as meanwhile says, waiting until it is
// destroyed. A process that is not dumpable (which any process may make
// itself, and a set-ID program is) has its /proc links reported as root's.
class other_process {
public:
    // Starts it and waits until it is ready; empty why() when it is.
    other_process(const std::string& fixture, meanwhile kind)
    {
        int ready[2];
        if (::pipe2(input_, O_CLOEXEC) != 0 || ::pipe2(ready, O_CLOEXEC) != 0) {
            why_ = "no pipe";
            return;
        }
        const bool in_namespace = kind == meanwhile::other_users_namespace || kind == meanwhile::non_dumpable_namespace;
        const std::string held = fixture + (kind == meanwhile::holder_of_their_file ? "/others" : "/root");
        const std::string set_id_program = fixture + "/../set-id-cat";
        if (kind == meanwhile::set_id_holder &&
            (!std::filesystem::copy_file("/bin/cat", set_id_program, std::filesystem::copy_options::overwrite_existing) ||
             ::chown(set_id_program.c_str(), 0, 0) != 0 || ::chmod(set_id_program.c_str(), 04755) != 0)) {
            why_ = "no set-ID copy of /bin/cat";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(input_[1]);
            // The step that failed, as the first byte the parent reads.
            const auto fail = [&](char step) {
                (void)!::write(ready[1], &step, 1);
                ::_exit(1);
            };
            // A change of ids leaves a process not dumpable: it is made so
            // again, as an exec would, so that it can write its own maps.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(other_user, other_user, other_user) != 0 ||
                ::setresuid(other_user, other_user, other_user) != 0 || ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0)
                fail('u');
            if (in_namespace && !enter_namespace_of_own(fixture))
                fail('n');
            if (kind == meanwhile::non_dumpable_holder || kind == meanwhile::set_id_holder ||
                kind == meanwhile::holder_of_their_file) {
                const int fd = ::open(held.c_str(), O_RDONLY);
                if (fd < 0 || ::dup2(fd, held_descriptor) != held_descriptor)
                    fail('o');
            }
            if ((kind == meanwhile::non_dumpable_namespace || kind == meanwhile::non_dumpable_holder) &&
                ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
                fail('d');
            if (::dup2(input_[0], 0) != 0)
                fail('i');
            if (kind == meanwhile::set_id_holder) {
                // Ready once the program runs: the pipe closes on exec.
                ::execl(set_id_program.c_str(), "set-id-cat", static_cast<char*>(nullptr));
                fail('x');
            }
            (void)!::write(ready[1], "r", 1);
            char c;
            (void)!::read(0, &c, 1);  // until the parent closes the pipe
            ::_exit(0);
        }
        ::close(input_[0]);
        ::close(ready[1]);
        char said = 0;
        const ssize_t got = ::read(ready[0], &said, 1);
        ::close(ready[0]);
        const bool up = kind == meanwhile::set_id_holder ? got == 0 : got == 1 && said == 'r';
        if (!up)
            why_ = std::string("another user's process could not be made here: failed at step ") + said +
                   " (u: its ids, n: a user and mount namespace of its own, o: its open file, d: not dumpable, "
                   "i: its input, x: the set-ID program)";
        else if (kind == meanwhile::set_id_holder && ids_of(pid_).find("\t0\t") == std::string::npos)
            why_ = "the set-ID program does not run as root here (a file system mounted nosuid?): " + ids_of(pid_);
    }
    other_process(const other_process&) = delete;
    other_process& operator=(const other_process&) = delete;
    ~other_process()
    {
        ::close(input_[1]);  // it ends
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }

    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] const std::string& why() const { return why_; }

    // The "Uid:" line of a process's status.
    static std::string ids_of(pid_t pid)
    {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Uid:", 0) == 0)
                return line;
        }
        return "";
    }

private:
    // In a forked child, as the other user: a user and mount namespace of
    // its own, "root" bound over "jail/song", and "jail" its folder.
    static bool enter_namespace_of_own(const std::string& fixture)
    {
        const auto put = [](const char* file, const std::string& text) {
            const int fd = ::open(file, O_WRONLY);
            const bool done = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            return ::close(fd) == 0 && done;
        };
        const std::string map = "0 " + std::to_string(other_user) + " 1";
        return ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && put("/proc/self/setgroups", "deny") &&
               put("/proc/self/gid_map", map) && put("/proc/self/uid_map", map) &&
               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount((fixture + "/root").c_str(), (fixture + "/jail/song").c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               ::chdir((fixture + "/jail").c_str()) == 0;
    }

    pid_t pid_ = -1;
    int input_[2] = {-1, -1};
    std::string why_;
};

// The files of one run, each also linked into "all/" by a number, so that
// renames cannot hide one from the check of what changed.
class fixture {
public:
    fixture(const std::string& folder, uid_t me) : top_(folder), me_(me) {}

    [[nodiscard]] std::string path(const std::string& name) const { return top_ + "/" + name; }

    void folder(const char* name, by owner, mode_t mode = 0755)
    {
        ASSERT_EQ(::mkdir(path(name).c_str(), mode), 0) << name;
        ASSERT_EQ(::chmod(path(name).c_str(), mode), 0) << name;
        ASSERT_EQ(::chown(path(name).c_str(), uid_of(owner), uid_of(owner)), 0) << name;
    }

    // Open to all: only the rules on links may keep the tool from it.
    void file(const std::string& name, by owner, const std::string& bytes = "audio")
    {
        write_file(path(name), bytes);
        ASSERT_EQ(::chown(path(name).c_str(), uid_of(owner), uid_of(owner)), 0) << name;
        ASSERT_EQ(::chmod(path(name).c_str(), 0666), 0) << name;
        const std::string kept = path("all/" + std::to_string(files_.size()));
        ASSERT_EQ(::link(path(name).c_str(), kept.c_str()), 0) << name;
        files_.push_back({name, kept, bytes});
    }

    void link(const std::string& name, by owner, const std::string& text)
    {
        ASSERT_EQ(::symlink(text.c_str(), path(name).c_str()), 0) << name;
        ASSERT_EQ(::lchown(path(name).c_str(), uid_of(owner), uid_of(owner)), 0) << name;
    }

    // Every file as it was but `tagged` (named as it was made, or none),
    // which ends in the record.
    void expect_only_tagged(const char* tagged) const
    {
        for (const auto& f : files_) {
            const bool is_tagged = tagged != nullptr && f.name == tagged;
            EXPECT_EQ(read_file(f.kept), is_tagged ? f.bytes + record_for("T") : f.bytes) << f.name;
        }
    }

private:
    [[nodiscard]] uid_t uid_of(by owner) const { return owner == by::me ? me_ : owner == by::other ? other_user : 0; }

    struct made {
        std::string name, kept, bytes;
    };
    std::string top_;
    uid_t me_;
    std::vector<made> files_;
};

void make_fixture(fixture& f)
{
    f.folder("all", by::root, 0700);
    f.folder("rootdir", by::root);
    f.folder("sub", by::me);
    f.folder("box", by::other);
    f.folder("jail", by::other);
    f.folder("shared", by::root, 0777);
    f.folder("dir", by::me);
    f.folder("elsewhere", by::me);
    for (const auto& [name, owner] : std::initializer_list<std::pair<const char*, by>>{
             {"mine", by::me}, {"root", by::root}, {"others", by::other}, {"rootdir/f", by::root},
             {"box/song", by::root}, {"box/own", by::other}, {"jail/song", by::other}, {"dir/song", by::me},
             {"elsewhere/song", by::me}, {"f", by::me}})
        f.file(name, owner);
    f.file("replacement", by::me, "other");
    f.file("input", by::me, input_of("T"));
    struct link_row {
        const char* name;
        by owner;
        std::string text;
    };
    for (const link_row& l : std::initializer_list<link_row>{
             {"other-to-root", by::other, "root"},
             {"other-to-mine", by::other, "mine"},
             {"mine-to-mine", by::me, "mine"},
             {"mine-to-root", by::me, f.path("root")},
             {"root-to-mine", by::root, "mine"},
             {"other-to-other", by::other, "others"},
             {"other-folder", by::other, "rootdir"},
             {"other-to-mine-2", by::other, "mine"},
             {"mine-to-other-to-mine", by::me, "other-to-mine-2"},
             {"root-to-mine-2", by::root, "mine"},
             {"mine-to-root-to-mine", by::me, f.path("root-to-mine-2")},
             {"sub/up", by::me, "../mine"},
             {"other-to-input", by::other, "/proc/self/fd/0"},
             {"mine-to-input", by::me, "/proc/self/fd/0"},
             {"loop-a", by::me, "loop-b"},
             {"loop-b", by::me, "loop-a"},
             {"shelf", by::other, "box"},
             {"shared/link", by::me, f.path("mine")},
             {"shared/trap", by::other, f.path("root")},
         })
        f.link(l.name, l.owner, l.text);
}

// Whether strace's log shows a completed call whose text holds `word`.
bool log_shows(const std::string& log, const std::string& word)
{
    return read_file(log).find(word) != std::string::npos;
}

// Every link on the path is followed only when it belongs to the user who
// runs the tool, to root, or to the owner of the file the run writes; its
// text is read from the link judged; and the file written is the one looked
// at, whatever is renamed meanwhile. Each row runs as root and as nobody,
// in one call where the path allows it, and walked (openat2 refused by
// strace); every file of the fixture is then as it was, but the one tagged.
TEST_F(SafeOpen, FollowsOnlyLinksOfTheUserRootOrTheFilesOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make links and files that belong to other users";
    ASSERT_EQ(::chmod(path("").c_str(), 0755), 0);
    struct runner {
        const char* name;
        uid_t uid;
        run_options options;
    };
    std::vector<runner> runners{{"as root", 0, {}}};
    run_options nobody;
    if (const std::string why = as_nobody(path(""), nobody); why.empty())
        runners.push_back({"as nobody", 65534, nobody});
    else
        ADD_FAILURE() << why << "; the rows were run as root only";
    const std::string no_strace = why_no_strace();

    struct row {
        const char* name;
        const char* path;    // given to the tool, in the fixture
        const char* tagged;  // the file written (named as it was made), or none
        meanwhile during = meanwhile::nothing;
        // Another user's descriptors are root's to follow: as nobody the
        // kernel's own walk fails there, and the row tags nothing.
        bool as_root_only = false;
    };
    const row rows[] = {
        {.name = "another user's link to a root file", .path = "other-to-root", .tagged = nullptr},
        {.name = "another user's link to my file", .path = "other-to-mine", .tagged = nullptr},
        {.name = "my link to my file", .path = "mine-to-mine", .tagged = "mine"},
        {.name = "my link to a root file", .path = "mine-to-root", .tagged = "root"},
        {.name = "root's link to my file", .path = "root-to-mine", .tagged = "mine"},
        {.name = "another user's link to their own file", .path = "other-to-other", .tagged = "others"},
        {.name = "another user's folder link leading out of it", .path = "other-folder/f", .tagged = nullptr},
        {.name = "a chain through another user's link", .path = "mine-to-other-to-mine", .tagged = nullptr},
        {.name = "a chain of my link and root's", .path = "mine-to-root-to-mine", .tagged = "mine"},
        {.name = "a relative link up a folder", .path = "sub/up", .tagged = "mine"},
        {.name = "another user's link to the tool's input", .path = "other-to-input", .tagged = nullptr},
        {.name = "my link to the tool's input", .path = "mine-to-input", .tagged = "input"},
        {.name = "a loop", .path = "loop-a", .tagged = nullptr},
        {.name = "a link to a file, with a trailing slash", .path = "mine-to-mine/", .tagged = nullptr},
        {.name = "another user's link to their folder, to their file", .path = "shelf/own", .tagged = "box/own"},
        {.name = "another user's link to their folder, to a root file there", .path = "shelf/song", .tagged = nullptr},
        {.name = "another user's link to /proc/PID/cwd, where a root file is mounted",
         .path = "album/song", .tagged = nullptr, .during = meanwhile::other_users_namespace},
        {.name = "another user's link to /proc/PID/root, where a root file is mounted",
         .path = "rootview/jail/song", .tagged = nullptr, .during = meanwhile::other_users_namespace},
        {.name = "my link to another user's /proc/PID/cwd, where a root file is mounted",
         .path = "mine-to-cwd/song", .tagged = nullptr, .during = meanwhile::other_users_namespace},
        {.name = "my link to /proc/PID/cwd of another user's process that is not dumpable, a root file mounted there",
         .path = "mine-to-cwd/song", .tagged = nullptr, .during = meanwhile::non_dumpable_namespace},
        {.name = "my link to /proc/PID/root of another user's process that is not dumpable, a root file mounted there",
         .path = "mine-to-rootview/jail/song", .tagged = nullptr, .during = meanwhile::non_dumpable_namespace},
        {.name = "my link to /proc/PID/fd/N of another user's process that is not dumpable, holding a root file",
         .path = "mine-to-fd", .tagged = nullptr, .during = meanwhile::non_dumpable_holder},
        {.name = "my link to /proc/PID/fd/N of a set-ID program another user started, holding a root file",
         .path = "mine-to-fd", .tagged = nullptr, .during = meanwhile::set_id_holder},
        {.name = "my link to /proc/PID/fd/N of another user's process, holding their own file",
         .path = "mine-to-fd", .tagged = "others", .during = meanwhile::holder_of_their_file, .as_root_only = true},
        {.name = "my link, swapped for another user's link to a root file while it is read",
         .path = "shared/link", .tagged = "mine", .during = meanwhile::link_swapped_while_read},
        {.name = "a folder swapped for a link after the look",
         .path = "dir/song", .tagged = "dir/song", .during = meanwhile::folder_swapped_after_look},
        {.name = "a file swapped after the look",
         .path = "f", .tagged = "f", .during = meanwhile::file_swapped_after_look},
        {.name = "my file, given to another user after the look",
         .path = "mine", .tagged = nullptr, .during = meanwhile::owner_changed_after_look},
    };
    std::string not_tried;
    for (const runner& who : runners) {
        for (const row& r : rows) {
            for (const bool walked : {false, true}) {
                const std::string name = std::string(r.name) + ", " + who.name + (walked ? ", walked" : "");
                SCOPED_TRACE(name);
                const bool racing = r.during == meanwhile::link_swapped_while_read ||
                                    r.during == meanwhile::folder_swapped_after_look ||
                                    r.during == meanwhile::file_swapped_after_look ||
                                    r.during == meanwhile::owner_changed_after_look;
                if ((walked || racing) && !no_strace.empty()) {
                    not_tried.append("\n  ").append(name).append(": ").append(no_strace);
                    continue;
                }
                const std::string top = path("t");
                std::filesystem::remove_all(top);
                ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
                fixture f(top, who.uid);
                make_fixture(f);
                if (HasFatalFailure())
                    return;
                std::unique_ptr<other_process> other;
                if (r.during >= meanwhile::other_users_namespace) {
                    other = std::make_unique<other_process>(top, r.during);
                    if (!other->why().empty()) {
                        not_tried.append("\n  ").append(name).append(": ").append(other->why());
                        continue;
                    }
                    const std::string proc = "/proc/" + std::to_string(other->pid());
                    f.link("album", by::other, proc + "/cwd");
                    f.link("rootview", by::other, proc + "/root" + top);
                    f.link("mine-to-cwd", by::me, proc + "/cwd");
                    f.link("mine-to-rootview", by::me, proc + "/root" + top);
                    const std::string fd = proc + "/fd/" + std::to_string(held_descriptor);
                    f.link("mine-to-fd", by::me, fd);
                    // The attack itself: the kernel reports root as the
                    // owner of such a process's links.
                    struct stat link{};
                    const bool dumpable = r.during == meanwhile::other_users_namespace ||
                                          r.during == meanwhile::holder_of_their_file;
                    ASSERT_EQ(::lstat((proc + "/cwd").c_str(), &link), 0);
                    EXPECT_EQ(link.st_uid, dumpable ? other_user : 0) << "the owner the kernel reports";
                }

                run_options run = who.options;
                const std::string target = f.path(r.path);
                run.args = {target};
                run.stdin_fd = ::open(f.path("input").c_str(), O_RDONLY);
                ASSERT_GE(run.stdin_fd, 0);
                const std::string log = path("strace.log");
                std::filesystem::remove(log);  // the last run's
                std::vector<std::string> traced;
                if (walked)
                    traced = {"-e", "inject=openat2:error=ENOSYS"};
                std::string awaited;
                if (r.during == meanwhile::link_swapped_while_read) {
                    traced.insert(traced.end(), {"-e", "inject=readlinkat:delay_enter=1000000"});
                    awaited = "S_IFLNK";  // the link's own fstat
                } else if (racing) {
                    traced.insert(traced.end(), {"-P", target, "-e", "inject=/^fstatfs(64)?$:delay_enter=1000000"});
                    awaited = "S_IFREG";  // the fstat of the look
                }
                if (!traced.empty()) {
                    std::vector<std::string> prefix = under_strace({"-o", log});
                    prefix.insert(prefix.end(), traced.begin(), traced.end());
                    prefix.insert(prefix.end(), run.prefix.begin(), run.prefix.end());
                    run.prefix = prefix;
                }
                child_run child = start_tool(run);
                if (!awaited.empty()) {
                    EXPECT_TRUE(eventually([&] { return log_shows(log, awaited); }));
                    if (r.during == meanwhile::link_swapped_while_read) {
                        EXPECT_EQ(::rename(f.path("shared/trap").c_str(), f.path("shared/link").c_str()), 0);
                    } else if (r.during == meanwhile::folder_swapped_after_look) {
                        EXPECT_EQ(::rename(f.path("dir").c_str(), f.path("dir.old").c_str()), 0);
                        EXPECT_EQ(::symlink("elsewhere", f.path("dir").c_str()), 0);
                    } else if (r.during == meanwhile::file_swapped_after_look) {
                        EXPECT_EQ(::rename(f.path("replacement").c_str(), f.path("f").c_str()), 0);
                    } else {
                        EXPECT_EQ(::chown(f.path("mine").c_str(), other_user, other_user), 0);
                    }
                }
                const run_result result = finish_tool(child);
                ::close(run.stdin_fd);
                if (walked)
                    EXPECT_TRUE(log_shows(log, "openat2(") && log_shows(log, "(INJECTED)")) << "not walked";
                const char* tagged = r.as_root_only && who.uid != 0 ? nullptr : r.tagged;
                if (tagged != nullptr)
                    expect_success(result);
                else
                    expect_refused(result, target);
                f.expect_only_tagged(tagged);
            }
        }
    }
    if (!not_tried.empty())
        GTEST_SKIP() << "these rows were not tried:" << not_tried;
}

// A kernel setting mounted over the path after the look (what a user can do
// in a namespace of their own): the run tags the file looked at, and the
// setting is never written. In a private mount and UTS namespace, so that
// nothing reaches the machine, in a child that reports by its exit status.
TEST_F(SafeOpen, AKernelFileMountedAfterTheLookIsNotWritten)
{
    if (const std::string why = why_no_strace(); !why.empty())
        GTEST_SKIP() << why;
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can mount over a file";
    const std::string file = path("f");
    write_file(file, "audio");
    const std::string log = path("strace.log");
    const pid_t child = ::fork();
    if (child == 0) {
        constexpr std::string_view name = "id3stamp-test";
        if (::unshare(CLONE_NEWNS | CLONE_NEWUTS) != 0)
            ::_exit(77);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::sethostname(name.data(), name.size()) != 0)
            ::_exit(78);
        child_run run = start_tool(
            {.args = {file},
             .input = input_of("T"),
             .prefix = under_strace({"-o", log, "-P", file, "-e", "inject=/^fstatfs(64)?$:delay_enter=1000000"})});
        if (!eventually([&] { return log_shows(log, "S_IFREG"); }))
            ::_exit(10);
        if (::mount("/proc/sys/kernel/hostname", file.c_str(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(11);
        const run_result r = finish_tool(run);
        std::array<char, 64> host{};
        ::gethostname(host.data(), host.size() - 1);
        ::_exit(r.status != 0 || !r.err.empty() ? 12 : std::string_view(host.data()) != name ? 13 : 0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private mount and UTS namespace here (unshare refused them)";
    if (WEXITSTATUS(status) == 78)
        GTEST_SKIP() << "the mounts cannot be made private here: / is no mount point (a chroot)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: the look was not seen, 11: the mount failed, 12: the run failed, "
                                         "13: the host name changed";
    EXPECT_EQ(read_file(file), "audio" + record_for("T"));
}

// Where /proc is not the kernel's (a folder someone else made, in a chroot
// or a namespace), /proc/self/fd/3 can lead to another file than the one
// looked at: the check after the open refuses it. In a private mount
// namespace of a child, which reports by its exit status.
TEST_F(SafeOpen, AFakeProcLeadsNowhere)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can mount over /proc";
#ifdef ID3STAMP_ADDRESS_SANITIZER
    GTEST_SKIP() << "a tool built with AddressSanitizer needs the kernel's /proc to start";
#endif
    write_file(path("f"), "audio");
    write_file(path("other"), "other");
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0)
            ::_exit(77);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(78);
        // The tool's look is its descriptor 3, the first after the
        // standard streams.
        if (::mount("none", "/proc", "tmpfs", 0, nullptr) != 0 || ::mkdir("/proc/self", 0755) != 0 ||
            ::mkdir("/proc/self/fd", 0755) != 0 || ::symlink(path("other").c_str(), "/proc/self/fd/3") != 0)
            ::_exit(10);
        const run_result r = run_tool({.args = {path("f")}, .input = input_of("T")});
        ::_exit(r.status == 1 && r.err == "Can't open " + path("f") + "\n" ? 0 : 11);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private mount namespace here (unshare refused it)";
    if (WEXITSTATUS(status) == 78)
        GTEST_SKIP() << "the mounts cannot be made private here: / is no mount point (a chroot)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: the fake /proc was not made, 11: the run was not refused";
    EXPECT_EQ(read_file(path("f")), "audio");
    EXPECT_EQ(read_file(path("other")), "other");
}

}  // namespace
