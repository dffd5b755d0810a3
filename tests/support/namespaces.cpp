/*
 * Enters new namespaces from a child process and says in words why they could not be made.
 * in_namespaces forks, has the child call enter_namespaces and then the body, and hears the
 * child's answer through a pipe; why_no_namespaces is the same with an empty body.
 * enter_namespaces makes the caller root of a new user namespace and every mount private in a new
 * mount namespace.
 */
#include "support/namespaces.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "support/test_files.hpp"

namespace {

bool put(const char* file, const std::string& text)
{
    // True only when the file opens, takes all of text in one write, and closes without error.
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool done = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && done;
}

// Why unshare refused these kinds, as errno says, with what can be done
// about it.
std::string why_refused(int kinds)
{
    // Kept before read_file below, which may set errno anew.
    const int error = errno;
    const std::string said = std::strerror(error);
    if ((kinds & CLONE_NEWUSER) != 0) {
        if (read_file("/proc/sys/user/max_user_namespaces") == "0\n")
            return "no user namespaces here (user.max_user_namespaces is 0): " + said;
        if (error == EINVAL)
            return "no user namespace for a process of several threads, as one under an emulator (qemu-user) is: " +
                   said;
        return "no user namespace here (the kernel refuses one in a chroot; a container or a security module can "
               "too): " +
               said;
    }
    return "no private namespaces here" + std::string(::geteuid() != 0 ? " (they need root)" : "") + ": " + said;
}

}  // namespace

std::string enter_namespaces(int kinds)
{
    // Read before unshare, since inside a new user namespace the ids show as unmapped until the
    // maps are written; for uid 1000 the user map becomes "0 1000 1", root inside for that one id
    // alone.
    const std::string uid = std::to_string(::geteuid());
    const std::string gid = std::to_string(::getegid());
    if (::unshare(kinds) != 0)
        return why_refused(kinds);
    // setgroups is denied first: without it a process unprivileged in the outer namespace cannot
    // write the group map.
    if ((kinds & CLONE_NEWUSER) != 0 &&
        !(put("/proc/self/setgroups", "deny") && put("/proc/self/gid_map", "0 " + gid + " 1") &&
          put("/proc/self/uid_map", "0 " + uid + " 1")))
        return "user " + uid + " cannot be made root of its user namespace: " + std::strerror(errno);
    // Else a mount would show in the namespace we came from, where "/" is
    // shared.
    if ((kinds & CLONE_NEWNS) != 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("the mounts cannot be made private here (") + std::strerror(errno) +
               "): in a chroot, its root must be a mount point";
    return "";
}

std::string why_no_namespaces(int kinds)
{
    return in_namespaces(kinds, [] { return std::string(); });
}

std::string in_namespaces(int kinds, const std::function<std::string()>& body)
{
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return "no pipe to hear from a child";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        std::string said = enter_namespaces(kinds);
        if (said.empty())
            said = body();
        // The answer goes in one write, and the child ends by _exit, so the parent's copied exit
        // handlers and unflushed streams do not run twice.
        const bool told = ::write(report[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
        ::_exit(told ? 0 : 1);
    }
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        return "no child process";
    }
    // The reads end at end of file once the child exits, as the write end was closed above; a body
    // that returns "" but is killed by a signal gives "the child process did not end well".
    std::string said;
    char chunk[256];
    for (ssize_t got; (got = ::read(report[0], chunk, sizeof chunk)) > 0;)
        said.append(chunk, static_cast<std::size_t>(got));
    ::close(report[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        said += (said.empty() ? "" : "; ") + std::string("the child process did not end well");
    return said;
}

bool maps_every_user_id()
{
    std::istringstream map(read_file("/proc/self/uid_map"));
    std::string inside, outside, count, more;
    // Only one line of exactly the three fields "0 0 4294967295" counts; any further field or line
    // makes it false.
    return map >> inside >> outside >> count && !(map >> more) && inside == "0" && outside == "0" &&
           count == "4294967295";
}
