// SPDX-License-Identifier: Apache-2.0
#include "savefile.h"

#include "safesavefile.h"

namespace SaveFile {

// Loops until every byte is taken; a partial write moves data forward and shrinks size by the
// count the device took.
bool writeAll(QIODevice &device, const char *data, qint64 size, QString *error)
{
    while (size > 0) {
        const qint64 n = device.write(data, size);
        if (n <= 0) {
            // A zero count, or a failure the device gives no reason for, gets a fixed text
            // instead.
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

void discard(SafeSaveFile &file)
{
    file.cancelWriting();
}

bool commit(SafeSaveFile &file, QString *error)
{
    if (file.commit())
        return true;
    // error is written only on failure; on success it keeps whatever it held before.
    if (error)
        *error = file.errorString();
    return false;
}

} // namespace SaveFile
