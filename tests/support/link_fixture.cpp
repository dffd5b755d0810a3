#include "support/link_fixture.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <utility>

#include "support/command.hpp"
#include "support/namespaces.hpp"
#include "support/test_files.hpp"

namespace {

// The "Uid:" line of a process's status.
std::string ids_of(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Uid:", 0) == 0)
            return line;
    }
    return "";
}

// In a forked child, as the other user: a user and mount namespace of its
// own, "root" bound over "jail/song", and "jail" its folder.
bool enter_namespace_of_own(const std::string& fixture)
{
    return enter_namespaces(CLONE_NEWUSER | CLONE_NEWNS).empty() &&
           ::mount((fixture + "/root").c_str(), (fixture + "/jail/song").c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::chdir((fixture + "/jail").c_str()) == 0;
}

}  // namespace

other_process::other_process(const std::string& fixture, meanwhile kind)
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
        const auto become_other_user = [] {
            return ::setgroups(0, nullptr) == 0 && ::setresgid(other_user, other_user, other_user) == 0 &&
                   ::setresuid(other_user, other_user, other_user) == 0 && ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) == 0;
        };
        if (kind != meanwhile::root_holder_turning_other && !become_other_user())
            fail('u');
        if (in_namespace && !enter_namespace_of_own(fixture))
            fail('n');
        if (kind == meanwhile::non_dumpable_holder || kind == meanwhile::set_id_holder ||
            kind == meanwhile::holder_of_their_file || kind == meanwhile::root_holder_turning_other) {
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
        // Until the parent closes the pipe; told to, it becomes the other
        // user.
        for (char c; ::read(0, &c, 1) == 1;) {
            if (!become_other_user())
                fail('t');
            (void)!::write(ready[1], "t", 1);
        }
        ::_exit(0);
    }
    ::close(input_[0]);
    ::close(ready[1]);
    told_ = ready[0];
    char said = 0;
    const ssize_t got = ::read(told_, &said, 1);
    const bool up = kind == meanwhile::set_id_holder ? got == 0 : got == 1 && said == 'r';
    if (!up)
        why_ = std::string("another user's process could not be made here: failed at step ") + said +
               " (u: its ids, n: a user and mount namespace of its own, o: its open file, d: not dumpable, "
               "i: its input, x: the set-ID program)";
    else if (kind == meanwhile::set_id_holder && ids_of(pid_).find("\t0\t") == std::string::npos)
        why_ = "the set-ID program does not run as root here (a file system mounted nosuid?): " + ids_of(pid_);
}

bool other_process::turn_into_other_user()
{
    char said = 0;
    return ::write(input_[1], "t", 1) == 1 && ::read(told_, &said, 1) == 1 && said == 't';
}

other_process::~other_process()
{
    ::close(told_);
    ::close(input_[1]);  // it ends
    if (pid_ > 0)
        ::waitpid(pid_, nullptr, 0);
}

fixture::fixture(const std::string& top, uid_t me) : top_(top), me_(me)
{
    std::filesystem::remove_all(top);
    folder("", by::root);
    folder("all", by::root, 0700);
    folder("rootdir", by::root);
    folder("sub", by::me);
    folder("box", by::other);
    folder("jail", by::other);
    folder("shared", by::root, 0777);
    folder("dir", by::me);
    folder("elsewhere", by::me);
    for (const auto& [name, owner] : std::initializer_list<std::pair<const char*, by>>{{"mine", by::me},
                                                                                       {"root", by::root},
                                                                                       {"others", by::other},
                                                                                       {"thirds", by::third},
                                                                                       {"rootdir/f", by::root},
                                                                                       {"box/song", by::root},
                                                                                       {"box/own", by::other},
                                                                                       {"jail/song", by::other},
                                                                                       {"dir/song", by::me},
                                                                                       {"elsewhere/song", by::me},
                                                                                       {"f", by::me}})
        file(name, owner);
    file("replacement", by::me, "other");
    file("input", by::me, input_of("T"));
    struct link_row {
        const char* name;
        by owner;
        std::string text;
    };
    for (const link_row& l : std::initializer_list<link_row>{
             {"other-to-root", by::other, "root"},
             {"other-to-mine", by::other, "mine"},
             {"mine-to-mine", by::me, "mine"},
             {"mine-to-root", by::me, path("root")},
             {"root-to-mine", by::root, "mine"},
             {"other-to-other", by::other, "others"},
             {"other-to-third", by::other, "thirds"},
             {"other-folder", by::other, "rootdir"},
             {"other-to-mine-2", by::other, "mine"},
             {"mine-to-other-to-mine", by::me, "other-to-mine-2"},
             {"root-to-mine-2", by::root, "mine"},
             {"mine-to-root-to-mine", by::me, path("root-to-mine-2")},
             {"sub/up", by::me, "../mine"},
             {"other-to-input", by::other, "/proc/self/fd/0"},
             {"mine-to-input", by::me, "/proc/self/fd/0"},
             {"loop-a", by::me, "loop-b"},
             {"loop-b", by::me, "loop-a"},
             {"shelf", by::other, "box"},
             {"shared/link", by::me, path("mine")},
             {"shared/trap", by::other, path("root")},
         })
        link(l.name, l.owner, l.text);
}

