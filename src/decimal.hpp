// A number written in decimal: the one way the programs write one.
#pragma once

#include <cstddef>
#include <cstdint>

// The most digits a number of 64 bits takes.
inline constexpr std::size_t max_decimal_digits = 20;

// The most digits a byte's value takes: 255.
inline constexpr std::size_t byte_digits = 3;

// Writes value's decimal digits at out, which has room for as many as it
// takes; returns how many.
template <class Byte>
constexpr std::size_t put_decimal(std::uint64_t value, Byte* out)
{
    std::size_t digits = 0;
    for (std::uint64_t rest = value; rest != 0 || digits == 0; rest /= 10)
        ++digits;
    for (std::size_t at = digits; at-- > 0; value /= 10)
        out[at] = static_cast<Byte>('0' + value % 10);
    return digits;
}
