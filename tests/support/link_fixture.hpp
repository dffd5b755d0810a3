// The fixture of the safe-open tests that run the built tool among other
// users' files and links (tests/command/link_rule_test.cpp and
// after_the_look_test.cpp): files and links owned by the user who runs the
// tool, by root and by another user; processes of that other user, whose
// /proc links the kernel may report as root's; and the users the tool runs
// as. It needs root, which alone can give files to other users.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "support/run_tool.hpp"

// Who owns a link or a file: the user who runs the tool, root, another, or
// a third.
enum class by { me, root, other, third };
// Its id begins with a 9 and holds a 0, the edges of the digits read from
// a process's status.
inline constexpr uid_t other_user = 9042;
inline constexpr uid_t third_user = 9043;

// What another user or process does during a run, or before it.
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
    // a process of root's holding "root" open as its descriptor 9, which
    // becomes the other user when told (turn_into_other_user)
    root_holder_turning_other,
};

// The descriptor the holders keep their file open as.
inline constexpr int held_descriptor = 9;

// A process of the other user, as meanwhile says (other_users_namespace and
// after), waiting until it is destroyed. A process that is not dumpable
// (which any process may make itself, and a set-ID program is) has its
// /proc links reported as root's.
class other_process {
public:
    // Starts it and waits until it is ready; empty why() when it is.
    other_process(const std::string& fixture, meanwhile kind);
    other_process(const other_process&) = delete;
    other_process& operator=(const other_process&) = delete;
    ~other_process();

    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] const std::string& why() const { return why_; }

    // Has a root_holder_turning_other give up root for the other user's
    // ids, keeping its descriptors, and waits until it has.
    [[nodiscard]] bool turn_into_other_user();

private:
    pid_t pid_ = -1;
    int input_[2] = {-1, -1};
    int told_ = -1;  // what it says: ready, and turned
    std::string why_;
};

// The files of one run, in a folder of their own, each also linked into
// "all/" by a number, so that renames cannot hide one from the check of
// what changed.
class fixture {
public:
    // Makes them all in the folder `top`, made afresh (a fatal failure if
    // it cannot), for a run as `me`.
    fixture(const std::string& top, uid_t me);

    [[nodiscard]] std::string path(const std::string& name) const { return top_ + "/" + name; }

    void link(const std::string& name, by owner, const std::string& text);

    // Every file as it was but `tagged` (named as it was made, or none),
    // which ends in the record.
    void expect_only_tagged(const char* tagged) const;

private:
    void folder(const char* name, by owner, mode_t mode = 0755);
    // Open to all: only the rules on links may keep the tool from it.
    void file(const std::string& name, by owner, const std::string& bytes = "audio");
    [[nodiscard]] uid_t uid_of(by owner) const
    {
        return owner == by::me ? me_ : owner == by::other ? other_user : owner == by::third ? third_user : 0;
    }

    struct made {
        std::string name, kept, bytes;
    };
    std::string top_;
    uid_t me_;
    std::vector<made> files_;
};

// Who runs the tool on the fixture.
struct runner {
    const char* name;
    uid_t uid;
    run_options options;
};

// Root, and nobody running a copy of the tool in `folder` (a failed test
// where nobody cannot run it). Not nobody where this user namespace does
// not map every id, as in a container: nobody's id is then the number every
// unmapped owner shows as, which the tool trusts as no one, so nobody's own
// links are not followed there; not_tried says so.
[[nodiscard]] std::vector<runner> runners(const std::string& folder, std::string& not_tried);

// Runs the tool as `who` on `target` in the fixture, its standard input
// the fixture's "input", under strace with these options (-o among them)
// unless there are none; `during`, if given, is called once the run has
// started, and the run is then waited for.
[[nodiscard]] run_result run_on_fixture(const fixture& f, const runner& who, const std::string& target,
                                        const std::vector<std::string>& strace,
                                        const std::function<void()>& during = {});

// The run tagged `tagged` (named as it was made) and nothing else, or, for
// none, refused the target and changed nothing.
void expect_only_tagged(const run_result& result, const fixture& f, const char* tagged, const std::string& target);
