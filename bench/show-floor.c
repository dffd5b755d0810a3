/* The floor of id3show: the system calls it makes for each file, made
 * straight from _start with no C library at all, and the six lines of each
 * record put in one 64 KiB buffer, written out when full and at the end.
 * Nothing is checked beyond what keeps it from doing harm, and fields are
 * only trimmed: a yardstick, not a tool. x86-64 Linux only (its system call
 * numbers and calling convention).
 *
 *   cc -O2 -static -nostdlib -ffreestanding -fno-stack-protector -o show-floor show-floor.c
 */
#include "floor.h"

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
    struct kstat st;
    long look, fd;
    int n;

    if ((look = look_at(path, &st)) < 0)
        return 0;
    /* opened again through the look, as the tool does */
    if (look > 99)
        return 0;
    n = 14;
    if (look > 9)
        reopen[n++] = (char)('0' + look / 10);
    reopen[n++] = (char)('0' + look % 10);
    reopen[n] = 0;
    if ((fd = open_again(reopen, O_RDONLY, look, F_RDLCK, &st)) < 0)
        return 0;
    if (st.size >= 128 && sys(SYS_pread64, fd, (long)tail, 128, st.size - 128) == 128 && tail[0] == 'T' &&
        tail[1] == 'A' && tail[2] == 'G')
        lines();
    return sys(SYS_close, fd, 0, 0, 0) == 0;
}

static void start(long *sp)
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
