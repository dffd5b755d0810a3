/* The floor on i386: the system calls of one run of id3stamp built for i386
 * (musl), made straight from _start with no C library at all, and nothing
 * checked beyond what keeps it from doing harm. A yardstick, not a tool.
 * What bench/floor.c is for x86-64, with the calls the tool makes here: statx
 * where x86-64 has fstat, fstatfs64, fcntl64 with a 64-bit lock, pread64 and
 * pwrite64 with the offset in two registers, O_LARGEFILE; each entered, as
 * musl enters them, through the kernel's own entry point (AT_SYSINFO).
 *
 * Built with -DMUSL_START it also makes the two calls of musl's start-up,
 * as musl makes them: set_tid_address, and set_thread_area through
 * int $0x80, since the entry point is found through the thread pointer that
 * this call sets up. In a virtual machine int $0x80 may cost far more than
 * a call through the entry point.
 *
 *   clang --target=i686-linux-gnu -O2 -static -nostdlib -ffreestanding \
 *       -fno-stack-protector -fno-pic [-DMUSL_START] -o floor-i386 floor-i386.c
 */
#include "floor.h"

#define SYS_ioctl 54
#define SYS_read 3
#define SYS_close 6
#define SYS_rt_sigaction 174
#define SYS_pread64 180
#define SYS_pwrite64 181
#define SYS_fcntl64 221
#define SYS_exit_group 252
#define SYS_fstatfs64 269
#define SYS_statx 383
#define SYS_open 5
#define SYS_openat2 437
#define SYS_set_thread_area 243
#define SYS_set_tid_address 258

#define AT_EMPTY_PATH 0x1000
#define STATX_BASIC_STATS 0x7ff
#define F_SETLKW64 14
#define AT_SYSINFO 32

typedef unsigned long long u64;

struct kstatx { /* the kernel's struct statx, 256 bytes */
    unsigned mask, blksize;
    u64 attributes;
    unsigned nlink, uid, gid;
    unsigned short mode, pad0;
    u64 ino, size, blocks, attributes_mask;
    struct {
        long long sec;
        unsigned nsec;
        int reserved;
    } times[4];
    unsigned rdev_major, rdev_minor, dev_major, dev_minor;
    u64 spare[14];
};

struct kstatfs64 { /* 84 bytes: 64-bit fields at 4-byte alignment, as i386 lays them out */
    unsigned type, bsize;
    u64 blocks, bfree, bavail, files, ffree;
    int fsid[2];
    unsigned namelen, frsize, flags, spare[4];
};

struct kflock64 {
    short type, whence;
    long long start, len;
    int pid;
};

/* The kernel's entry point for system calls (sysenter or syscall), from
 * the auxiliary vector; int $0x80 where there is none. */
static unsigned long entry;

static long sys(long n, long a, long b, long c, long d, long e)
{
    long ret;
    if (entry)
        __asm__ volatile("call *%[entry]"
                         : "=a"(ret)
                         : "a"(n), "b"(a), "c"(b), "d"(c), "S"(d), "D"(e), [entry] "m"(entry)
                         : "memory");
    else
        __asm__ volatile("int $0x80" : "=a"(ret) : "a"(n), "b"(a), "c"(b), "d"(c), "S"(d), "D"(e) : "memory");
    return ret;
}

static unsigned char in[4096], probe[128];
static unsigned char rec[129] = BLANK_RECORD;

static int different_fs(long fd, struct kstatfs64 *fs)
{
    return sys(SYS_fstatfs64, fd, sizeof *fs, (long)fs, 0, 0) < 0 || fs->type == PROC_SUPER_MAGIC ||
           fs->type == SYSFS_MAGIC;
}

static char reopen[] = REOPEN_PATH;