void fixture::folder(const char* name, by owner, mode_t mode)
{
    ASSERT_EQ(::mkdir(path(name).c_str(), mode), 0) << name;
    ASSERT_EQ(::chmod(path(name).c_str(), mode), 0) << name;
    ASSERT_EQ(::chown(path(name).c_str(), uid_of(owner), uid_of(owner)), 0) << name;
}

void fixture::file(const std::string& name, by owner, const std::string& bytes)
{
    write_file(path(name), bytes);
    ASSERT_EQ(::chown(path(name).c_str(), uid_of(owner), uid_of(owner)), 0) << name;
    ASSERT_EQ(::chmod(path(name).c_str(), 0666), 0) << name;
    const std::string kept = path("all/" + std::to_string(files_.size()));
    ASSERT_EQ(::link(path(name).c_str(), kept.c_str()), 0) << name;
    files_.push_back({name, kept, bytes});
}

void fixture::link(const std::string& name, by owner, const std::string& text)
{
    ASSERT_EQ(::symlink(text.c_str(), path(name).c_str()), 0) << name;
    ASSERT_EQ(::lchown(path(name).c_str(), uid_of(owner), uid_of(owner)), 0) << name;
}

void fixture::expect_only_tagged(const char* tagged) const
{
    for (const auto& f : files_) {
        const bool is_tagged = tagged != nullptr && f.name == tagged;
        EXPECT_EQ(read_file(f.kept), is_tagged ? f.bytes + record_for("T") : f.bytes) << f.name;
    }
}

std::vector<runner> runners(const std::string& folder, std::string& not_tried)
{
    std::vector<runner> who{{"as root", 0, {}}};
    if (!maps_every_user_id()) {
        not_tried += "\n  every row as nobody: this user namespace does not map every id, and nobody's is the number "
                     "unmapped owners show as, trusted as no one (" +
                     read_file("/proc/self/uid_map") + ")";
        return who;
    }
    run_options nobody;
    if (const std::string why = as_nobody(folder, nobody); why.empty())
        who.push_back({"as nobody", 65534, nobody});
    else
        ADD_FAILURE() << why << "; the rows were run as root only";
    return who;
}

run_result run_on_fixture(const fixture& f, const runner& who, const std::string& target,
                          const std::vector<std::string>& strace, const std::function<void()>& during)
{
    run_options run = who.options;
    run.args = {target};
    run.stdin_fd = ::open(f.path("input").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(run.stdin_fd, 0);
    if (!strace.empty())
        run.prefix.insert(run.prefix.begin(), strace.begin(), strace.end());
    child_run child = start_tool(run);
    if (during)
        during();
    run_result result = finish_tool(child);
    ::close(run.stdin_fd);
    return result;
}

void expect_only_tagged(const run_result& result, const fixture& f, const char* tagged, const std::string& target)
{
    if (tagged != nullptr)
        expect_success(result);
    else
        expect_refused(result, target);
    f.expect_only_tagged(tagged);
}
