// SPDX-License-Identifier: Apache-2.0
#include "firmwarestore.h"

#include "boardcatalogue.h"
#include "checksums.h"
#include "firmwaredata.h"
#include "qfwfile.h"
#include "quortypes.h"
#include "safesavefile.h"
#include "savefile.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace FirmwareStore {

QString baseFolder()
{
    // An APPDATA that is empty or names a folder that does not exist falls back to the home
    // folder.
    const QString appData = qEnvironmentVariable("APPDATA");
    if (!appData.isEmpty() && QFileInfo::exists(appData))
        return appData;
    return QDir::homePath();
}

QString storePath()
{
    // absolutePath makes a relative APPDATA absolute; the trailing slash lets callers append a
    // file name directly.
    return QDir(baseFolder()).absolutePath() + QStringLiteral("/quorvane/Firmware/");
}

QString storeName(const FirmwareData &firmware)
{
    // The board name is looked up in the catalogue by the header's id, so containers of two boards
    // with the same version and code get distinct names.
    return firmware.canonicalName(getBoard(firmware.boardId).name);
}

bool importUnattended(const QString &path, QString *storedAs, QString *error)
{
    FirmwareData fw;
    const int rc = fw.load(path);
    // A readable file without a header block is refused too, since the store name needs its board
    // and version.
    if (rc != 0 || !fw.hasHeader) {
        *error = path + QStringLiteral(": ")
            + (rc != 0 ? FirmwareData::failureText(rc, fw.errorText)
                       : QStringLiteral("no header block"));
        return false;
    }
    const QString folder = storePath();
    *storedAs = folder + storeName(fw);
    // An existing file of the store name counts as success without any comparison, so a user's own
    // build of that name is kept.
    if (QFileInfo::exists(*storedAs))
        return true;
    // mkpath is only reached for a new file; it succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) {
        *error = folder + QStringLiteral(": cannot make the folder");
        return false;
    }
    // Copying through replaceFile means a failed copy leaves no partial file under the store name.
    return replaceFile(path, *storedAs, error);
}

QStringList list(const QString &storePath)
{
    // Containers of unknown boards were once stored under names that begin with a dot.
    return QDir(storePath).entryList(QStringList() << QStringLiteral("*.qfw"),
                                     QDir::Files | QDir::Hidden, QDir::Unsorted);
}

int boardIdFromFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file also gives 0, the same as a file that is no container.
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return 0;
    QDataStream in(&file);
    in.setByteOrder(QDataStream::BigEndian);
    // The first block's frame: magic, checksum, then the type-and-length word, which is 8 only for
    // type 0 with an 8-byte payload, a header block.
    quint16 magic = 0, checksum = 0;
    quint32 word = 0;
    in >> magic >> checksum >> word;
    char header[8];
    const int got = in.readRawData(header, sizeof header);
    file.close();
    // Only a file whose first block is a whole header passes.
    if (magic != 0xFACE || word != 8 || got != 8)
        return 0;
    // The checksum covers just the 8 header bytes; a mismatch also gives 0.
    if (Checksums::crc16X25(header, sizeof header) != checksum)
        return 0;
    // Byte 0 read as signed, as FirmwareData does, so 0xFF gives -1.
    return qint8(header[0]);
}

QByteArray md5(QFile &file)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    // An already open file is used as it is; a file that cannot be opened gives the hash of no
    // data.
    if (!file.isOpen() && !file.open(QIODevice::ReadOnly))
        return hash.result();
    // Rewinds so the whole content is hashed whatever the file position was.
    file.seek(0);
    hash.addData(&file);
    return hash.result();
}

bool replaceFile(const QString &source, const QString &target, QString *error)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        if (error)
            *error = in.errorString();
        return false;
    }
    // Until commit the target is untouched; every failure path below discards out so no temporary
    // stays in the folder.
    SafeSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        if (error)
            *error = out.errorString();
        return false;
    }
    // Fixed 64 KiB chunks keep memory use flat for large containers.
    char buf[64 * 1024];
    for (;;) {
        const qint64 n = in.read(buf, sizeof buf);
        // A read error, as with a folder given as source, discards the partial copy.
        if (n < 0) {
            if (error)
                *error = in.errorString();
            SaveFile::discard(out);
            return false;
        }
        if (n == 0)
            break;
        if (!SaveFile::writeAll(out, buf, n, error)) {
            SaveFile::discard(out);
            return false;
        }
    }
    // commit also reports a failed flush, which a file just over a size limit only shows at this
    // point.
    return SaveFile::commit(out, error);
}

void removeEmptyFolders(const QString &storePath)
{
    QDir dir(storePath);
    const QString firmware = dir.absolutePath();
    // Without a parent folder nothing is removed.
    if (!dir.cdUp())
        return;
    const QString vendor = dir.absolutePath();
    QDir().rmdir(firmware); // fails, as wanted, when not empty
    // The vendor folder goes only when the firmware folder went first and nothing else is in it.
    QDir().rmdir(vendor);
}

} // namespace FirmwareStore