static int run(const char *path)
{
    struct ksigaction ign = {.handler = SIG_IGN};
    struct kwinsize window;
    struct kflock64 lock = {.type = F_WRLCK};
    struct open_how look_how = {.flags = O_PATH, .resolve = RESOLVE_NO_SYMLINKS};
    struct kstatx st, again;
    struct kstatfs64 fs;
    long n, look, fd, i;
    long long at;

    sys(SYS_rt_sigaction, SIGXFSZ, (long)&ign, 0, 8, 0);
    sys(SYS_ioctl, 0, TIOCGWINSZ, (long)&window, 0, 0); /* whether the input is a terminal */
    if ((n = sys(SYS_read, 0, (long)in, sizeof in, 0, 0)) <= 0)
        return 1;
    for (i = 0; i < 30 && i < n && in[i] != '\n'; i++)
        rec[3 + i] = in[i];
    rec[127] = 17;

    if ((look = sys(SYS_openat2, AT_FDCWD, (long)path, (long)&look_how, sizeof look_how, 0)) < 0 ||
        sys(SYS_statx, look, (long)"", AT_EMPTY_PATH, STATX_BASIC_STATS, (long)&st) < 0 ||
        (st.mode & S_IFMT) != S_IFREG || different_fs(look, &fs))
        return 1;
    /* opened again through the look, as the tool does */
    reopen[14] = (char)('0' + look);
    if (look > 9 || (fd = sys(SYS_open, (long)reopen, O_RDWR | O_NOCTTY | O_LARGEFILE, 0, 0, 0)) < 0)
        return 1;
    if (sys(SYS_statx, fd, (long)"", AT_EMPTY_PATH, STATX_BASIC_STATS, (long)&again) < 0 ||
        again.dev_major != st.dev_major || again.dev_minor != st.dev_minor || again.ino != st.ino)
        return 1;
    sys(SYS_close, look, 0, 0, 0, 0);
    if (sys(SYS_fcntl64, fd, F_SETLKW64, (long)&lock, 0, 0) < 0 ||
        sys(SYS_statx, fd, (long)"", AT_EMPTY_PATH, STATX_BASIC_STATS, (long)&st) < 0)
        return 1;
    at = (long long)st.size;
    if (at >= 128 && sys(SYS_pread64, fd, (long)probe, 128, (long)(at - 128), (long)((at - 128) >> 32)) == 128 &&
        probe[0] == 'T' && probe[1] == 'A' && probe[2] == 'G')
        at -= 128;
    if (sys(SYS_pwrite64, fd, (long)rec, 128, (long)at, (long)(at >> 32)) != 128)
        return 1;
    return sys(SYS_close, fd, 0, 0, 0, 0) != 0;
}

/* sp: argc, the arguments, 0, the environment, 0, then the auxiliary
 * vector's pairs up to AT_NULL. */
#ifdef MUSL_START
static void musl_start(void)
{
    static struct {
        unsigned entry, base, limit, flags;
    } tls = {-1u, 0, 0xfffff, 0x51};
    static int tid;
    long ret;
    __asm__ volatile("int $0x80" : "=a"(ret) : "a"(SYS_set_thread_area), "b"(&tls) : "memory");
    sys(SYS_set_tid_address, (long)&tid, 0, 0, 0, 0);
}
#endif

__attribute__((used)) static void start(long *sp)
{
    long *p = sp + 1 + sp[0] + 1;
    while (*p)
        p++;
    for (p++; p[0]; p += 2)
        if (p[0] == AT_SYSINFO)
            entry = (unsigned long)p[1];
#ifdef MUSL_START
    musl_start();
#endif
    sys(SYS_exit_group, sp[0] < 2 ? 2 : run((const char *)sp[2]), 0, 0, 0, 0);
}

__asm__(".globl _start\n"
        "_start:\n"
        "    xor %ebp, %ebp\n"
        "    mov %esp, %eax\n"
        "    and $-16, %esp\n"
        "    sub $12, %esp\n"
        "    push %eax\n"
        "    call start\n"
        "    hlt\n");
