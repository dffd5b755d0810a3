/* The floor of a long line: reads standard input to its end, 256 KiB at a
 * time as id3stamp does, and does nothing else with it. No reader of the
 * 512 MiB title line can cost less than the kernel's copy that this makes.
 *
 *   cc -O2 -o read-floor read-floor.c
 */
#include <unistd.h>

/* input_buffer_size of src/field_reader.hpp, the tool's reads. */
static char buffer[1 << 18];

int main(void)
{
    ssize_t got;
    while ((got = read(0, buffer, sizeof buffer)) > 0) {
    }
    return got < 0;
}
