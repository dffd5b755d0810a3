// id3load [-c] [LISTING]: writes the records of a listing (id3show -l) back
// into the files it names, beneath the current folder; with -c, checks that
// each file holds what its line says instead.
//
// The whole listing is read and checked before any file is opened for
// writing: a line that is malformed, names a file outside the folder or
// names a file already named writes nothing anywhere. Only the files whose
// record differs from their line are then written, each as id3stamp writes
// one; the others are not opened for writing.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "decimal.hpp"
#include "file_descriptor.hpp"
#include "listing.hpp"
#include "messages.hpp"
#include "output.hpp"
#include "safe_open.hpp"
#include "tag_placement.hpp"

namespace {

// Memory from the C library, freed when it goes: the programs link no C++
// runtime, and so no operator new.
template <class T>
struct c_array {
    T* items = nullptr;
    std::size_t size = 0;
    std::size_t room = 0;
    c_array() = default;
    c_array(const c_array&) = delete;
    c_array& operator=(const c_array&) = delete;
    ~c_array() { std::free(items); }

    // Room for `more` items after the first `size`; false where there is none.
    [[nodiscard]] bool reserve(std::size_t more)
    {
        if (room - size >= more)
            return true;
        const std::size_t wanted = std::max(room * 2, size + more);
        void* grown = std::realloc(items, wanted * sizeof(T));
        if (grown == nullptr)
            return false;
        items = static_cast<T*>(grown);
        room = wanted;
        return true;
    }
};

// The whole listing, from a descriptor; false where it cannot be read.
bool read_listing(int fd, c_array<unsigned char>& text)
{
    constexpr std::size_t block = std::size_t{64} * 1024;
    for (;;) {
        if (!text.reserve(block))
            return false;
        const ssize_t got = ::read(fd, text.items + text.size, block);
        if (got > 0) {
            text.size += static_cast<std::size_t>(got);
        } else if (got == 0) {
            return true;
        } else if (errno != EINTR && ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_until_ready(fd, POLLIN))) {
            return false;
        }
    }
}

// What became of a file named by a line, once its line and the file were
// read.
enum class file_state : unsigned char { unchanged, changed, cant_open, cant_read };

// A line naming a file, as the check found it.
struct named_file {
    std::size_t line = 0;   // its number, from 1
    std::size_t start = 0;  // its bytes in the listing
    std::size_t size = 0;
    std::size_t path_size = 0;  // the path's column, as written, begins the line
    dev_t device = 0;           // the file, where it could be opened
    ino_t inode = 0;
    file_state state = file_state::unchanged;
};

// Says a fault of the listing: "LISTING:N: " and what is wrong, a column's
// text quoted as written (at most so many bytes of it). All of it goes out
// as data, shown visibly at a terminal: the listing's name and text are
// whoever wrote them.
void tell_fault(std::string_view listing, std::size_t line, std::string_view what,
                std::span<const unsigned char> text = {}, std::string_view after = {})
{
    constexpr std::size_t quoted_at_most = 80;
    std::array<char, PATH_MAX + 256> said{};
    std::size_t at = 0;
    const auto put = [&](std::string_view part) {
        const std::size_t n = std::min(part.size(), said.size() - at);
        std::copy_n(part.begin(), n, said.begin() + static_cast<std::ptrdiff_t>(at));
        at += n;
    };
    put(listing);
    put(":");
    if (at + max_decimal_digits < said.size())
        at += put_decimal(line, said.data() + at);
    put(": ");
    put(what);
    if (text.data() != nullptr) {
        const std::string_view written(reinterpret_cast<const char*>(text.data()), text.size());
        put(" \"");
        put(written.size() > quoted_at_most ? std::string_view(written.data(), quoted_at_most) : written);
        put(written.size() > quoted_at_most ? "...\"" : "\"");
    }
    put(after);
    complain({}, std::string_view(said.data(), at));
}

constexpr std::array<std::string_view, listing_columns> column_names{"path", "title",   "artist", "album",
                                                                     "year", "comment", "track",  "genre"};

// Words around a number, as one text in `room`.
struct worded_number {
    std::array<char, 96> room{};
    std::size_t size = 0;
    [[nodiscard]] std::string_view text() const { return {room.data(), size}; }
};

worded_number words_with(std::string_view before, std::uint64_t number, std::string_view after)
{
    worded_number said;
    std::copy(before.begin(), before.end(), said.room.begin());
    said.size = before.size() + put_decimal(number, said.room.data() + before.size());
    std::copy(after.begin(), after.end(), said.room.begin() + static_cast<std::ptrdiff_t>(said.size));
    said.size += after.size();
    return said;
}

