// A whole listing checked before anything is written: every line read,
// each file it names looked at beneath the current folder and its record
// compared with its line, and no file named twice.
//
// A line that is malformed, names a file outside the folder or names a file
// already named is a fault of the listing, and a listing with one writes
// nothing anywhere. Each fault is told as it is found, in its place among
// the opens of the files the lines before it name.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string_view>

#include "listing_reader.hpp"
#include "listing_text.hpp"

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

// The path's column of a file's line, as written.
[[nodiscard]] inline std::string_view path_as_written(const listing_text& text, const named_file& file)
{
    return {reinterpret_cast<const char*>(text.items + file.start), file.path_size};
}

enum class fault_kind {
    line,           // the line is malformed: `problem` says how
    cut_short,      // the listing ends inside the line
    outside,        // the path, as written, lies outside the folder
    leads_out,      // the path leads out of the folder
    named_twice,    // the file was named at line `earlier`
    out_of_memory,  // no room to note the file: the check stops
};

// A fault of the listing, at its line.
struct listing_fault {
    fault_kind kind = fault_kind::line;
    std::size_t line = 0;
    line_problem problem{};
    std::span<const unsigned char> path{};  // the path's column, as written
    std::size_t earlier = 0;
};

// Where the check tells each fault it finds.
struct fault_teller {
    void (*tell)(const void* context, const listing_fault& fault) = nullptr;
    const void* context = nullptr;
};

// What the check found: every file the listing names, in the order of
// their lines, and whether the listing is free of faults.
struct checked_listing {
    c_array<named_file> files;
    bool sound = true;
};

// Checks the whole listing, telling each fault.
[[nodiscard]] checked_listing check_listing(const listing_text& text, fault_teller teller);
