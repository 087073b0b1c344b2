// SPDX-License-Identifier: Apache-2.0
#pragma once

// Line speed of a tty, any rate (termios2 where the system has it).
bool setTtySpeed(int fd, int baud);
int ttySpeed(int fd);
