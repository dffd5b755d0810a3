// Reads the kernel's small texts (a setting, a user namespace's map, a
// process's status) and the numbers in them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "file_descriptor.hpp"

// What the file holds, read in one call: its text, or nothing where it is
// not open, cannot be read or does not fit.
[[nodiscard]] std::string_view read_whole(const file_descriptor& file, std::span<char> into);

// A text read a number at a time.
struct numbers {
    std::string_view text;
    std::size_t at = 0;  // where the next number is looked for
};

// The next decimal number, behind tabs and spaces, which it moves past;
// none where none starts there, or it is too large for a user id.
[[nodiscard]] std::optional<uid_t> next_id(numbers& in);

// The next ids.size() numbers into ids; false where one is missing.
[[nodiscard]] bool next_ids(numbers& in, std::span<uid_t> ids);
