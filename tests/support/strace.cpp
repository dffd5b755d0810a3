/*
 * Builds strace command lines for the tool and reads back the logs they write. under_strace and
 * stop_after make the options, one of which has strace stop the tool with SIGSTOP at a chosen
 * call; wait_for_stop polls the log for that stop and resume lets the tool go on. log_lines strips
 * the process numbers that -f puts first, normalised_call folds each line into one form across
 * architectures and C libraries, and calls_matching, injected_call and calls_on pick lines out of
 * that list.
 */
#include "support/strace.hpp"

#include <signal.h>
#include <unistd.h>

#include <initializer_list>
#include <regex>
#include <sstream>
#include <string_view>
#include <utility>

#include "support/command.hpp"
#include "support/run_tool.hpp"
#include "support/test_files.hpp"

std::string why_no_strace()
{
#ifdef ID3STAMP_EMULATED
    return "the tool runs under an emulator, whose system calls strace would see";
#else
    // Run once: the static keeps the first answer for every later call.
    static const std::string why = failure_of("strace -qq -o /dev/null true");
    return why;
#endif
}

// Quiet, so that what the tool writes to standard error is all there is
// (-P names a link: strace says what it resolves to). A tool built with
// the sanitizers gets no leak check: it cannot work under ptrace.
std::vector<std::string> under_strace(std::initializer_list<std::string> options)
{
    // -f traces children too; -E sets the variable in the traced program's environment only.
    std::vector<std::string> command{"strace", "-f", "--quiet=attach,personality,exit,path-resolution", "-E",
                                     "ASAN_OPTIONS=detect_leaks=0"};
    command.insert(command.end(), options);
    return command;
}

std::vector<std::string> stop_after(const std::string& calls, int when)
{
    // stop_after("read", 2) gives -e inject=read:signal=SIGSTOP:when=2, a SIGSTOP at the second
    // matching call.
    return {"-e", "inject=" + calls + ":signal=SIGSTOP:when=" + std::to_string(when)};
}

namespace {

// A line's process number, as -f puts it first, or -1.
pid_t process_of(const std::string& line)
{
    pid_t pid = 0;
    std::size_t at = 0;
    for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at)
        pid = pid * 10 + (line[at] - '0');
    // "1234 read(3, 10)" gives 1234; a line with no leading digit gives -1.
    return at > 0 ? pid : -1;
}

std::string without_process(const std::string& line)
{
    // A line of only digits and spaces gives "", as npos is held to the line's length.
    return line.substr(std::min(line.find_first_not_of("0123456789 "), line.size()));
}

}  // namespace

// strace reports the stop once the tool is in it; it writes each line whole.
pid_t wait_for_stop(const std::string& log)
{
    pid_t stopped = -1;
    (void)eventually([&] {
        // The whole log is read afresh on each poll and the last stop in it wins; -1 is returned
        // if none shows within eventually's 5 seconds.
        std::istringstream lines(read_file(log));
        for (std::string line; std::getline(lines, line);) {
            if (line.find("--- stopped by SIGSTOP ---") != std::string::npos)
                stopped = process_of(line);
        }
        return stopped > 0;
    });
    return stopped;
}

bool resume(pid_t pid)
{
    // A pid of 0 or less is refused, since kill would then signal a process group or every process
    // it may.
    return pid > 0 && ::kill(pid, SIGCONT) == 0;
}

bool log_shows(const std::string& log, std::string_view word)
{
    return read_file(log).find(word) != std::string::npos;
}

std::vector<std::string> log_lines(const std::string& log)
{
    std::istringstream text(read_file(log));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
        lines.push_back(without_process(line));
    return lines;
}

namespace {

// The arguments of the call whose list opens at `from`, split at the
// commas between them, not at those in quotes, braces, brackets or
// parentheses; `end` is set where the list closes, or npos for a call
// strace left unfinished.
std::vector<std::string> arguments(const std::string& line, std::size_t from, std::size_t& end)
{
    std::vector<std::string> found;
    std::string argument;
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = from; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            argument += c;
            // An escaped character is copied with its backslash, so \" does not end the quote.
            if (c == '\\' && i + 1 < line.size())
                argument += line[++i];
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (depth == 0 && (c == ',' || c == ')')) {
            // An empty argument is kept only before a comma, so "()" yields no arguments.
            if (!argument.empty() || c == ',')
                found.push_back(argument);
            argument.clear();
            if (c == ')') {
                end = i;
                return found;
            }
            // Skips the one space strace puts after each comma.
            i += i + 1 < line.size() && line[i + 1] == ' ';
            continue;
        }
        quoted = c == '"';
        // Nesting is counted so that commas inside {...}, [...] or a nested (...) stay in one
        // argument: from after the '(' of read(3, "a,b", 4) = 4 it gives 3, "a,b" and 4, with end
        // at the closing parenthesis.
        depth += (c == '(' || c == '{' || c == '[') - (c == ')' || c == '}' || c == ']');
        argument += c;
    }
    end = std::string::npos;
    return found;
}

void erase_all(std::string& text, std::string_view part)
{
    for (std::size_t at; (at = text.find(part)) != std::string::npos;)
        text.erase(at, part.size());
}

// What follows "sa_handler=" in a struct sigaction, up to its comma.
std::string handler_of(const std::string& action)
{
    const std::size_t at = action.find("sa_handler=");
    // 11 is the length of "sa_handler="; {sa_handler=SIG_IGN, sa_mask=[], ...} gives SIG_IGN, and
    // an action without it, such as NULL, comes back whole.
    return at == std::string::npos ? action : action.substr(at + 11, action.find_first_of(",}", at) - at - 11);
}

}  // namespace

