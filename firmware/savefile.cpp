// SPDX-License-Identifier: Apache-2.0
#include "savefile.h"

#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <unistd.h>
#endif

namespace SaveFile {

namespace {

    bool syncToDisk(QSaveFile &file, QString *error)
    {
#ifdef Q_OS_UNIX
        int rc;
        do {
            rc = ::fsync(file.handle());
        } while (rc != 0 && errno == EINTR);
        // EINVAL: a file that cannot be synced (not a disk file); there is nothing to lose.
        if (rc != 0 && errno != EINVAL) {
            *error = qt_error_string(errno);
            return false;
        }
#else
        Q_UNUSED(file);
        Q_UNUSED(error);
#endif
        return true;
    }

} // namespace

bool writeAll(QIODevice &device, const char *data, qint64 size, QString *error)
{
    while (size > 0) {
        const qint64 n = device.write(data, size);
        if (n <= 0) {
            if (error)
                *error = n == 0 || device.errorString().isEmpty()
                    ? QStringLiteral("the device took no more bytes")
                    : device.errorString();
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool writeAll(QIODevice &device, const QByteArray &bytes, QString *error)
{
    return writeAll(device, bytes.constData(), bytes.size(), error);
}

void discard(QSaveFile &file)
{
    if (!file.isOpen())
        return;
    file.cancelWriting();
    file.commit(); // removes the temporary file at once and returns false
}

bool commit(QSaveFile &file, QString *error)
{
    QString reason;
    bool ok = file.isOpen() && file.error() == QFileDevice::NoError;
    if (!ok)
        reason = file.errorString();
    // A flush cut short by the disk keeps the rest in Qt's buffer and gives no reason; asked
    // once more, the system either takes the rest or says why not.
    if (ok && !file.flush() && !file.flush()) {
        ok = false;
        reason = file.errorString();
    }
    // Renaming over a device, a pipe or a folder would replace it with a plain file.
    const QFileInfo target(file.fileName());
    if (ok && target.exists() && !target.isFile()) {
        ok = false;
        reason = QStringLiteral("not a regular file");
    }
    if (ok)
        ok = syncToDisk(file, &reason);
    if (!ok) {
        discard(file);
    } else if (!file.commit()) {
        ok = false;
        reason = file.errorString();
    }
    if (!ok && error)
        *error = reason.isEmpty() ? QStringLiteral("not all bytes reached the disk") : reason;
    return ok;
}

} // namespace SaveFile
