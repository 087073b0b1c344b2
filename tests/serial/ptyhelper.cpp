// SPDX-License-Identifier: Apache-2.0
#include "ptyhelper.h"

// termios2 lives in the kernel's own headers, which clash with <termios.h>; this file
// only uses the former.
#include <asm/termbits.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

bool PtyPair::open()
{
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return false;
    slavePath = QString::fromLocal8Bit(ptsname(master));
    slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
    return slave >= 0;
}

void PtyPair::close()
{
    if (slave >= 0)
        ::close(slave);
    if (master >= 0)
        ::close(master);
    slave = master = -1;
}

int PtyPair::slaveSpeed() const
{
    struct termios2 tio;
    if (::ioctl(slave, TCGETS2, &tio) != 0)
        return -1;
    return int(tio.c_ospeed);
}
