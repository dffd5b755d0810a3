// id3show FILE...: prints the ID3v1 record at the end of each FILE as the
// six lines id3stamp reads, so that what it prints, edited or not, tags
// files again.

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <span>
#include <string_view>

#include "record_lines.hpp"
#include "safe_open.hpp"
#include "tag_placement.hpp"
#include "visible_text.hpp"

namespace {

// Where standard output or error is a terminal, what goes there is shown in
// visible form (visible_text.hpp), a piece at a time through a buffer of
// this size on the stack: a record's bytes or a path in a shared folder
// must not drive the terminal of whoever shows them. Every path shorter
// than PATH_MAX fits. Uninitialised, it costs a run that shows nothing at
// a terminal no page.
using visible_buffer = std::array<unsigned char, std::size_t{4} * PATH_MAX>;

enum class terminal { unknown, yes, no };
terminal error_terminal = terminal::unknown;

// The path goes out as data, in one write, so that messages of runs side by
// side do not mix; only a path too long for the buffer in visible form
// goes out in several. SIGPIPE is ignored for those writes alone: a
// standard error whose reader is gone must not end the run, while a
// standard output whose reader is gone ends it, as it ends cat. Whether
// standard error is a terminal is asked once, by the first message that
// names a path.
void complain(std::string_view what, const char* path = "", std::string_view after = "")
{
    struct sigaction ignore = {};
    struct sigaction before = {};
    ignore.sa_handler = SIG_IGN;
    const bool ignored = ::sigaction(SIGPIPE, &ignore, &before) == 0;
    std::span<const unsigned char> rest(reinterpret_cast<const unsigned char*>(path), std::strlen(path));
    if (!rest.empty() && error_terminal == terminal::unknown)
        error_terminal = ::isatty(STDERR_FILENO) == 1 ? terminal::yes : terminal::no;
    visible_buffer shown;
    do {
        const std::span<const unsigned char> piece = take_piece(rest, error_terminal == terminal::yes, shown);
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

// The lines of many files go out together: a write per record would cost
// more than the rest of the run.
std::array<unsigned char, std::size_t{64} * 1024> output;
std::size_t held = 0;

// Whether standard output is a terminal, asked once a run, before the
// first file.
bool output_terminal = false;

enum class flushed { ok, reader_gone, failed };

// A standard output left non-blocking by whoever started us (a pipe that
// is full) is waited for, as the input of id3stamp is.
flushed write_out(std::span<const unsigned char> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && errno == EPIPE)
            return flushed::reader_gone;
        if (put == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return flushed::failed;
        pollfd ready{.fd = STDOUT_FILENO, .events = POLLOUT, .revents = 0};
        if (::poll(&ready, 1, -1) < 0)
            return flushed::failed;
    }
    return flushed::ok;
}

// What is held is whole lines, and a field never holds a line feed: at a
// terminal every line feed held ends a line, and stays one.
flushed flush_output()
{
    visible_buffer shown;
    for (std::span<const unsigned char> rest(output.data(), held); !rest.empty();) {
        const std::span<const unsigned char> piece = take_piece(rest, output_terminal, shown, line_feeds::kept);
        if (const flushed out = write_out(piece); out != flushed::ok)
            return out;
    }
    held = 0;
    return flushed::ok;
}

// Room for one more record's lines, flushing what is held when there is not.
[[nodiscard]] flushed make_room()
{
    return output.size() - held < max_lines_size ? flush_output() : flushed::ok;
}

void hold(std::string_view bytes)
{
    std::memcpy(output.data() + held, bytes.data(), bytes.size());
    held += bytes.size();
}

// Holds the six lines of the file at path: its record's, or those of no
// record. False when the file could not be opened or read, or a field not
// shown exactly.
bool show(const char* path)
{
    const opened_file opened = open_for_reading(path);
    if (opened.refusal != open_refusal::none) {
        complain("Can't open ", path);
        hold(no_record_lines);
        return false;
    }
    tag_probe probe;
    if (!read_tag(opened.file.fd(), probe)) {
        complain("Can't read ", path);
        hold(no_record_lines);
        return false;
    }
    if (!probe.found) {
        hold(no_record_lines);
        return true;
    }
    const written_lines lines = record_lines(probe.tail, std::span(output).subspan(held).first<max_lines_size>());
    held += lines.size;
    if (!lines.exact)
        complain("Can't show ", path, " exactly");
    return lines.exact;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        complain("usage: id3show file...");
        return 2;
    }
    output_terminal = ::isatty(STDOUT_FILENO) == 1;
    int status = 0;
    flushed out = flushed::ok;
    for (int i = 1; i < argc && out == flushed::ok; ++i) {
        out = make_room();
        if (out == flushed::ok && !show(argv[i]))
            status = 1;
    }
    if (out == flushed::ok)
        out = flush_output();
    if (out == flushed::failed)
        complain("Can't write output");
    return out == flushed::ok ? status : 1;
}
