#include "support/command.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

void expect_shown(const run_result& r, int status, const std::string& err, const std::string& out)
{
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, out);
}

void expect_ending(const run_result& r, int status, const std::string& err)
{
    expect_shown(r, status, err, "");
}

void expect_success(const run_result& r)
{
    expect_ending(r, 0, "");
}

void expect_refused(const run_result& r, const std::string& path)
{
    expect_ending(r, 1, "Can't open " + path + "\n");
}

// Whether the process waits for a lock: /proc/locks lists each waiter as
// "N: -> POSIX ADVISORY WRITE PID ...".
bool waits_for_lock(pid_t pid)
{
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, arrow, kind, advisory, access;
        long waiter = 0;
        if (fields >> number >> arrow >> kind >> advisory >> access >> waiter && arrow == "->" && waiter == pid)
            return true;
    }
    return false;
}

int open_locked(const std::string& path, short type)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    if (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string unexpected_ending(const run_result& r, int status, const std::string& err)
{
    if (!r.timed_out && r.signal == 0 && r.status == status && r.err == err && r.out.empty())
        return "";
    std::string how = r.timed_out     ? "timed out"
                      : r.signal != 0 ? "killed by signal " + std::to_string(r.signal)
                                      : "ended with status " + std::to_string(r.status);
    return "the run " + how + ", said \"" + r.err + "\" and printed \"" + r.out + "\"; expected status " +
           std::to_string(status) + " and \"" + err + "\"";
}

int bind_socket(const std::string& where)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (where.size() >= sizeof address.sun_path)
        return -1;
    where.copy(address.sun_path, where.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string failure_of(const std::string& command)
{
    FILE* shell = ::popen((command + " 2>&1 >/dev/null").c_str(), "r");
    if (shell == nullptr)
        return "no shell to run " + command;
    std::string said;
    char chunk[256];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, shell)) > 0;)
        said.append(chunk, got);
    const int status = ::pclose(shell);
    if (status == 0)
        return "";
    while (!said.empty() && said.back() == '\n')
        said.pop_back();
    if (!said.empty())
        return command + ": " + said;
    return command + ": status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

namespace {

bool write_executable(const std::string& to, const std::string& bytes)
{
    write_file(to, bytes);
    return !bytes.empty() && ::chmod(to.c_str(), 0755) == 0;
}

}  // namespace

std::string copy_of_tool(const std::string& folder)
{
    std::string binary = folder + "/id3stamp";
    if (!write_executable(binary, read_file(ID3STAMP_TOOL_FILE))) {
        ADD_FAILURE() << "cannot copy " ID3STAMP_TOOL_FILE " to " << binary;
        return "";
    }
#ifdef ID3STAMP_EMULATED
    // The emulator's script (support/programs.cmake), which starts the
    // binary beside it: beside the copy, it starts the copy.
    const std::string emulated = folder + "/id3stamp-emulated";
    if (!write_executable(emulated, read_file(ID3STAMP_BIN))) {
        ADD_FAILURE() << "cannot copy " ID3STAMP_BIN " to " << emulated;
        return "";
    }
    return emulated;
#else
    return binary;
#endif
}

std::string as_nobody(const std::string& folder, run_options& options)
{
    if (::chmod(folder.c_str(), 0755) != 0)
        return "cannot open " + folder + " to nobody";
    options.prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    options.program = copy_of_tool(folder);
    if (options.program.empty())
        return "no copy of the tool";
    // The usage message says that nobody ran the tool itself.
    run_options probe = options;
    probe.args = {};
    const run_result r = run_tool(probe);
    if (r.status == 2 && r.err == "usage: id3stamp file\n")
        return "";
    return "nobody could not run " + options.program + " through setpriv: status " + std::to_string(r.status) + ", " +
           (r.err.empty() ? "nothing said" : "said: " + r.err);
}
