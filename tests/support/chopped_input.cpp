#include "support/chopped_input.hpp"

#include <algorithm>
#include <cstring>

ssize_t next_piece(void* context, std::span<unsigned char> into)
{
    auto& p = *static_cast<chopped_input*>(context);
    if (p.fails && p.pos == p.input.size())
        return -1;
    if (p.pos == p.end_at) {
        p.end_at = std::string_view::npos;
        return 0;
    }
    if (p.end_at != std::string_view::npos)
        into = into.first(std::min(into.size(), p.end_at - p.pos));
    std::size_t n = std::min(into.size(), p.input.size() - p.pos);
    if (p.piece != 0 && p.seed != 0) {
        p.seed = p.seed * 1103515245u + 12345u;
        n = std::min(n, 1 + (p.seed >> 16) % p.piece);
    } else if (p.piece != 0) {
        n = std::min(n, p.piece);
    }
    std::memcpy(into.data(), p.input.data() + p.pos, n);
    p.pos += n;
    return static_cast<ssize_t>(n);
}

chopped_reading read_chopped(chopped_input& source)
{
    // As large as the tool's, so that one search can pass probe_after.
    static unsigned char buffer[input_buffer_size];
    chopped_reading out{};
    blank_record(out.record);
    byte_source in{.refill = next_piece, .context = &source, .buffer = buffer};
    out.status = read_fields(out.record, in);
    out.consumed = static_cast<std::size_t>(taken(in));
    return out;
}
