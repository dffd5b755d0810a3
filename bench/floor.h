/* What the floors share (floor.c, show-floor.c, floor-i386.c): the kernel's
 * constants and structs that are the same on x86-64 and i386, the record a
 * run of id3stamp starts from, and on x86-64 its system call numbers, the
 * structs it lays out its own way, the system-call stub and _start, which
 * calls the floor's start(sp) with the stack as the kernel left it. No C
 * library header: the floors are built with -nostdlib -ffreestanding.
 */
#ifndef FLOOR_H
#define FLOOR_H

#define O_RDONLY 0
#define O_RDWR 02
#define O_NOCTTY 0400
#define O_LARGEFILE 0100000
#define O_PATH 010000000
#define AT_FDCWD -100
#define RESOLVE_NO_SYMLINKS 4
#define F_RDLCK 0
#define F_WRLCK 1
#define SIGXFSZ 25
#define TIOCGWINSZ 0x5413
#define SIG_IGN 1
#define S_IFMT 0170000
#define S_IFREG 0100000
#define PROC_SUPER_MAGIC 0x9fa0
#define SYSFS_MAGIC 0x62656572

struct open_how {
    unsigned long long flags, mode, resolve;
};

struct kwinsize {
    unsigned short row, col, xpixel, ypixel;
};

struct ksigaction { /* with the kernel's 64-bit signal mask */
    unsigned long handler, flags, restorer;
    unsigned mask[2];
};

/* A blank record as id3stamp starts from one: "TAG", its zero byte going
 * with it, then spaces; the genre byte, the last, is set by the floor. */
#define SPACES8 "        "
#define SPACES32 SPACES8 SPACES8 SPACES8 SPACES8
#define BLANK_RECORD "TAG" SPACES32 SPACES32 SPACES32 "                             "

/* The path of a descriptor with one digit, for opening it again. */
#define REOPEN_PATH "/proc/self/fd/N"

#ifdef __x86_64__
#define SYS_read 0
#define SYS_write 1
#define SYS_open 2
#define SYS_close 3
#define SYS_fstat 5
#define SYS_rt_sigaction 13
#define SYS_ioctl 16
#define SYS_pread64 17
#define SYS_pwrite64 18
#define SYS_fcntl 72
#define SYS_fstatfs 138
#define SYS_exit_group 231
#define SYS_openat2 437
#define F_SETLKW 7

struct kstat { /* the kernel's struct stat on x86-64 */
    unsigned long dev, ino, nlink;
    unsigned mode, uid, gid, pad0;
    unsigned long rdev;
    long size, blksize, blocks;
    unsigned long times[6];
    long reserved[3];
};

struct kstatfs {
    long type, bsize;
    unsigned long blocks, bfree, bavail, files, ffree;
    int fsid[2];
    long namelen, frsize, flags, spare[4];
};

struct kflock {
    short type, whence;
    long start, len;
    int pid;
};

static long sys(long n, long a, long b, long c, long d)
{
    register long r10 __asm__("r10") = d;
    long ret;
    __asm__ volatile("syscall" : "=a"(ret) : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10) : "rcx", "r11", "memory");
    return ret;
}

/* The look at a path, as the tool makes it: an O_PATH descriptor, no link
 * followed, to a regular file on no kernel file system, whose status goes
 * into st. The descriptor, or -1. */
static long look_at(const char *path, struct kstat *st)
{
    struct open_how how = {.flags = O_PATH, .resolve = RESOLVE_NO_SYMLINKS};
    struct kstatfs fs;
    long look;

    if ((look = sys(SYS_openat2, AT_FDCWD, (long)path, (long)&how, sizeof how)) < 0 ||
        sys(SYS_fstat, look, (long)st, 0, 0) < 0 || (st->mode & S_IFMT) != S_IFREG ||
        sys(SYS_fstatfs, look, (long)&fs, 0, 0) < 0 || fs.type == PROC_SUPER_MAGIC || fs.type == SYSFS_MAGIC)
        return -1;
    return look;
}

/* The file opened again through its look (reopen, /proc/self/fd/N), as the
 * tool does, with flags: checked to be the file st says, the look closed, a
 * lock of lock_type waited for, and the file's status under it put into
 * st. The descriptor, or -1. */
static long open_again(const char *reopen, long flags, long look, short lock_type, struct kstat *st)
{
    struct kflock lock = {.type = lock_type};
    struct kstat again;
    long fd;

    if ((fd = sys(SYS_open, (long)reopen, flags | O_NOCTTY | O_LARGEFILE, 0, 0)) < 0)
        return -1;
    if (sys(SYS_fstat, fd, (long)&again, 0, 0) < 0 || again.dev != st->dev || again.ino != st->ino)
        return -1;
    sys(SYS_close, look, 0, 0, 0);
    if (sys(SYS_fcntl, fd, F_SETLKW, (long)&lock, 0) < 0 || sys(SYS_fstat, fd, (long)st, 0, 0) < 0)
        return -1;
    return fd;
}

/* Each floor's own, called by _start; never returns. */
__attribute__((used)) static void start(long *sp);

__asm__(".globl _start\n"
        "_start:\n"
        "    xor %ebp, %ebp\n"
        "    mov %rsp, %rdi\n"
        "    and $-16, %rsp\n"
        "    call start\n"
        "    hlt\n");
#endif

#endif
