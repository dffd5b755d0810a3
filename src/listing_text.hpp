// The whole of a listing in memory, as read from a descriptor, before any
// of it is checked.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <span>
#include <utility>

// Memory from the C library, freed when it goes: the programs link no C++
// runtime, and so no operator new.
template <class T>
struct c_array {
    T* items = nullptr;
    std::size_t size = 0;
    std::size_t room = 0;
    c_array() = default;
    c_array(c_array&& other) noexcept
        : items(std::exchange(other.items, nullptr)), size(std::exchange(other.size, 0)),
          room(std::exchange(other.room, 0))
    {
    }
    c_array(const c_array&) = delete;
    c_array& operator=(const c_array&) = delete;
    c_array& operator=(c_array&&) = delete;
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

// A listing's bytes, all of them.
using listing_text = c_array<unsigned char>;

// What reading a listing gave: its bytes, where it could be read whole.
struct read_text {
    listing_text text;
    bool read = false;
};

// Reads the whole listing from fd, waiting for it where fd is non-blocking.
[[nodiscard]] read_text read_listing(int fd);

// Bytes of the listing.
[[nodiscard]] inline std::span<const unsigned char> bytes_at(const listing_text& text, std::size_t start,
                                                             std::size_t size)
{
    return {text.items + start, size};
}
