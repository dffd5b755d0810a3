// Puts a record at the end of a regular file: over the record already there,
// or behind the file's last byte. On a failed write the file is put back as
// it was, and a failure to put it back is told apart.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstdint>

#include "tag_record.hpp"

enum class stamp_status {
    ok,
    cant_open,     // no such file, not openable for update, not a regular file,
                   // or a kernel interface; nothing was read or written
    cant_write,    // opened, but a later step failed; the file is as it was,
                   // unless it was the close that failed
    cant_restore,  // a write failed and undoing it failed too: the file may
                   // end in part of a record
};

// What the probe learned of the file.
struct tag_probe {
    off_t size = 0;
    bool found = false;
    // The last 128 bytes when the file has a record: what an overwrite
    // replaces, and so what a failed overwrite must put back.
    tag_record tail{};
};

// Whether the open file is the regular file that was looked at before the
// open: a path swapped in between names something else.
[[nodiscard]] bool is_file_seen(int fd, const struct stat& seen);

// The f_type (statfs) of every file system whose files are the kernel's
// settings, controls or objects rather than stored data, spelled out since
// not every C library ships <linux/magic.h>. Those it does not name are
// defined where the kernel's sources say.
inline constexpr std::array<std::uint32_t, 26> kernel_file_systems{
    0x9fa0,      // proc
    0x62656572,  // sysfs
    0x27e0eb,    // cgroup
    0x63677270,  // cgroup2
    0x64626720,  // debugfs
    0x74726163,  // tracefs
    0x73636673,  // securityfs
    0x62656570,  // configfs: CONFIGFS_MAGIC, fs/configfs/mount.c
    0xde5e81e4,  // efivarfs
    0xcafe4a11,  // bpf
    0x6165676c,  // pstore
    0x42494e4d,  // binfmt_misc
    0xf97cff8c,  // selinuxfs
    0x43415d53,  // smackfs
    0x5a3c69f0,  // apparmorfs
    0x6e667364,  // nfsd: nfsd_fill_super, fs/nfsd/nfsctl.c
    0x67596969,  // rpc_pipefs: RPCAUTH_GSSMAGIC, net/sunrpc/rpc_pipe.c
    0x65735543,  // fusectl: FUSE_CTL_SUPER_MAGIC, fs/fuse/control.c
    0x19800202,  // mqueue: MQUEUE_MAGIC, ipc/mqueue.c
    0x6e736673,  // nsfs
    0x7655821,   // resctrl
    0xabba1974,  // xenfs
    0x9fa1,      // openpromfs
    0x9fa2,      // usbdevfs
    0x1cd1,      // devpts
    0x6c6f6f70,  // binderfs
};

// Whether the file behind fd (an O_PATH descriptor will do) lies on a kernel
// interface (proc, sysfs, binfmt_misc and the like), whose "files" are
// settings and must never be written as data. Only the file system's type
// is looked at.
[[nodiscard]] bool is_kernel_interface(int fd);

// Looks for a record 128 bytes before the end of a file of this size.
[[nodiscard]] bool find_tag(int fd, off_t size, tag_probe& probe);

// Overwrites the record the probe found, or appends one. When the write
// fails, the bytes it changed are put back or the appended ones cut off:
// cant_write if that worked, cant_restore if it did not.
[[nodiscard]] stamp_status write_tag(int fd, const tag_record& record, const tag_probe& probe);

// Opens path for update if it is a regular file and no kernel interface, as
// looked at before the open (and by the rule on links of path_look.hpp) and
// checked again after it; holds an exclusive lock on it while it reads
// its size and writes the record, and closes it.
[[nodiscard]] stamp_status stamp_file(const char* path, const tag_record& record);
