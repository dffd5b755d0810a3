// A changed file's record written back from its line of a checked listing, as
// id3stamp writes one, into the file the check read.

#include "listing_write_back.hpp"

#include "safe_open.hpp"
#include "tag_placement.hpp"

written_back write_back(const listing_text& text, const named_file& file)
{
    const listed_line line = read_line(bytes_at(text, file.start, file.size));
    opened_file opened = open_for_update(line.file.path.data(), reach::beneath_here);
    if (opened.refusal != open_refusal::none || opened.device != file.device || opened.inode != file.inode)
        return written_back::cant_open;
    switch (stamp_file(opened.file.fd(), line.file.record)) {
    case stamp_status::ok:
        break;
    case stamp_status::cant_write:
        return written_back::cant_write;
    case stamp_status::cant_restore:
        return written_back::cant_restore;
    }
    // No fsync, as id3stamp: a failed close may leave the record in place.
    return opened.file.close() ? written_back::ok : written_back::cant_write;
}