// What is said after a column's quoted text, for each fault of a line.
std::string_view said_of(line_fault fault)
{
    switch (fault) {
    case line_fault::bad_escape:
        return " holds a bad escape";
    case line_fault::comment_with_track:
        return " is over 28 bytes, with a track";
    case line_fault::comment_makes_track:
        return " has a zero byte as its 29th, which would make a track of its 30th";
    case line_fault::track_not_number:
    case line_fault::genre_not_number:
        return " is not a number";
    case line_fault::track_out_of_range:
        return " is not 1 to 255";
    case line_fault::genre_out_of_range:
        return " is not 0 to 255";
    case line_fault::path_too_long:
        return " is too long";
    case line_fault::zero_in_path:
        return " holds a zero byte";
    case line_fault::none:
    case line_fault::columns:
    case line_fault::too_long:
    case line_fault::empty_path:
        break;
    }
    return {};
}

void tell_line_problem(std::string_view listing, std::size_t line, const line_problem& problem)
{
    const std::string_view name = column_names[problem.column];
    switch (problem.fault) {
    case line_fault::none:
        return;
    case line_fault::columns:
        tell_fault(listing, line,
                   words_with("", problem.columns, problem.columns == 1 ? " column, not 8" : " columns, not 8").text());
        return;
    case line_fault::too_long: {
        const auto width = static_cast<std::uint64_t>(field_widths[problem.column - 1]);
        tell_fault(listing, line, name, problem.text, words_with(" is over ", width, " bytes").text());
        return;
    }
    case line_fault::empty_path:
        tell_fault(listing, line, "path is empty");
        return;
    default:
        tell_fault(listing, line, name, problem.text, said_of(problem.fault));
        return;
    }
}

// Whether a path, as its text says, lies outside the current folder: an
// absolute one, or one with a ".." (as tar refuses them).
bool names_outside(const listed_file& file)
{
    const std::string_view path(file.path.data(), file.path_size);
    if (path.front() == '/')
        return true;
    for (std::size_t at = 0; at < path.size();) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (end - at == 2 && path[at] == '.' && path[at + 1] == '.')
            return true;
        at = end + 1;
    }
    return false;
}

std::span<const unsigned char> bytes_at(const c_array<unsigned char>& text, std::size_t start, std::size_t size)
{
    return {text.items + start, size};
}

// The values part of a line, as the listing writes it for this record (or
// none), for comparing.
struct listed_values {
    std::array<unsigned char, max_listing_line(0)> bytes{};
    std::size_t size = 0;
};

listed_values values_line(const tag_record* record)
{
    listed_values line;
    line.size = list_line({}, record, line.bytes);
    return line;
}

// Reads the file a line names, beneath the current folder, and whether its
// record lists as the line does. False where the line names a file outside
// the folder, which is a fault of the listing.
bool check_file(const listed_file& line, named_file& file)
{
    const opened_file opened = open_for_reading(line.path.data(), reach::beneath_here);
    if (opened.refusal == open_refusal::outside)
        return false;
    if (opened.refusal != open_refusal::none) {
        file.state = file_state::cant_open;
        return true;
    }
    file.device = opened.device;
    file.inode = opened.inode;
    tag_probe probe;
    if (!read_tag(opened.file.fd(), probe)) {
        file.state = file_state::cant_read;
        return true;
    }
    const listed_values now = values_line(probe.found ? &probe.tail : nullptr);
    const listed_values meant = values_line(line.has_record ? &line.record : nullptr);
    const bool same = now.size == meant.size &&
                      std::equal(now.bytes.begin(), now.bytes.begin() + now.size, meant.bytes.begin());
    file.state = same ? file_state::unchanged : file_state::changed;
    return true;
}

// The listing read line by line: every fault told, and each file named read
// and compared with its line. False where the listing has a fault.
bool check_listing(std::string_view name, const c_array<unsigned char>& text, c_array<named_file>& files)
{
    bool sound = true;
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size;) {
        ++number;
        const auto line_feed = std::find(text.items + start, text.items + text.size, '\n');
        const std::size_t size = static_cast<std::size_t>(line_feed - (text.items + start));
        const std::span<const unsigned char> line = bytes_at(text, start, size);
        const std::size_t next = start + size + 1;
        if (line_feed == text.items + text.size) {
            tell_fault(name, number, "the listing ends inside this line: it may be cut short");
            return false;
        }
        start = next;
        // A blank line names no file: an editor may leave one at the end.
        if (is_listing_header(line) || line.empty() || (line.size() == 1 && line[0] == '\r'))
            continue;
        listed_file listed;
        const line_problem problem = read_line(line, listed);
        if (problem.fault != line_fault::none) {
            tell_line_problem(name, number, problem);
            sound = false;
            continue;
        }
        if (!files.reserve(1)) {
            complain("Out of memory");
            return false;
        }
        named_file& file = files.items[files.size];
        file = {.line = number,
                .start = next - size - 1,
                .size = size,
                .path_size = static_cast<std::size_t>(std::find(line.begin(), line.end(), '\t') - line.begin())};
        const std::span<const unsigned char> path = line.first(file.path_size);
        if (names_outside(listed)) {
            tell_fault(name, number, "path", path, " is outside this folder");
            sound = false;
        } else if (!check_file(listed, file)) {
            tell_fault(name, number, "path", path, " leads out of this folder");
            sound = false;
        } else {
            ++files.size;
        }
    }
    return sound;
}

