// Puts a record at the end of a file, and reads the record there.
//
// A record goes over the record already there, or behind the file's last
// byte, of a file open for reading and writing. On a failed write the file
// is put back as it was, and a failure to put it back is told apart. A
// record is read never while a writer puts one there.
#pragma once

#include <sys/types.h>

#include "tag_record.hpp"

enum class stamp_status {
    ok,
    cant_write,    // the lock, the size, the probe or the write failed; the
                   // file is as it was
    cant_restore,  // a write failed and undoing it failed too: the file may
                   // end in part of a record
};

// What the probe learned of the file.
struct tag_probe {
    off_t size = 0;
    bool found = false;
    // The last 128 bytes when the file has a record: the record read, what
    // an overwrite replaces, and so what a failed overwrite must put back.
    tag_record tail{};
};

// Looks for a record 128 bytes before the end of a file of this size.
[[nodiscard]] bool find_tag(int fd, off_t size, tag_probe& probe);

// Overwrites the record the probe found, or appends one. When the write
// fails, the bytes it changed are put back or the appended ones cut off:
// cant_write if that worked, cant_restore if it did not.
[[nodiscard]] stamp_status write_tag(int fd, const tag_record& record, const tag_probe& probe);

// Holds an exclusive lock on the open file while it reads its size, probes
// its end and writes the record. The caller closes it.
[[nodiscard]] stamp_status stamp_file(int fd, const tag_record& record);

// Holds a shared lock on the open file while it reads its size and its last
// 128 bytes, so that it waits for stamp_file on the same file and never
// sees half a record; the caller closes it. False when the lock, the size
// or the read failed.
[[nodiscard]] bool read_tag(int fd, tag_probe& probe);
