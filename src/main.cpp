// id3stamp FILE: writes the ID3v1 record given on standard input at the end
// of FILE, over the record already there or behind the file's last byte.

#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <string_view>

#include "field_reader.hpp"
#include "safe_open.hpp"
#include "tag_placement.hpp"
#include "tag_record.hpp"
#include "visible_text.hpp"

namespace {

// The path goes out as data, in one write, so that messages of runs side by
// side do not mix. Where standard error is a terminal, it goes in visible
// form (visible_text.hpp): the name of a file in a shared folder must not
// drive the terminal of whoever reads the message. Every path shorter than
// PATH_MAX fits the buffer so; only a longer one goes out in several
// writes. The buffer is the stack's, and left uninitialised, so that a run
// that says nothing touches none of it. A standard error whose reader is
// gone must not turn the failure into death by SIGPIPE: the status stays 1
// (or 2). Only a run with something to say pays for that, and only one
// that names a path asks whether standard error is a terminal.
void complain(std::string_view what, const char* path = "")
{
    (void)std::signal(SIGPIPE, SIG_IGN);
    std::span<const unsigned char> rest(reinterpret_cast<const unsigned char*>(path), std::strlen(path));
    const bool visible = !rest.empty() && ::isatty(STDERR_FILENO) == 1;
    std::array<unsigned char, std::size_t{4} * PATH_MAX> shown;
    do {
        const std::span<const unsigned char> piece = take_piece(rest, visible, shown);
        iovec parts[] = {
            {const_cast<char*>(what.data()), what.size()},
            {const_cast<unsigned char*>(piece.data()), piece.size()},
            {const_cast<char*>("\n"), rest.empty() ? 1U : 0U},
        };
        while (::writev(STDERR_FILENO, parts, 3) < 0 && errno == EINTR) {
        }
        what = {};
    } while (!rest.empty());
}

tag_record record;

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        complain("usage: id3stamp file");
        return 2;
    }
    const char* path = argv[1];
    blank_record(record);
    // Past a file-size limit a write must fail and be undone, not kill us.
    (void)std::signal(SIGXFSZ, SIG_IGN);

    // Typed at a terminal, a path that cannot be tagged is told at once,
    // before anyone types six lines. The record is read all the same: lines
    // typed or pasted ahead, left unread, would be run by the shell.
    if (::isatty(STDIN_FILENO) != 0 && open_for_update(path).refusal != open_refusal::none) {
        complain("Can't open ", path);
        (void)read_fields(record, STDIN_FILENO);
        return 1;
    }

    switch (read_fields(record, STDIN_FILENO)) {
    case input_status::complete:
        break;
    case input_status::incomplete:
        complain("Incomplete input");
        return 1;
    case input_status::not_a_genre:
        complain("Line 6 is not a genre");
        return 1;
    case input_status::unreadable:
        complain("Can't read input");
        return 1;
    }

    // The file is opened once the input is complete, so that the record goes
    // to the file the path names then: one saved by rename meanwhile, as
    // editors save, gets it, and the old one, gone from the path, does not.
    opened_file opened = open_for_update(path);
    if (opened.refusal != open_refusal::none) {
        complain("Can't open ", path);
        return 1;
    }

    switch (stamp_file(opened.file.fd(), record)) {
    case stamp_status::ok:
        break;
    case stamp_status::cant_write:
        complain("Can't write ", path);
        return 1;
    case stamp_status::cant_restore:
        complain("Can't restore ", path);
        return 1;
    }
    // No fsync, for speed: a failed close may leave the record in place.
    if (!opened.file.close()) {
        complain("Can't write ", path);
        return 1;
    }
    return 0;
}
