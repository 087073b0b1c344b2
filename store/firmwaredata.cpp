// SPDX-License-Identifier: Apache-2.0
#include "firmwaredata.h"
#include "logcategories.h"
#include "qfwfile.h"
#include "qfwname.h"
#include "sectorlist.h"

#include <QCryptographicHash>

// Loads through a local QFWFile and hands its result code to take, which resets this record before
// filling it, so a failed load never keeps values of an earlier container.
int FirmwareData::load(const QString &path)
{
    QFWFile file;
    return take(file.load(path, -1), file);
}

QString FirmwareData::failureText(int code, const QString &errorText)
{
    // With a detail the line is the code's text, ": " and the detail; with an empty detail it is
    // the code's text alone.
    return errorText.isEmpty() ? QFWFile::errorString(code)
                               : QFWFile::errorString(code) + QStringLiteral(": ") + errorText;
}

int FirmwareData::take(int result, const QFWFile &file)
{
    *this = FirmwareData();
    if (result != 0) {
        errorText = file.errorText();
        return result;
    }
    // Size and SHA-256 are taken of the raw bytes as read, not of the decoded blocks.
    fileSize = file.rawData().size();
    sha256 = QString::fromLatin1(
        QCryptographicHash::hash(file.rawData(), QCryptographicHash::Sha256).toHex());
    // Blocks are taken in file order; a later block of the same type replaces the earlier one's
    // values, except images, which accumulate.
    for (int i = 0; i < file.count(); ++i) {
        const QFWBlock *block = file.block(i);
        qCDebug(lcStore, "block->type: %i", block->type);
        const QByteArray &d = block->data;
        switch (block->type) {
        case BlockHeader:
            hasHeader = true;
            // Read as signed 8-bit, so a byte 0xFF gives -1.
            boardId = qint8(d.at(0));
            require = qint8(d.at(1));
            verMajor = qint8(d.at(2));
            verMinor = qint8(d.at(3));
            // code keeps everything after byte 3; textOf later cuts it at the first zero byte.
            code = d.mid(4);
            break;
        case BlockFlasher:
            ramFlasher = d;
            break;
        case BlockSectors:
            // The reader has checked the list whole.
            parseSectors(d, sectors);
            break;
        case BlockInfo:
            info = d;
            break;
        case BlockImage:
            // Image blocks of 22 bytes or fewer are dropped without a message.
            if (d.size() > 22)
                images.append(d);
            break;
        default:
            break;
        }
    }
    return 0;
}

QString FirmwareData::canonicalName(const QString &boardName) const
{
    // Example: board "Wren", major 2, minor 0x05, code "ab" gives "Wren.v2.05.ab.qfw"; minor is
    // two zero-filled hex digits, and major goes through u8 so a stored -1 prints as 255.
    return QFWName::sanitize(boardName
                             + QStringLiteral(".v%1.%2.%3.qfw")
                                   .arg(uint(u8(verMajor)))
                                   .arg(uint(u8(verMinor)), 2, 16, QLatin1Char('0'))
                                   .arg(textOf(code)));
}

QString FirmwareData::textOf(const QByteArray &bytes)
{
    // Without a zero byte the whole array is the text; Latin-1 maps each byte to one character.
    const int end = bytes.indexOf('\0');
    return QString::fromLatin1(end < 0 ? bytes : bytes.left(end));
}

bool FirmwareData::parseSectors(const QByteArray &data, QMap<u32, QByteArray> &sectors)
{
    // Decoded into a local map so that sectors is only replaced whole on success and cleared on
    // failure.
    QMap<u32, QByteArray> decoded;
    QString error;
    if (!SectorList::decode(data, &decoded, &error)) {
        qCDebug(lcStore, "QFT: %s", qPrintable(error));
        sectors.clear();
        return false;
    }
    sectors = decoded;
    qCDebug(lcStore, "QFT: %d sectors loaded", int(sectors.size()));
    return true;
}
