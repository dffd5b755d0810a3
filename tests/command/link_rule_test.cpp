// The rule on links, as the built tool keeps it against other users: which
// links it follows, to whose files, through /proc links of other users'
// processes, as root and as nobody. Changes made during a run are in
// after_the_look_test.cpp; the fixture is support/link_fixture.hpp.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "record_lines.hpp"
#include "support/command.hpp"
#include "support/link_fixture.hpp"
#include "support/namespaces.hpp"
#include "support/strace.hpp"

namespace {

using LinkRule = scratch_dir;

// Every link on the path is followed only when it belongs to the user who
// runs the tool, to root, or to the owner of the file the run writes. Each
// row runs as root and as nobody, in one call where the path allows it, and
// walked (openat2 refused by strace); every file of the fixture is then as
// it was, but the one tagged.
TEST_F(LinkRule, FollowsOnlyLinksOfTheUserRootOrTheFilesOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make links and files that belong to other users";
    ASSERT_EQ(::chmod(path("").c_str(), 0755), 0);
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
    // clang-format off
    const row rows[] = {
        {.name = "another user's link to a root file", .path = "other-to-root", .tagged = nullptr},
        {.name = "another user's link to my file", .path = "other-to-mine", .tagged = nullptr},
        {.name = "my link to my file", .path = "mine-to-mine", .tagged = "mine"},
        {.name = "my link to a root file", .path = "mine-to-root", .tagged = "root"},
        {.name = "root's link to my file", .path = "root-to-mine", .tagged = "mine"},
        {.name = "another user's link to their own file", .path = "other-to-other", .tagged = "others"},
        {.name = "another user's link to a third user's file", .path = "other-to-third", .tagged = nullptr},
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
    };
    // clang-format on
    const std::string log = path("strace.log");
    std::string not_tried;
    for (const runner& who : runners(path(""), not_tried)) {
        for (const row& r : rows) {
            for (const bool walked : {false, true}) {
                const std::string name = std::string(r.name) + ", " + who.name + (walked ? ", walked" : "");
                SCOPED_TRACE(name);
                if (walked && !no_strace.empty()) {
                    not_tried.append("\n  ").append(name).append(": ").append(no_strace);
                    continue;
                }
                fixture f(path("t"), who.uid);
                if (HasFatalFailure())
                    return;
                std::unique_ptr<other_process> other;
                if (r.during != meanwhile::nothing) {
                    other = std::make_unique<other_process>(path("t"), r.during);
                    if (!other->why().empty()) {
                        not_tried.append("\n  ").append(name).append(": ").append(other->why());
                        continue;
                    }
                    const std::string proc = "/proc/" + std::to_string(other->pid());
                    f.link("album", by::other, proc + "/cwd");
                    f.link("rootview", by::other, proc + "/root" + path("t"));
                    f.link("mine-to-cwd", by::me, proc + "/cwd");
                    f.link("mine-to-rootview", by::me, proc + "/root" + path("t"));
                    f.link("mine-to-fd", by::me, proc + "/fd/" + std::to_string(held_descriptor));
                    // The attack itself: the kernel reports root as the
                    // owner of such a process's links.
                    struct stat link {};
                    const bool dumpable = r.during == meanwhile::other_users_namespace ||
                                          r.during == meanwhile::holder_of_their_file;
                    ASSERT_EQ(::lstat((proc + "/cwd").c_str(), &link), 0);
                    EXPECT_EQ(link.st_uid, dumpable ? other_user : 0) << "the owner the kernel reports";
                }
                std::filesystem::remove(log);  // the last run's
                const std::string target = f.path(r.path);
                std::vector<std::string> strace;
                if (walked)
                    strace = under_strace({"-o", log, "-e", "inject=openat2:error=ENOSYS"});
                const run_result result = run_on_fixture(f, who, target, strace);
                std::string before;
                if (walked)
                    EXPECT_NE(injected_call(log_lines(log), before, "openat2\\("), "") << "not walked";
                expect_only_tagged(result, f, r.as_root_only && who.uid != 0 ? nullptr : r.tagged, target);
            }
        }
    }
    if (!not_tried.empty())
        GTEST_SKIP() << "these rows were not tried:" << not_tried;
}

// A user namespace shows every owner it does not map as one number, 65534:
// there, another user's link to a third user's file would pass for the
// file's owner's link, and where the namespace maps the user to that
// number (a mapped nobody), any such link would pass for the user's own.
// That number is trusted as nobody's, by both programs; an owner the
// namespace maps is trusted as ever; where that number cannot be read, no
// owner is. Run as root, in a namespace where it is root and in one where
// it is 65534; in one call and walked.
TEST_F(LinkRule, AnOwnerAUserNamespaceDoesNotMapIsNobodyKnown)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make links and files that belong to other users";
    if (const std::string why = failure_of("unshare --user --map-root-user true"); !why.empty())
        GTEST_SKIP() << "no user namespace here: " << why;
    const std::string no_strace = why_no_strace();
    ASSERT_EQ(::chmod(path("").c_str(), 0755), 0);
    struct space {
        const char* name;
        std::vector<std::string> unshare;
        bool trusts_me;                           // whether the user's own id is told from those unmapped
        const char* overflowuid_error = nullptr;  // of the open of the number they show as
    };
    const space spaces[] = {
        {"root is root", {"unshare", "--user", "--map-root-user"}, true},
        {"root is 65534", {"unshare", "--user", "--map-user=65534", "--map-group=65534"}, false},
        {"root is root, and the number shown for the others cannot be read",
         {"unshare", "--user", "--map-root-user"},
         false,
         "EACCES"},
    };
    struct row {
        const char* name;
        const char* path;
        const char* tagged;  // where the user's own id is trusted
    };
    const row rows[] = {
        {"another user's link to a third user's file", "other-to-third", nullptr},
        {"another user's link to a root file", "other-to-root", nullptr},
        {"my link to my file", "mine-to-mine", "mine"},
    };
    const std::string log = path("strace.log");
    std::string not_tried;
    for (const space& in : spaces) {
        for (const row& r : rows) {
            for (const bool show : {false, true}) {
                for (const bool walked : {false, true}) {
                    const std::string name = std::string(r.name) + ", " + (show ? "id3show" : "id3stamp") + ", where " +
                                             in.name + (walked ? ", walked" : "");
                    SCOPED_TRACE(name);
                    // Every row ends in a link, which is walked in either
                    // case: a failed open of the number is not also combined
                    // with a refused openat2.
                    if (walked && in.overflowuid_error != nullptr)
                        continue;
                    if ((walked || in.overflowuid_error != nullptr) && !no_strace.empty()) {
                        not_tried.append("\n  ").append(name).append(": ").append(no_strace);
                        continue;
                    }
                    const fixture f(path("t"), 0);
                    if (HasFatalFailure())
                        return;
                    runner root{"as root", 0, {.prefix = in.unshare}};
                    if (show)
                        root.options.program = ID3SHOW_BIN;
                    std::filesystem::remove(log);  // the last run's
                    std::vector<std::string> strace;
                    if (walked)
                        strace = under_strace({"-o", log, "-e", "inject=openat2:error=ENOSYS"});
                    if (in.overflowuid_error != nullptr)
                        strace = under_strace({"-o", log, "-P", "/proc/sys/kernel/overflowuid", "-e",
                                               std::string("inject=/^open(at)?$:error=") + in.overflowuid_error});
                    const std::string target = f.path(r.path);
                    const run_result result = run_on_fixture(f, root, target, strace);
                    std::string before;
                    if (walked)
                        EXPECT_NE(injected_call(log_lines(log), before, "openat2\\("), "") << "not walked";
                    // Asked only of an owner the rule would trust: the user's own.
                    if (in.overflowuid_error != nullptr && r.tagged != nullptr)
                        EXPECT_NE(injected_call(log_lines(log), before, "open"), "") << "the number was read";
                    const char* tagged = in.trusts_me ? r.tagged : nullptr;
                    if (!show) {
                        expect_only_tagged(result, f, tagged, target);
                        continue;
                    }
                    // The file's lines, none shown: the fixture's files hold no record.
                    expect_shown(result, tagged != nullptr ? 0 : 1,
                                 tagged != nullptr ? "" : "Can't open " + target + "\n", std::string(no_record_lines));
                    f.expect_only_tagged(nullptr);
                }
            }
        }
    }
    if (!not_tried.empty())
        GTEST_SKIP() << "these rows were not tried:" << not_tried;
}

