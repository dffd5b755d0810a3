#include "support/strace.hpp"

#include <signal.h>

#include <regex>
#include <sstream>

#include "support/command.hpp"
#include "support/run_tool.hpp"
#include "support/test_files.hpp"

std::string why_no_strace()
{
#ifdef ID3STAMP_EMULATED
    return "the tool runs under an emulator, whose system calls strace would see";
#else
    static const std::string why = failure_of("strace -qq -o /dev/null true");
    return why;
#endif
}

// Quiet, so that what the tool writes to standard error is all there is
// (-P names a link: strace says what it resolves to). A tool built with
// the sanitizers gets no leak check: it cannot work under ptrace.
std::vector<std::string> under_strace(std::initializer_list<std::string> options)
{
    std::vector<std::string> command{"strace", "-f", "--quiet=attach,personality,exit,path-resolution", "-E",
                                     "ASAN_OPTIONS=detect_leaks=0"};
    command.insert(command.end(), options);
    return command;
}

std::vector<std::string> stop_after(const std::string& calls, int when)
{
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
    return at > 0 ? pid : -1;
}

std::string without_process(const std::string& line)
{
    return line.substr(std::min(line.find_first_not_of("0123456789 "), line.size()));
}

}  // namespace

// strace reports the stop once the tool is in it; it writes each line whole.
pid_t wait_for_stop(const std::string& log)
{
    pid_t stopped = -1;
    (void)eventually([&] {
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

std::vector<std::string> calls_matching(const std::vector<std::string>& lines, const std::string& call)
{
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
    for (const std::string& line : lines) {
        if (line.find("(INJECTED)") != std::string::npos && std::regex_search(line, at_start))
            return line;
        before += line + "\n";
    }
    return "";
}

std::string calls_on(const std::vector<std::string>& lines, const std::string& descriptors)
{
    const std::regex on_them(R"(^(\w+)\()" + descriptors + ",");
    std::size_t first = 0;
    while (first < lines.size() && lines[first].rfind("read(0,", 0) != 0)
        ++first;
    std::string found;
    for (std::size_t i = first; i < lines.size(); ++i) {
        std::smatch call;
        const std::string& line = lines[i];
        if (std::regex_search(line, call, on_them) && call[1] != "close" && line.find("F_DUPFD") == std::string::npos &&
            line.find("EBADF") == std::string::npos)
            found += line + "\n";
    }
    return found;
}
