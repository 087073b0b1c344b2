// SPDX-License-Identifier: Apache-2.0
#include "ptyspeed.h"

// Kept apart from <termios.h>: the kernel's termbits clash with it.
#include <sys/ioctl.h>
#if defined(__linux__)
#include <asm/termbits.h>

bool setTtySpeed(int fd, int baud)
{
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    // Clearing CBAUD and setting BOTHER makes the kernel read the output rate from c_ospeed, so
    // rates without a Bnnn constant work.
    t.c_cflag &= ~CBAUD;
    t.c_cflag |= BOTHER;
    // The same field shifted by IBSHIFT sets the input rate, so both directions run at baud.
    t.c_cflag &= ~(CBAUD << IBSHIFT);
    t.c_cflag |= BOTHER << IBSHIFT;
    t.c_ispeed = speed_t(baud);
    t.c_ospeed = speed_t(baud);
    return ioctl(fd, TCSETS2, &t) == 0;
}

int ttySpeed(int fd)
{
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0)
        return 0;
    // Returns only the output rate; 0 means the query failed.
    return int(t.c_ospeed);
}
#else
bool setTtySpeed(int, int)
{
    return false;
}
int ttySpeed(int)
{
    return 0;
}
#endif
