// Which file systems hold the kernel's settings, controls or objects rather
// than stored data.
//
// Their files pass for regular files, often of size 0, so a record
// "appended" to one would be taken as a new value: a host name, a core
// pattern, an interpreter for binfmt_misc to register.
#pragma once

#include <cstdint>

// statfs's f_type of proc, whose links lead to objects, not to paths.
inline constexpr std::uint32_t proc_file_system = 0x9fa0;

// Whether a file system of this type (statfs's f_type) is one of them.
[[nodiscard]] bool is_kernel_file_system(std::uint32_t type);

// Whether the file behind fd lies on one of them, or on a file system that
// cannot be told: what cannot be checked is not written.
[[nodiscard]] bool is_kernel_interface(int fd);