std::string normalised_call(const std::string& line)
{
    const std::size_t open = line.find('(');
    // Lines whose text before '(' is not a lower-case name, as "--- SIGSTOP ..." or "+++ exited
    // ...", give "".
    if (open == 0 || open == std::string::npos ||
        line.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != open)
        return "";
    std::size_t end = 0;
    std::vector<std::string> args = arguments(line, open + 1, end);
    if (end == std::string::npos)
        return "";
    std::string name = line.substr(0, open);
    // "= 3", "= -1 ELOOP (Too many levels of symbolic links)", "= ?".
    std::istringstream words(line.substr(end + 1));
    std::string equals, result, error;
    words >> equals >> result;
    if (result == "-1" && words >> error)
        result += " " + error;
    for (std::string& arg : args)
        erase_all(arg, "|O_LARGEFILE");
    const auto keep = [&](std::initializer_list<std::size_t> kept) {
        std::vector<std::string> chosen;
        for (const std::size_t i : kept)
            chosen.push_back(i < args.size() ? args[i] : "?");
        args = chosen;
    };
    const bool of_a_descriptor = name == "fstat" || name == "fstat64" ||
                                 ((name == "newfstatat" || name == "statx") && args.size() > 1 && args[1] == "\"\"");
    if (of_a_descriptor || name == "fstatfs" || name == "fstatfs64") {
        name = of_a_descriptor ? "fstat" : "fstatfs";
        keep({0});
    } else if (name == "fcntl" || name == "fcntl64") {
        name = "fcntl";
        if (args.size() > 1 && args[1].starts_with("F_") && args[1].ends_with("64"))
            args[1].resize(args[1].size() - 2);
    } else if (name == "_llseek" && args.size() == 4) {
        // _llseek(fd, offset, [result], whence) = 0
        name = "lseek";
        // The new offset, strace's "[1234]" without its brackets, replaces the call's result of 0.
        result = args[2].substr(1, args[2].size() - 2);
        keep({0, 1, 3});
    } else if (name == "ftruncate64") {
        name = "ftruncate";
    } else if (name == "openat" && !args.empty() && args[0] == "AT_FDCWD") {
        name = "open";
        // openat(AT_FDCWD, "f", O_RDONLY) = 3 becomes open("f", O_RDONLY) = 3.
        args.erase(args.begin());
    } else if (name == "openat2") {
        keep({0, 1, 2});
    } else if (name == "ppoll" && args.size() > 2) {
        // ppoll(fds, n, NULL, NULL, 8), where there is no poll (arm64).
        name = "poll";
        args = {args[0], args[1], args[2] == "NULL" ? "-1" : args[2]};
    } else if (name == "read" || name == "write" || name == "writev") {
        // Keeps descriptor and count, dropping the bytes: read(3, "abc", 10) = 3 becomes read(3,
        // 10) = 3.
        keep({0, 2});
    } else if (name == "pread64" || name == "pwrite64") {
        keep({0, 2, 3});
    } else if (name == "readlinkat") {
        keep({0, 1, 3});
    } else if (name == "ioctl" && args.size() > 1 && (args[1] == "TIOCGWINSZ" || args[1] == "TCGETS")) {
        // The C library's isatty: musl asks for the window size, glibc for
        // the terminal's settings.
        name = "isatty";
        keep({0});
    } else if (name == "rt_sigaction" && !args.empty()) {
        args = {args[0], args.size() > 1 ? handler_of(args[1]) : "?"};
    }
    std::string call = name + "(";
    for (std::size_t i = 0; i < args.size(); ++i)
        call += (i == 0 ? "" : ", ") + args[i];
    return call + ")" + (result.empty() || result == "?" ? "" : " = " + result);
}

std::vector<std::string> normalised_calls(const std::vector<std::string>& lines)
{
    std::vector<std::string> calls;
    for (const std::string& line : lines) {
        if (std::string call = normalised_call(line); !call.empty())
            calls.push_back(std::move(call));
    }
    return calls;
}

std::vector<std::string> calls_matching(const std::vector<std::string>& lines, const std::string& call)
{
    // call is a regular expression anchored at the line's start, so a literal '(' in it must be
    // escaped.
    const std::regex at_start("^" + call);
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        if (std::regex_search(line, at_start))
            found.push_back(line);
    }
    return found;
}

std::string injected_call(const std::vector<std::string>& lines, std::string& before, const std::string& call)
{
    const std::regex at_start("^" + call);
    before.clear();
    // before collects every line ahead of the first injected match, each with its newline; with no
    // match it holds them all and "" is returned.
    for (const std::string& line : lines) {
        if (line.find("(INJECTED)") != std::string::npos && std::regex_search(line, at_start))
            return line;
        before += line + "\n";
    }
    return "";
}

std::string calls_on(const std::vector<std::string>& lines, const std::string& descriptors)
{
    // descriptors is a regular expression for the first argument, such as "(3|4)": read(3, 10)
    // matches, read(30, 10) does not.
    const std::regex on_them(R"(^(\w+)\()" + descriptors + ",");
    std::size_t first = 0;
    // Calls before the first read of standard input are skipped; with no such read nothing is
    // found.
    while (first < lines.size() && lines[first].rfind("read(0,", 0) != 0)
        ++first;
    std::string found;
    for (std::size_t i = first; i < lines.size(); ++i) {
        std::smatch call;
        const std::string& line = lines[i];
        // Closes, F_DUPFD copies and calls that failed with EBADF are left out.
        if (std::regex_search(line, call, on_them) && call[1] != "close" && line.find("F_DUPFD") == std::string::npos &&
            line.find("EBADF") == std::string::npos)
            found += line + "\n";
    }
    return found;
}

std::string why_not_root_with_strace()
{
    if (::geteuid() != 0)
        return "only root can make links and files that belong to other users";
    return why_no_strace();
}
