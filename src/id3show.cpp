// id3show [-l] FILE...: prints the ID3v1 record at the end of each FILE as
// the six lines id3stamp reads, so that what it prints, edited or not, tags
// files again; with -l, as one line of a listing per file, keyed by its
// path, for id3load.

#include <array>
#include <cstring>
#include <string_view>

#include "listing.hpp"
#include "messages.hpp"
#include "output.hpp"
#include "record_lines.hpp"
#include "safe_open.hpp"
#include "tag_placement.hpp"

namespace {

// What a file gives: its record, or none, or nothing at all where it could
// not be opened or read (said).
struct shown_file {
    bool read = false;
    tag_probe probe;
};

shown_file read_file(const char* path)
{
    shown_file file;
    const opened_file opened = open_for_reading(path);
    if (opened.refusal != open_refusal::none)
        complain("Can't open ", path);
    else if (!read_tag(opened.file.fd(), file.probe))
        complain("Can't read ", path);
    else
        file.read = true;
    return file;
}

// Holds the six lines of the file at path: its record's, or those of no
// record, for a file that could not be read too, so that the lines stay in
// step with the list. False when it could not be, or a field was not shown
// exactly.
[[nodiscard]] bool show(const char* path, flushed& out)
{
    const shown_file file = read_file(path);
    if ((out = make_room(max_lines_size)) != flushed::ok)
        return false;
    if (!file.read || !file.probe.found) {
        hold(no_record_lines);
        return file.read;
    }
    const written_lines lines = record_lines(file.probe.tail, output_room().first<max_lines_size>());
    hold(lines.size);
    if (!lines.exact)
        complain("Can't show ", path, " exactly");
    return lines.exact;
}

// Holds the line of the file at path, keyed by it; a file that could not
// be read has none.
[[nodiscard]] bool list(const char* path, flushed& out)
{
    const shown_file file = read_file(path);
    if (!file.read)
        return false;
    const std::span<const unsigned char> key(reinterpret_cast<const unsigned char*>(path), std::strlen(path));
    if ((out = make_room(max_listing_line(key.size()))) != flushed::ok)
        return false;
    hold(list_line(key, file.probe.found ? &file.probe.tail : nullptr, output_room()));
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::array<bool, 1> listing{};
    const int first = read_options(argc, argv, "l", listing);
    if (first < 0 || first >= argc)
        return usage("id3show [-l] file...");
    start_output();
    flushed out = flushed::ok;
    if (listing[0] && (out = make_room(listing_header.size())) == flushed::ok)
        hold(listing_header);
    int status = 0;
    for (int i = first; i < argc && out == flushed::ok; ++i) {
        if (!(listing[0] ? list(argv[i], out) : show(argv[i], out)))
            status = 1;
    }
    if (out == flushed::ok)
        out = flush_output();
    if (out == flushed::failed)
        complain("Can't write output");
    return out == flushed::ok ? status : 1;
}
