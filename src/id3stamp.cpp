// id3stamp FILE: writes the ID3v1 record given on standard input at the end
// of FILE, over the record already there or behind the file's last byte.

#include <unistd.h>

#include <csignal>

#include "field_reader.hpp"
#include "messages.hpp"
#include "safe_open.hpp"
#include "tag_placement.hpp"
#include "tag_record.hpp"

namespace {

tag_record record;

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage("id3stamp file");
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