// The same file named twice, by its path as written or by its device and
// inode: told, each at its later line.
bool names_each_file_once(std::string_view name, const c_array<unsigned char>& text, c_array<named_file>& files)
{
    const auto path_of = [&](const named_file& f) {
        return std::string_view(reinterpret_cast<const char*>(text.items + f.start), f.path_size);
    };
    bool once = true;
    const auto tell_twice = [&](const named_file& earlier, const named_file& later) {
        tell_fault(name, later.line, "path", bytes_at(text, later.start, later.path_size),
                   words_with(" names the file of line ", earlier.line, "").text());
        once = false;
    };
    named_file* const first = files.items;
    named_file* const last = files.items + files.size;
    std::sort(first, last, [&](const named_file& a, const named_file& b) {
        return path_of(a) != path_of(b) ? path_of(a) < path_of(b) : a.line < b.line;
    });
    for (named_file* f = first; f + 1 < last; ++f) {
        if (path_of(f[0]) == path_of(f[1]))
            tell_twice(f[0], f[1]);
    }
    std::sort(first, last, [](const named_file& a, const named_file& b) {
        return a.device != b.device ? a.device < b.device : a.inode != b.inode ? a.inode < b.inode : a.line < b.line;
    });
    for (named_file* f = first; f + 1 < last; ++f) {
        if (f[0].inode != 0 && f[0].device == f[1].device && f[0].inode == f[1].inode && path_of(f[0]) != path_of(f[1]))
            tell_twice(f[0], f[1]);
    }
    std::sort(first, last, [](const named_file& a, const named_file& b) { return a.line < b.line; });
    return once;
}

// Writes a changed file's record as id3stamp writes one, into the file the
// check read: one put in its place since is not written.
bool write_file(const c_array<unsigned char>& text, const named_file& file, std::string_view path)
{
    listed_file line;
    (void)read_line(bytes_at(text, file.start, file.size), line);
    opened_file opened = open_for_update(line.path.data(), reach::beneath_here);
    if (opened.refusal != open_refusal::none || opened.device != file.device || opened.inode != file.inode) {
        complain("Can't open ", path);
        return false;
    }
    switch (stamp_file(opened.file.fd(), line.record)) {
    case stamp_status::ok:
        break;
    case stamp_status::cant_write:
        complain("Can't write ", path);
        return false;
    case stamp_status::cant_restore:
        complain("Can't restore ", path);
        return false;
    }
    // No fsync, as id3stamp: a failed close may leave the record in place.
    if (!opened.file.close()) {
        complain("Can't write ", path);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::array<bool, 1> checking{};
    const int first = read_options(argc, argv, "c", checking);
    if (first < 0 || argc - first > 1)
        return usage("id3load [-c] [listing]");
    const bool from_input = first == argc || std::string_view(argv[first]) == "-";
    const std::string_view name = from_input ? "standard input" : argv[first];
    // Past a file-size limit a write must fail and be undone, not kill us.
    (void)std::signal(SIGXFSZ, SIG_IGN);

    c_array<unsigned char> text;
    {
        const file_descriptor listing{from_input ? -1 : ::open(argv[first], O_RDONLY | O_NOCTTY | O_CLOEXEC)};
        if (!from_input && listing.fd() < 0) {
            complain("Can't open ", name);
            return 1;
        }
        if (!read_listing(from_input ? STDIN_FILENO : listing.fd(), text)) {
            complain("Can't read ", name);
            return 1;
        }
    }
    c_array<named_file> files;
    const bool sound = check_listing(name, text, files);
    if (!names_each_file_once(name, text, files) || !sound)
        return 1;

    start_output();
    int status = 0;
    flushed out = flushed::ok;
    for (std::size_t i = 0; i < files.size && out == flushed::ok; ++i) {
        const named_file& file = files.items[i];
        const std::string_view path(reinterpret_cast<const char*>(text.items + file.start), file.path_size);
        switch (file.state) {
        case file_state::unchanged:
            break;
        case file_state::cant_open:
            complain("Can't open ", path);
            status = 1;
            break;
        case file_state::cant_read:
            complain("Can't read ", path);
            status = 1;
            break;
        case file_state::changed:
            if (!checking[0]) {
                status = write_file(text, file, path) ? status : 1;
                break;
            }
            constexpr std::string_view differs = ": differs\n";
            if ((out = make_room(path.size() + differs.size())) == flushed::ok) {
                hold(path);
                hold(differs);
            }
            status = 1;
            break;
        }
    }
    if (out == flushed::ok)
        out = flush_output();
    if (out == flushed::failed)
        complain("Can't write output");
    return out == flushed::ok ? status : 1;
}
