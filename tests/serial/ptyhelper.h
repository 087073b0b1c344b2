// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QString>

// A pseudo-terminal pair for tests: the test drives the master end, SerialPort opens the
// slave by its path.
struct PtyPair
{
    int master = -1;
    int slave = -1; // kept open so the master never sees a hang-up between opens
    QString slavePath;

    bool open(); // master non-blocking
    void close();
    ~PtyPair() { close(); }

    // The slave's line speed as the kernel holds it (termios2), -1 on failure.
    int slaveSpeed() const;
};
