// What the programs say, and how they read their command line: one line a
// message on standard error, a path in it shown visibly where standard error is
// a terminal, and the options that lead the operands.

#include "messages.hpp"

#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>

#include "visible_text.hpp"

namespace {

enum class terminal { unknown, yes, no };
terminal error_terminal = terminal::unknown;

// Whether standard error is a terminal, asked once a run, and only by a
// message that names a path.
bool error_is_terminal()
{
    if (error_terminal == terminal::unknown)
        error_terminal = ::isatty(STDERR_FILENO) == 1 ? terminal::yes : terminal::no;
    return error_terminal == terminal::yes;
}

}  // namespace

// SIGPIPE is ignored for the writes alone: a standard output whose reader
// is gone still ends a run, as it ends cat. A path is made visible through
// a buffer on the stack, left uninitialised, so that a run that says
// nothing touches none of it; every path shorter than PATH_MAX fits, and
// only a longer one goes out in several writes.
void complain(std::string_view what, std::string_view path, std::string_view after)
{
    struct sigaction ignore = {};
    struct sigaction before = {};
    ignore.sa_handler = SIG_IGN;
    const bool ignored = ::sigaction(SIGPIPE, &ignore, &before) == 0;
    std::span<const unsigned char> rest(reinterpret_cast<const unsigned char*>(path.data()), path.size());
    const bool visible = !rest.empty() && error_is_terminal();
    std::array<unsigned char, std::size_t{4} * PATH_MAX> shown;  // a byte is at most M-^X
    do {
        const std::span<const unsigned char> piece = take_piece(rest, visible, shown);
        const bool last = rest.empty();
        iovec parts[] = {
            {const_cast<char*>(what.data()), what.size()},
            {const_cast<unsigned char*>(piece.data()), piece.size()},
            {const_cast<char*>(after.data()), last ? after.size() : 0},
            {const_cast<char*>("\n"), last ? 1U : 0U},
        };
        while (::writev(STDERR_FILENO, parts, 4) < 0 && errno == EINTR) {
        }
        what = {};
    } while (!rest.empty());
    if (ignored)
        (void)::sigaction(SIGPIPE, &before, nullptr);
}

int usage(std::string_view text)
{
    complain("usage: ", {}, text);
    return 2;
}

int read_options(int argc, char** argv, std::string_view known, std::span<bool> found)
{
    int at = 1;
    for (; at < argc && argv[at][0] == '-' && argv[at][1] != '\0'; ++at) {
        const std::string_view option(argv[at] + 1);
        if (option == "-")
            return at + 1;
        for (const char letter : option) {
            const std::size_t which = known.find(letter);
            if (which == std::string_view::npos)
                return -1;
            found[which] = true;
        }
    }
    return at;
}
