// A whole listing checked before anything is written: every line read, each
// file it names looked at beneath the current folder and its record compared
// with its line, and no file named twice.

#include "listing_check.hpp"

#include <algorithm>
#include <array>

#include "listing.hpp"
#include "safe_open.hpp"
#include "tag_placement.hpp"

namespace {

void tell(fault_teller teller, const listing_fault& fault)
{
    teller.tell(teller.context, fault);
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

// The values part of a line, as the listing writes it for this record (or
// none), for comparing.
struct values_line {
    std::array<unsigned char, max_listing_line(0)> bytes{};
    std::size_t size = 0;
};

values_line values_line_of(const tag_record* record)
{
    values_line line;
    line.size = list_line({}, record, line.bytes);
    return line;
}

// What the look at a file a line names found.
struct file_look {
    bool outside = false;  // the path leads out of the folder: a fault of the listing
    dev_t device = 0;
    ino_t inode = 0;
    file_state state = file_state::unchanged;
};

// Reads the file a line names, beneath the current folder, and whether its
// record lists as the line does.
file_look look_at_file(const listed_file& line)
{
    const opened_file opened = open_for_reading(line.path.data(), reach::beneath_here);
    if (opened.refusal == open_refusal::outside)
        return {.outside = true};
    if (opened.refusal != open_refusal::none)
        return {.state = file_state::cant_open};
    tag_probe probe;
    if (!read_tag(opened.file.fd(), probe))
        return {.device = opened.device, .inode = opened.inode, .state = file_state::cant_read};
    const values_line now = values_line_of(probe.found ? &probe.tail : nullptr);
    const values_line meant = values_line_of(line.has_record ? &line.record : nullptr);
    const bool same = now.size == meant.size &&
                      std::equal(now.bytes.begin(), now.bytes.begin() + now.size, meant.bytes.begin());
    return {
        .device = opened.device, .inode = opened.inode, .state = same ? file_state::unchanged : file_state::changed};
}

// The same file named twice, by its path as written or by its device and
// inode: told, each at its later line. The files are left in the order of
// their lines.
bool names_each_file_once(const listing_text& text, std::span<named_file> files, fault_teller teller)
{
    const auto path_of = [&](const named_file& f) { return path_as_written(text, f); };
    bool once = true;
    const auto tell_twice = [&](const named_file& earlier, const named_file& later) {
        tell(teller, {.kind = fault_kind::named_twice,
                      .line = later.line,
                      .path = bytes_at(text, later.start, later.path_size),
                      .earlier = earlier.line});
        once = false;
    };
    std::sort(files.begin(), files.end(), [&](const named_file& a, const named_file& b) {
        return path_of(a) != path_of(b) ? path_of(a) < path_of(b) : a.line < b.line;
    });
    for (std::size_t i = 0; i + 1 < files.size(); ++i) {
        if (path_of(files[i]) == path_of(files[i + 1]))
            tell_twice(files[i], files[i + 1]);
    }
    std::sort(files.begin(), files.end(), [](const named_file& a, const named_file& b) {
        return a.device != b.device ? a.device < b.device : a.inode != b.inode ? a.inode < b.inode : a.line < b.line;
    });
    for (std::size_t i = 0; i + 1 < files.size(); ++i) {
        const named_file& f = files[i];
        const named_file& g = files[i + 1];
        if (f.inode != 0 && f.device == g.device && f.inode == g.inode && path_of(f) != path_of(g))
            tell_twice(f, g);
    }
    std::sort(files.begin(), files.end(), [](const named_file& a, const named_file& b) { return a.line < b.line; });
    return once;
}

}  // namespace

checked_listing check_listing(const listing_text& text, fault_teller teller)
{
    checked_listing checked;
    c_array<named_file>& files = checked.files;
    std::size_t number = 0;
    for (std::size_t next = 0; next < text.size;) {
        ++number;
        const std::size_t start = next;
        const auto line_feed = std::find(text.items + start, text.items + text.size, '\n');
        if (line_feed == text.items + text.size) {
            tell(teller, {.kind = fault_kind::cut_short, .line = number});
            checked.sound = false;
            break;
        }
        const std::size_t size = static_cast<std::size_t>(line_feed - (text.items + start));
        const std::span<const unsigned char> line = bytes_at(text, start, size);
        next = start + size + 1;
        // A blank line names no file: an editor may leave one at the end.
        if (is_listing_header(line) || line.empty() || (line.size() == 1 && line[0] == '\r'))
            continue;
        const listed_line listed = read_line(line);
        if (listed.problem.fault != line_fault::none) {
            tell(teller, {.kind = fault_kind::line, .line = number, .problem = listed.problem});
            checked.sound = false;
            continue;
        }
        if (!files.reserve(1)) {
            tell(teller, {.kind = fault_kind::out_of_memory, .line = number});
            checked.sound = false;
            break;
        }
        const std::size_t path_size =
            static_cast<std::size_t>(std::find(line.begin(), line.end(), '\t') - line.begin());
        const std::span<const unsigned char> path = line.first(path_size);
        if (names_outside(listed.file)) {
            tell(teller, {.kind = fault_kind::outside, .line = number, .path = path});
            checked.sound = false;
            continue;
        }
        const file_look look = look_at_file(listed.file);
        if (look.outside) {
            tell(teller, {.kind = fault_kind::leads_out, .line = number, .path = path});
            checked.sound = false;
            continue;
        }
        files.items[files.size++] = {.line = number,
                                     .start = start,
                                     .size = size,
                                     .path_size = path_size,
                                     .device = look.device,
                                     .inode = look.inode,
                                     .state = look.state};
    }
    if (!names_each_file_once(text, {files.items, files.size}, teller))
        checked.sound = false;
    return checked;
}
