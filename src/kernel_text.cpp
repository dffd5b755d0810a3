// Reads the kernel's small texts (a setting, a user namespace's map, a
// process's status) and the numbers in them.

#include "kernel_text.hpp"

#include <unistd.h>

#include <cstdint>
#include <limits>

std::string_view read_whole(const file_descriptor& file, std::span<char> into)
{
    const ssize_t got = file.fd() < 0 ? -1 : ::read(file.fd(), into.data(), into.size());
    // A read that fills the whole buffer is refused, since the text may not have fitted; zero
    // bytes or an error also give the empty view.
    if (got <= 0 || static_cast<std::size_t>(got) == into.size())
        return {};
    return {into.data(), static_cast<std::size_t>(got)};
}

std::optional<uid_t> next_id(numbers& in)
{
    const std::string_view s = in.text;
    std::size_t at = in.at;
    while (at < s.size() && (s[at] == '\t' || s[at] == ' '))
        ++at;
    if (at == s.size() || s[at] < '0' || s[at] > '9')
        return std::nullopt;
    // Kept wider than uid_t and checked after each digit, so a number too large for a user id is
    // refused before the sum can wrap.
    std::uint64_t value = 0;
    for (; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at) {
        value = value * 10 + static_cast<unsigned>(s[at] - '0');
        if (value > std::numeric_limits<uid_t>::max())
            return std::nullopt;
    }
    // Moved only on success: a failed read leaves in.at where it was.
    in.at = at;
    return static_cast<uid_t>(value);
}

bool next_ids(numbers& in, std::span<uid_t> ids)
{
    // Stops at the first missing number, leaving the ids before it already filled.
    for (uid_t& id : ids) {
        const std::optional<uid_t> number = next_id(in);
        if (!number)
            return false;
        id = *number;
    }
    return true;
}
