// SPDX-License-Identifier: Apache-2.0
#include "qfwfile.h"

#include "checksums.h"
#include "imagecodec.h"
#include "logcategories.h"

#include <QDebug>
#include <QFile>
#include <QtEndian>

namespace {

const int BlockHeaderSize = 8;

} // namespace

QFWFile::QFWFile(QObject *parent)
    : QObject(parent)
{
}

int QFWFile::load(const QString &fileName, qint64 sizeLimit)
{
    m_blocks.clear();
    m_raw.clear();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return CouldNotOpenFile;
    if (sizeLimit > 0 && file.size() > sizeLimit) {
        qCDebug(lcStore, "File error - Image file is too big");
        return ImageTooBig;
    }
    m_raw = file.readAll();
    file.close();
    return parse(m_raw);
}

int QFWFile::parse(const QByteArray &bytes)
{
    m_blocks.clear();
    const u8 *data = reinterpret_cast<const u8 *>(bytes.constData());
    const qint64 size = bytes.size();
    qint64 pos = 0;
    int result = Ok;

    while (pos < size) {
        // A block header cut short by the end of the file counts as stray bytes.
        if (size - pos < BlockHeaderSize || qFromBigEndian<u16>(data + pos) != BlockMagic) {
            qCDebug(lcStore, "magic failed");
            result = MagicFailed;
            break;
        }
        const u16 stored = qFromBigEndian<u16>(data + pos + 2);
        const u32 word = qFromBigEndian<u32>(data + pos + 4);
        const int type = int(word >> 24);
        const qint64 length = word & 0xFFFFFF;
        pos += BlockHeaderSize;

        // An image block must at least hold its image header; never read outside the payload.
        if (size - pos < length || (type == BlockImage && length < ImageCodec::ImageHeaderSize)) {
            qCDebug(lcStore, "read error (length mismatch)");
            result = LengthMismatch;
            break;
        }
        const u8 *payload = data + pos;
        pos += length;

        const qint64 skip = type == BlockImage ? ImageCodec::ImageHeaderSize : 0;
        const u16 computed = Checksums::crc16X25(payload + skip, std::size_t(length - skip));
        if (computed != stored) {
            qCDebug(lcStore, "checksum failed! (0x%04X != 0x%04X)", unsigned(stored),
                    unsigned(computed));
            result = ChecksumMismatch;
            break;
        }

        const char *raw = reinterpret_cast<const char *>(payload);
        QByteArray blockData;
        switch (type) {
        case BlockHeader:
            if (length != 8)
                result = ErrorHeader;
            blockData = QByteArray(raw, int(length));
            break;
        case BlockFlasher:
        case BlockSectors:
        case BlockInfo:
            blockData = ImageCodec::uncompress(raw, int(length));
            break;
        case BlockRaw:
            blockData = QByteArray(raw, int(length));
            break;
        case BlockImage:
            blockData = ImageCodec::uncompress(raw + ImageCodec::ImageHeaderSize,
                                               int(length) - ImageCodec::ImageHeaderSize);
            if (blockData.isEmpty()) {
                qCDebug(lcStore, "decompression error => using raw data");
                blockData = QByteArray(raw, int(length));
            } else {
                blockData.prepend(raw, ImageCodec::ImageHeaderSize);
            }
            break;
        default:
            qCDebug(lcStore, "QFWFile: block type %u not handled", unsigned(type));
            result = InvalidBlockType;
            break;
        }
        if (result != Ok)
            break;
        m_blocks.append(QFWBlock(blockData, type));
    }

    // Callers never see a partly parsed file.
    if (result != Ok)
        m_blocks.clear();
    return result;
}

QFWBlock *QFWFile::block(int index)
{
    return index >= 0 && index < m_blocks.size() ? &m_blocks[index] : nullptr;
}

const QFWBlock *QFWFile::block(int index) const
{
    return index >= 0 && index < m_blocks.size() ? &m_blocks.at(index) : nullptr;
}

QList<QFWBlock> QFWFile::blocksOfType(int type) const
{
    QList<QFWBlock> list;
    for (const QFWBlock &b : m_blocks)
        if (b.type == type)
            list.append(b);
    return list;
}

QString QFWFile::errorString(int code)
{
    switch (code) {
    case Ok:
        return QStringLiteral("OK");
    case MagicFailed:
        return QStringLiteral("MAGIC FAILED");
    case LengthMismatch:
        return QStringLiteral("LENGTH MISMATCH");
    case ChecksumMismatch:
        return QStringLiteral("CHECKSUM MISMATCH");
    case ErrorHeader:
        return QStringLiteral("ERROR HEADER");
    case InvalidBlockType:
        return QStringLiteral("INVALID BLOCK TYPE");
    case CouldNotOpenFile:
        return QStringLiteral("COULD NOT OPEN FILE");
    case ImageTooBig:
        return QStringLiteral("IMAGE TO BIG");
    default:
        return QStringLiteral("Unknown");
    }
}
