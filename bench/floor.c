/* The floor: the system calls of one run of id3stamp, made straight from
 * _start with no C library at all, and nothing checked beyond what keeps it
 * from doing harm. A yardstick, not a tool. x86-64 Linux only (its system
 * call numbers and calling convention).
 *
 *   cc -O2 -static -nostdlib -ffreestanding -fno-stack-protector -o floor floor.c
 */
#include "floor.h"

static unsigned char in[4096], probe[128];
static unsigned char rec[129] = BLANK_RECORD;

static char reopen[] = REOPEN_PATH;

static int run(const char *path)
{
    struct ksigaction ign = {.handler = SIG_IGN};
    struct kwinsize window;
    struct kstat st;
    long n, look, fd, i, at;

    sys(SYS_rt_sigaction, SIGXFSZ, (long)&ign, 0, 8);
    sys(SYS_ioctl, 0, TIOCGWINSZ, (long)&window, 0); /* whether the input is a terminal */
    if ((n = sys(SYS_read, 0, (long)in, sizeof in, 0)) <= 0)
        return 1;
    for (i = 0; i < 30 && i < n && in[i] != '\n'; i++)
        rec[3 + i] = in[i];
    rec[127] = 17;

    if ((look = look_at(path, &st)) < 0)
        return 1;
    /* opened again through the look, as the tool does */
    reopen[14] = (char)('0' + look);
    if (look > 9 || (fd = open_again(reopen, O_RDWR, look, F_WRLCK, &st)) < 0)
        return 1;
    at = st.size;
    if (at >= 128 && sys(SYS_pread64, fd, (long)probe, 128, at - 128) == 128 && probe[0] == 'T' && probe[1] == 'A' &&
        probe[2] == 'G')
        at -= 128;
    if (sys(SYS_pwrite64, fd, (long)rec, 128, at) != 128)
        return 1;
    return sys(SYS_close, fd, 0, 0, 0) != 0;
}

static void start(long *sp)
{
    sys(SYS_exit_group, sp[0] < 2 ? 2 : run((const char *)sp[2]), 0, 0, 0);
}
