// SPDX-License-Identifier: Apache-2.0
#pragma once

// The log frame format shared by the flash tool's log client and the log console:
// level (s32 LE), length (s32 LE), UTF-8 text of that length. Header-only (beside the
// runtime folder) so the console can use it without linking anything else of the flash tool.

#include "runtimedir.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QtEndian>

namespace LogFrame {

constexpr int HeaderSize = 8;

// Name of the console's pipe as the system knows it.
inline QString pipeName()
{
    return QStringLiteral("\\\\.\\pipe\\quorvaneLogScope");
}

// Maps the pipe name to the platform's local socket name. On Windows the name is the pipe
// itself; elsewhere it is a socket in the user's private runtime folder, so no other user can
// take the name first, read the log or inject lines into the console. Empty when there is no
// such folder: then there is no socket at all rather than one in a shared place.
inline QString localServerName(const QString &pipe = pipeName())
{
#ifdef Q_OS_WIN
    return pipe;
#else
    const QString dir = RuntimeDir::path();
    if (dir.isEmpty())
        return QString();
    return QDir(dir).filePath(pipe.section(QLatin1Char('\\'), -1));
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
