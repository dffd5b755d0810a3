// A byte string handed to the field reader in pieces, as read(2) hands out
// a pipe's or a terminal's bytes: the reader's tests and its fuzz target
// both read through it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "field_reader.hpp"
#include "tag_record.hpp"

struct chopped_input {
    std::string_view input;
    // The most a refill gives (0: as much as asked); with a seed other
    // than 0, each refill gives from 1 to `piece` bytes, as the seed draws.
    std::size_t piece = 0;
    std::uint32_t seed = 0;
    // Reading fails once the input is used up.
    bool fails = false;
    // Like a terminal after Ctrl-D, one end of input here, then more bytes.
    std::size_t end_at = std::string_view::npos;
    std::size_t pos = 0;  // how far it has handed out
};

// The refill function (byte_source::refill_fn) of a chopped_input.
ssize_t next_piece(void* context, std::span<unsigned char> into);

// What the reader made of a chopped input.
struct chopped_reading {
    tag_record record;
    input_status status;
    std::size_t consumed;  // taken(): how far the reader took
};

// Reads one record from `source`, into a blank record, through a buffer
// as large as the tool's.
[[nodiscard]] chopped_reading read_chopped(chopped_input& source);
