// A program's standard output, held in one buffer and written out when
// more might not fit, and at the end.
//
// A write per record would cost more than the rest of a run. At a terminal it goes out
// in visible form (visible_text.hpp), but for the line feeds that end its
// lines: what is held must be whole lines, each with no line feed but its
// last byte. A standard output left non-blocking by whoever started us (a
// pipe that is full) is waited for.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// How much may be held at once.
inline constexpr std::size_t output_buffer_size = std::size_t{64} * 1024;

enum class flushed { ok, reader_gone, failed };

// Asks, once, whether standard output is a terminal: before anything is
// held.
void start_output();

// Room for `size` bytes more (at most output_buffer_size), what is held
// written out first where they might not fit.
[[nodiscard]] flushed make_room(std::size_t size);

// Where the next bytes go, and that `size` of them were put there.
[[nodiscard]] std::span<unsigned char> output_room();
void hold(std::size_t size);

// Copies bytes into the room made for them, and holds them.
void hold(std::string_view bytes);

// Writes out all that is held. reader_gone where the reader has gone (EPIPE,
// where SIGPIPE is ignored); failed for any other failure, after which
// nothing more is written.
[[nodiscard]] flushed flush_output();
