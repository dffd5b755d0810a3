#include "support/command.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

void expect_ending(const run_result& r, int status, const std::string& err)
{
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, "");
}

void expect_success(const run_result& r)
{
    expect_ending(r, 0, "");
}

void expect_refused(const run_result& r, const std::string& path)
{
    expect_ending(r, 1, "Can't open " + path + "\n");
}

std::string why_no_strace()
{
#ifdef ID3STAMP_EMULATED
    return "the tool runs under an emulator, whose system calls strace would see";
#else
    static const std::string why = failure_of("strace -qq -o /dev/null true");
    return why;
#endif
}

// A tool built with the sanitizers gets no leak check: it cannot work under
// ptrace.
std::vector<std::string> under_strace(std::initializer_list<std::string> options)
{
    std::vector<std::string> command{"strace", "-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0"};
    command.insert(command.end(), options);
    return command;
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

std::string expect_refused_in_private_namespaces(const std::string& folder, const namespace_command& command)
{
    const std::string in = folder + "/ns-input";
    write_file(in, command.input);
    // The paths go in as the shell's arguments, never into its script.
    const std::string script = "unshare " + command.unshare + " sh -c '" + command.setup + " && \"$0\" " +
                               command.target + " < \"$1\" 2> \"$2\"; echo $? > \"$3\"; " + command.listing +
                               " > \"$4\"' '" + ID3STAMP_BIN + "' '" + in + "' '" + folder + "/ns-err' '" + folder +
                               "/ns-status' '" + folder + "/ns-listing'";
    EXPECT_EQ(std::system(script.c_str()), 0) << script;
    EXPECT_EQ(read_file(folder + "/ns-status"), "1\n");
    EXPECT_EQ(read_file(folder + "/ns-err"), "Can't open " + command.target + "\n");
    return read_file(folder + "/ns-listing");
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
    // The emulator's script, starting the copy instead of the build's binary.
    std::string script = read_file(ID3STAMP_BIN);
    const std::string original = "'" ID3STAMP_TOOL_FILE "'";
    const std::size_t at = script.find(original);
    if (at == std::string::npos) {
        ADD_FAILURE() << ID3STAMP_BIN " does not start " << original;
        return "";
    }
    script.replace(at, original.size(), "'" + binary + "'");
    const std::string emulated = folder + "/id3stamp-emulated";
    if (!write_executable(emulated, script)) {
        ADD_FAILURE() << "cannot write " << emulated;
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
