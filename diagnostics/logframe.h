// SPDX-License-Identifier: Apache-2.0
#pragma once

// The log frame format shared by the flash tool's log client and the log console:
// level (s32 LE), length (s32 LE), UTF-8 text of that length. Header-only so the
// console can use it without linking anything else of the flash tool.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QtEndian>

#ifndef Q_OS_WIN
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace LogFrame {

constexpr int HeaderSize = 8;

// Name of the console's pipe as the system knows it.
inline QString pipeName()
{
    return QStringLiteral("\\\\.\\pipe\\quorvaneLogScope");
}

// Maps the pipe name to the platform's local socket name. On Windows the name is the pipe
// itself; elsewhere it is a socket in the user's runtime directory, which only the user
// can enter, so no other user can read the log or inject lines into the console.
inline QString localServerName(const QString &pipe = pipeName())
{
#ifdef Q_OS_WIN
    return pipe;
#else
    QString base = pipe.section(QLatin1Char('\\'), -1);
    QString dir;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        // Qt's own fallback (a private folder in the temporary folder), without the warning
        // it prints on every command-line run from a bare shell or a cron job.
        const passwd *pw = ::getpwuid(::geteuid());
        const QString fallback = QDir::tempPath() + QStringLiteral("/runtime-")
            + (pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(::geteuid()));
        const QByteArray path = QFile::encodeName(fallback);
        ::mkdir(path.constData(), 0700);
        struct stat st;
        if (::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
            && (st.st_mode & 0077) == 0)
            dir = fallback;
    }
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        return base;
    return QDir(dir).filePath(base);
#endif
}

inline QByteArray encode(int level, const QByteArray &text)
{
    QByteArray frame(HeaderSize, Qt::Uninitialized);
    qToLittleEndian<qint32>(level, frame.data());
    qToLittleEndian<qint32>(text.size(), frame.data() + 4);
    frame.append(text);
    return frame;
}

} // namespace LogFrame