// Nobody's link to nobody's file, as on a file server whose guests' files
// are nobody's: the file's owner's link wherever 65534 is one user, in the
// initial user namespace and on a kernel without user namespaces, which has
// no map of them; where the map is there but cannot be read, no owner can
// be told and the link is refused. strace makes the map's open fail.
TEST_F(LinkRule, NobodysLinkToNobodysFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make links and files that belong to other users";
    if (!maps_every_user_id())
        GTEST_SKIP() << "this user namespace does not map every id: 65534 is the number unmapped owners show as, "
                        "trusted as no one";
    if (const std::string why = why_no_strace(); !why.empty())
        GTEST_SKIP() << why;
    const std::string file = path("theirs");
    const std::string link = path("link");
    ASSERT_EQ(::symlink("theirs", link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    const std::string log = path("strace.log");
    struct row {
        const char* name;
        const char* error;  // of the map's open, or none
        bool tagged;
    };
    const row rows[] = {
        {"the initial namespace", nullptr, true},
        {"a kernel without user namespaces", "ENOENT", true},
        {"a map that cannot be read", "EACCES", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        write_file(file, "audio");
        ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        std::vector<std::string> strace = under_strace({"-o", log, "-P", "/proc/self/uid_map"});
        if (r.error != nullptr)
            strace.insert(strace.end(), {"-e", std::string("inject=/^open(at)?$:error=") + r.error});
        const run_result result = run_tool({.args = {link}, .input = input_of("T"), .prefix = strace});
        std::string before;
        EXPECT_EQ(injected_call(log_lines(log), before, "open").empty(), r.error == nullptr);
        if (r.tagged)
            expect_success(result);
        else
            expect_refused(result, link);
        EXPECT_EQ(read_file(file), r.tagged ? "audio" + record_for("T") : "audio");
    }
}

}  // namespace
