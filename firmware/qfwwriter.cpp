// SPDX-License-Identifier: Apache-2.0
#include "qfwwriter.h"

#include "checksums.h"
#include "qfwblocktype.h"
#include "savefile.h"
#include "sectorlist.h"

#include <QIODevice>
#include <QtEndian>

QFWWriter::QFWWriter(QIODevice *device)
    : m_device(device)
{
}

u16 QFWWriter::blockChecksum(int type, const QByteArray &payload)
{
    // qMin and qMax keep a payload shorter than 22 bytes inside its bounds; such a payload gets
    // the CRC of zero bytes.
    if (type == BlockImage)
        return Checksums::crc16X25(
            payload.constData() + qMin(payload.size(), ImageCodec::ImageHeaderSize),
            std::size_t(qMax(0, payload.size() - ImageCodec::ImageHeaderSize)));
    return Checksums::crc16X25(payload);
}

namespace {

bool checkBlock(int type, const QByteArray &payload, QString *error)
{
    // The type fills the top 8 bits of the length word, hence 0..255. Types above 5 pass here but
    // are refused by QFWFile.
    if (type < 0 || type > 255) {
        if (error)
            *error = QStringLiteral("block type %1 out of range").arg(type);
        return false;
    }
    // The length field has 24 bits, so at most 16,777,215 bytes.
    if (payload.size() > ImageCodec::MaxBlockPayload) {
        if (error)
            *error = QStringLiteral(
                         "block payload of %1 bytes exceeds the block length limit of %2 bytes")
                         .arg(payload.size())
                         .arg(ImageCodec::MaxBlockPayload);
        return false;
    }
    return true;
}

QByteArray blockHead(int type, const QByteArray &payload)
{
    const u16 crc = QFWWriter::blockChecksum(type, payload);
    // Type 5 with a 0x1234-byte payload gives the word 0x05001234.
    const u32 word = u32(type) << 24 | u32(payload.size());
    char head[8];
    qToBigEndian<u16>(BlockMagic, head);
    qToBigEndian<u16>(crc, head + 2);
    qToBigEndian<u32>(word, head + 4);
    return QByteArray(head, 8);
}

} // namespace

bool QFWWriter::encodeBlock(int type, const QByteArray &payload, QByteArray *block, QString *error)
{
    // On failure *block is left unchanged and only error is set.
    if (!checkBlock(type, payload, error))
        return false;
    *block = blockHead(type, payload) + payload;
    return true;
}

bool QFWWriter::put(const QByteArray &bytes)
{
    if (!m_device) {
        m_error = QStringLiteral("no output device");
        return false;
    }
    return SaveFile::writeAll(*m_device, bytes, &m_error);
}

bool QFWWriter::writeBlock(int type, const QByteArray &payload)
{
    // Head and payload go out separately: no copy of a large payload.
    if (!checkBlock(type, payload, &m_error))
        return false;
    // A failed head write skips the payload. A failed payload write leaves the head already
    // written on the device.
    return put(blockHead(type, payload)) && put(payload);
}

bool QFWWriter::writeHeader(const QFWHeader &header)
{
    return writeBlock(BlockHeader, header.toBytes());
}

bool QFWWriter::writeFlasher(const QByteArray &program)
{
    // qCompress puts the 4-byte big-endian decoded length in front of the zlib stream, the form
    // QFWFile's inflateBounded reads back.
    return writeBlock(BlockFlasher, qCompress(program));
}

bool QFWWriter::writeSectors(const QMap<u32, QByteArray> &sectors)
{
    return writeBlock(BlockSectors, qCompress(SectorList::encode(sectors)));
}

bool QFWWriter::writeInfo(const QString &text)
{
    // Characters that Latin-1 cannot hold do not survive toLatin1.
    return writeBlock(BlockInfo, qCompress(text.toLatin1()));
}

bool QFWWriter::writeImage(const ImageCodec::ImageSpec &spec, const QByteArray &file)
{
    QByteArray payload;
    if (!ImageCodec::encodeImagePayload(spec, file, &payload, &m_error))
        return false;
    return writeBlock(BlockImage, payload);
}

bool QFWWriter::writeRaw(const QByteArray &bytes)
{
    // The bytes go out without a block head or length check; a reader takes them as the start of
    // the next block.
    return put(bytes);
}
