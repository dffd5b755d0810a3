// What changes between the look at the path and the open, as the built
// tool meets it: a file or a folder renamed, a link swapped while its text
// is read, an owner changed, a kernel setting mounted over the path, a
// /proc that is not the kernel's. The file written is the one looked at,
// or none. strace holds the run still at the moment meant (stop_after)
// while the test makes its change.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/command.hpp"
#include "support/link_fixture.hpp"
#include "support/namespaces.hpp"
#include "support/strace.hpp"

namespace {

using AfterTheLook = scratch_dir;

// The look's fstatfs, its last call on the path before the open, or a
// link's, just before its text is read.
const std::string fstatfs = "/^fstatfs(64)?$";

// Whether every descriptor the process holds past its standard streams is
// an O_PATH one: it has looked, and opened nothing yet.
bool has_only_looked(pid_t pid)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fdinfo";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (std::stoi(entry.path().filename().string()) <= 2)
            continue;
        std::ifstream info(entry.path());
        std::string field;
        unsigned long flags = 0;
        while (info >> field && field != "flags:") {
        }
        if (!(info >> std::oct >> flags) || (flags & O_PATH) == 0)
            return false;
    }
    return !error;
}

// The file written is the one looked at, whatever is renamed meanwhile, and
// a link's text is read from the link judged: strace stops the run once it
// has looked (or has the link open), the change is made, and the run goes
// on. Each row as root and as nobody, in one call and walked; every file of
// the fixture is then as it was, but the one tagged.
TEST_F(AfterTheLook, WritesTheFileLookedAtWhateverChangesMeanwhile)
{
    if (const std::string why = why_not_root_with_strace(); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_EQ(::chmod(path("").c_str(), 0755), 0);
    struct row {
        const char* name;
        const char* path;    // given to the tool, in the fixture
        const char* tagged;  // the file written (named as it was made), or none
        meanwhile during;
        std::function<void(const fixture&)> change;
    };
    // clang-format off
    const row rows[] = {
        {"my link, swapped for another user's link to a root file while it is read", "shared/link", "mine",
         meanwhile::link_swapped_while_read,
         [](const fixture& f) {
             EXPECT_EQ(::rename(f.path("shared/trap").c_str(), f.path("shared/link").c_str()), 0);
         }},
        {"a folder swapped for a link after the look", "dir/song", "dir/song", meanwhile::folder_swapped_after_look,
         [](const fixture& f) {
             EXPECT_EQ(::rename(f.path("dir").c_str(), f.path("dir.old").c_str()), 0);
             EXPECT_EQ(::symlink("elsewhere", f.path("dir").c_str()), 0);
         }},
        {"a file swapped after the look", "f", "f", meanwhile::file_swapped_after_look,
         [](const fixture& f) { EXPECT_EQ(::rename(f.path("replacement").c_str(), f.path("f").c_str()), 0); }},
        {"my file, given to another user after the look", "mine", nullptr, meanwhile::owner_changed_after_look,
         [](const fixture& f) { EXPECT_EQ(::chown(f.path("mine").c_str(), other_user, other_user), 0); }},
    };
    // clang-format on
    const std::string log = path("strace.log");
    std::string not_tried;
    for (const runner& who : runners(path(""), not_tried)) {
        for (const row& r : rows) {
            for (const bool walked : {false, true}) {
                SCOPED_TRACE(std::string(r.name) + ", " + who.name + (walked ? ", walked" : ""));
                const fixture f(path("t"), who.uid);
                if (HasFatalFailure())
                    return;
                std::filesystem::remove(log);  // the last run's
                const std::string target = f.path(r.path);
                // Only the calls on the path count (-P): on the link itself
                // for the link's row, whose first fstatfs is the link's.
                std::vector<std::string> strace = under_strace({"-o", log, "-P", target});
                if (walked)
                    strace.insert(strace.end(), {"-e", "inject=openat2:error=ENOSYS"});
                const std::vector<std::string> stop = stop_after(fstatfs);
                strace.insert(strace.end(), stop.begin(), stop.end());
                const run_result result = run_on_fixture(f, who, target, strace, [&] {
                    const pid_t stopped = wait_for_stop(log);
                    ASSERT_GT(stopped, 0) << "the run was not stopped";
                    EXPECT_TRUE(has_only_looked(stopped)) << "the run was stopped after its open";
                    r.change(f);
                    EXPECT_TRUE(resume(stopped));
                });
                const std::vector<std::string> lines = log_lines(log);
                std::string before;
                EXPECT_EQ(walked, !injected_call(lines, before, "openat2\\(").empty()) << "walked or not as asked";
                if (r.during == meanwhile::link_swapped_while_read) {
                    const std::vector<std::string> seen = calls_matching(lines, "(readlinkat\\(|--- stopped by)");
                    EXPECT_TRUE(!seen.empty() && seen[0].starts_with("--- stopped by"))
                        << "the link's text was read before the run was stopped";
                }
                expect_only_tagged(result, f, r.tagged, target);
            }
        }
    }
    if (!not_tried.empty())
        GTEST_SKIP() << "these rows were not tried:" << not_tried;
}

// A link of /proc stands for its process as it is when it is followed: a
// root process whose ids are read while it is root, and which then becomes
// another user, keeping a file of root's where the link leads, is not taken
// for root. strace stops the run once it has read the process's ids, and
// the process changes them then.
TEST_F(AfterTheLook, AProcessWhoseIdsChangeAfterTheyAreReadIsNotFollowed)
{
    if (const std::string why = why_not_root_with_strace(); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_EQ(::chmod(path("").c_str(), 0755), 0);
    const std::string log = path("strace.log");
    for (const bool turns : {false, true}) {
        SCOPED_TRACE(turns ? "the process becomes another user" : "the process stays root's");
        fixture f(path("t"), 0);
        if (HasFatalFailure())
            return;
        other_process holder(path("t"), meanwhile::root_holder_turning_other);
        ASSERT_EQ(holder.why(), "");
        const std::string proc = "/proc/" + std::to_string(holder.pid());
        f.link("mine-to-fd", by::me, proc + "/fd/" + std::to_string(held_descriptor));
        std::filesystem::remove(log);  // the last run's
        std::vector<std::string> strace = under_strace({"-o", log, "-P", proc + "/status"});
        const std::vector<std::string> stop = stop_after("pread64");
        strace.insert(strace.end(), stop.begin(), stop.end());
        std::string as_nobody_too;  // the run is root's
        const run_result result = run_on_fixture(f, runners(path(""), as_nobody_too).front(), f.path("mine-to-fd"),
                                                 strace, [&] {
                                                     const pid_t stopped = wait_for_stop(log);
                                                     ASSERT_GT(stopped, 0) << "the run was not stopped";
                                                     if (turns)
                                                         EXPECT_TRUE(holder.turn_into_other_user());
                                                     EXPECT_TRUE(resume(stopped));
                                                 });
        expect_only_tagged(result, f, turns ? nullptr : "root", f.path("mine-to-fd"));
    }
}

// A kernel setting mounted over the path after the look (what a user can do
// in a namespace of their own): the run tags the file looked at, and the
// setting is never written. In a private mount and UTS namespace of a
// child, so that nothing reaches the machine.
TEST_F(AfterTheLook, AKernelFileMountedAfterTheLookIsNotWritten)
{
    if (const std::string why = why_no_strace(); !why.empty())
        GTEST_SKIP() << why;
    constexpr int kinds = CLONE_NEWNS | CLONE_NEWUTS;
    if (const std::string why = why_no_namespaces(kinds); !why.empty())
        GTEST_SKIP() << why;
    const std::string file = path("f");
    write_file(file, "audio");
    const std::string log = path("strace.log");
    const auto mount_after_the_look = [&]() -> std::string {
        constexpr std::string_view name = "id3stamp-test";
        if (::sethostname(name.data(), name.size()) != 0)
            return std::string("sethostname: ") + std::strerror(errno);
        std::vector<std::string> strace = under_strace({"-o", log, "-P", file});
        const std::vector<std::string> stop = stop_after(fstatfs);
        strace.insert(strace.end(), stop.begin(), stop.end());
        child_run run = start_tool({.args = {file}, .input = input_of("T"), .prefix = strace});
        const pid_t stopped = wait_for_stop(log);
        const int mounted = ::mount("/proc/sys/kernel/hostname", file.c_str(), nullptr, MS_BIND, nullptr);
        const int error = errno;
        const bool resumed = resume(stopped);
        const run_result r = finish_tool(run);
        std::array<char, 64> host{};
        (void)::gethostname(host.data(), host.size() - 1);
        if (!resumed)
            return "the run was not stopped after its look";
        if (mounted != 0)
            return std::string("the mount failed: ") + std::strerror(error);
        if (std::string_view(host.data()) != name)
            return "the host name became " + std::string(host.data());
        return unexpected_ending(r, 0, "");
    };
    EXPECT_EQ(in_namespaces(kinds, mount_after_the_look), "");
    EXPECT_EQ(read_file(file), "audio" + record_for("T"));
}

// Where /proc is not the kernel's (a folder someone else made, in a chroot
// or a namespace), /proc/self/fd/3 can lead to another file than the one
// looked at: the check after the open refuses it. In a private mount
// namespace of a child.
TEST_F(AfterTheLook, AFakeProcLeadsNowhere)
{
#ifdef ID3STAMP_ADDRESS_SANITIZER
    GTEST_SKIP() << "a tool built with AddressSanitizer needs the kernel's /proc to start";
#endif
    if (const std::string why = why_no_namespaces(CLONE_NEWNS); !why.empty())
        GTEST_SKIP() << why;
    write_file(path("f"), "audio");
    write_file(path("other"), "other");
    const auto run_with_a_fake_proc = [&]() -> std::string {
        // The tool's look is its descriptor 3, the first after the standard
        // streams.
        if (::mount("none", "/proc", "tmpfs", 0, nullptr) != 0 || ::mkdir("/proc/self", 0755) != 0 ||
            ::mkdir("/proc/self/fd", 0755) != 0 || ::symlink(path("other").c_str(), "/proc/self/fd/3") != 0)
            return std::string("the fake /proc was not made: ") + std::strerror(errno);
        const run_result r = run_tool({.args = {path("f")}, .input = input_of("T")});
        return unexpected_ending(r, 1, "Can't open " + path("f") + "\n");
    };
    EXPECT_EQ(in_namespaces(CLONE_NEWNS, run_with_a_fake_proc), "");
    EXPECT_EQ(read_file(path("f")), "audio");
    EXPECT_EQ(read_file(path("other")), "other");
}

}  // namespace
