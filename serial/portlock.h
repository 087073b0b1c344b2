// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QtGlobal>

// The UUCP lock files that other programs (and QSerialPort) keep for a serial device in the
// system's lock folder, and the processes that hold a device. A lock file is only believed
// while it names a live process: one that is empty, unreadable or names no live process is
// stale, whoever left it, so another user cannot block a port with an empty file.
class PortLock
{
public:
    struct Holder
    {
        qint64 pid = 0;
        QString program; // its command name, "?" when the system does not tell
        QString user;

        bool isValid() const { return pid > 0; }
        // "minicom (pid 1234, user anna)"
        QString describe() const;
    };

    enum State {
        Free, // no lock file
        Held, // names a live process
        Stale, // empty, unreadable, no process in it, or its process is gone
    };

    // The lock file QSerialPort takes for the device path: LCK..<name below /dev, '/' as '_'>
    // in the first lock folder that it may read and that has the file or may be written.
    static QString lockFilePath(const QString &devicePath);

    // What the lock file says; *holder is set when it is held.
    static State inspect(const QString &lockFile, Holder *holder = nullptr);

    // The process by its id: its command name and user, from /proc.
    static Holder process(qint64 pid);

    // The process holding a flock() on the device, from /proc/locks; invalid when none is
    // found (or the system has no such table).
    static Holder flockHolder(const QString &devicePath);
};
