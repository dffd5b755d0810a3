// The 128-byte ID3v1 record: its layout, its blank state, and how one is
// recognised at the end of a file.

#include "tag_record.hpp"

#include <cstring>

namespace {
constexpr char marker[] = "TAG";
static_assert(sizeof marker == marker_size + 1);
}  // namespace

void blank_record(tag_record& record)
{
    record.fill(' ');
    // The terminating zero goes along with the marker, into byte 3.
    std::memcpy(record.data(), marker, sizeof marker);
}

bool is_tag(std::span<const unsigned char> tail)
{
    return tail.size() >= marker_size && std::memcmp(tail.data(), marker, marker_size) == 0;
}

std::span<const unsigned char> unpadded(std::span<const unsigned char> field)
{
    std::size_t size = field.size();
    while (size > 0 && (field[size - 1] == ' ' || field[size - 1] == '\0'))
        --size;
    return field.first(size);
}
