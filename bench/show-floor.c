/* The floor of id3show: the system calls it makes for each file, made
 * straight from _start with no C library at all, and the six lines of each
 * record put in one 64 KiB buffer, written out when full and at the end.
 * Nothing is checked beyond what keeps it from doing harm, and fields are
 * only trimmed: a yardstick, not a tool. x86-64 Linux only (its system call
 * numbers and calling convention).
 *
 *   cc -O2 -static -nostdlib -ffreestanding -fno-stack-protector -o show-floor show-floor.c
 */
#define SYS_write 1
#define SYS_ioctl 16
#define SYS_open 2
#define SYS_close 3
#define SYS_fstat 5
#define SYS_pread64 17
#define SYS_fcntl 72
#define SYS_fstatfs 138
#define SYS_exit_group 231
#define SYS_openat2 437

#define O_RDONLY 0
#define O_NOCTTY 0400
#define O_LARGEFILE 0100000
#define O_PATH 010000000
#define AT_FDCWD -100
#define RESOLVE_NO_SYMLINKS 4
#define F_SETLKW 7
#define F_RDLCK 0
#define TIOCGWINSZ 0x5413
#define S_IFMT 0170000
#define S_IFREG 0100000
#define PROC_SUPER_MAGIC 0x9fa0
#define SYSFS_MAGIC 0x62656572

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

struct open_how {
    unsigned long flags, mode, resolve;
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

static unsigned char out[65536], tail[128];
static long held;
static char reopen[20] = "/proc/self/fd/";
static const int widths[5] = {30, 30, 30, 4, 30};

static int flush(void)
{
    long done = 0, put;
    while (done < held) {
        if ((put = sys(SYS_write, 1, (long)out + done, held - done, 0)) <= 0)
            return 0;
        done += put;
    }
    held = 0;
    return 1;
}

static void lines(void)
{
    int field, at = 3, n, g = tail[127];
    for (field = 0; field < 5; at += widths[field++]) {
        for (n = widths[field]; n > 0 && (tail[at + n - 1] == ' ' || tail[at + n - 1] == 0); n--)
            ;
        __builtin_memcpy(out + held, tail + at, 30); /* past n: overwritten */
        held += n;
        out[held++] = '\n';
    }
    if (g == 255) {
        out[held++] = '-';
    } else {
        if (g >= 100)
            out[held++] = (unsigned char)('0' + g / 100);
        if (g >= 10)
            out[held++] = (unsigned char)('0' + g / 10 % 10);
        out[held++] = (unsigned char)('0' + g % 10);
    }
    out[held++] = '\n';
}

static int show(const char *path)
{
    struct kflock lock = {.type = F_RDLCK};
    struct open_how look_how = {.flags = O_PATH, .resolve = RESOLVE_NO_SYMLINKS};
    struct kstat st, again;
    struct kstatfs fs;
    long look, fd;
    int n;

    if ((look = sys(SYS_openat2, AT_FDCWD, (long)path, (long)&look_how, sizeof look_how)) < 0 ||
        sys(SYS_fstat, look, (long)&st, 0, 0) < 0 || (st.mode & S_IFMT) != S_IFREG ||
        sys(SYS_fstatfs, look, (long)&fs, 0, 0) < 0 || fs.type == PROC_SUPER_MAGIC || fs.type == SYSFS_MAGIC)
        return 0;
    /* opened again through the look, as the tool does */
    if (look > 99)
        return 0;
    n = 14;
    if (look > 9)
        reopen[n++] = (char)('0' + look / 10);
    reopen[n++] = (char)('0' + look % 10);
    reopen[n] = 0;
    if ((fd = sys(SYS_open, (long)reopen, O_RDONLY | O_NOCTTY | O_LARGEFILE, 0, 0)) < 0)
        return 0;
    if (sys(SYS_fstat, fd, (long)&again, 0, 0) < 0 || again.dev != st.dev || again.ino != st.ino)
        return 0;
    sys(SYS_close, look, 0, 0, 0);
    if (sys(SYS_fcntl, fd, F_SETLKW, (long)&lock, 0) < 0 || sys(SYS_fstat, fd, (long)&st, 0, 0) < 0)
        return 0;
    if (st.size >= 128 && sys(SYS_pread64, fd, (long)tail, 128, st.size - 128) == 128 && tail[0] == 'T' &&
        tail[1] == 'A' && tail[2] == 'G')
        lines();
    return sys(SYS_close, fd, 0, 0, 0) == 0;
}

__attribute__((used)) static void start(long *sp)
{
    long i, ok = 1;
    unsigned short window[4];
    if (sp[0] < 2)
        sys(SYS_exit_group, 2, 0, 0, 0);
    sys(SYS_ioctl, 1, TIOCGWINSZ, (long)window, 0); /* whether the output is a terminal */
    for (i = 1; i < sp[0]; i++) {
        if (sizeof out - held < 140 && !flush())
            sys(SYS_exit_group, 1, 0, 0, 0);
        ok &= show((const char *)sp[1 + i]);
    }
    sys(SYS_exit_group, flush() && ok ? 0 : 1, 0, 0, 0);
}

__asm__(".globl _start\n"
        "_start:\n"
        "    xor %ebp, %ebp\n"
        "    mov %rsp, %rdi\n"
        "    and $-16, %rsp\n"
        "    call start\n"
        "    hlt\n");
