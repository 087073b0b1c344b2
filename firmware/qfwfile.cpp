// SPDX-License-Identifier: Apache-2.0
#include "qfwfile.h"

#include "boardcatalogue.h"
#include "checksums.h"
#include "containercheck.h"
#include "imagecodec.h"
#include "logcategories.h"

#include <QDebug>
#include <QFile>
#include <QtEndian>

#include <cstring>

namespace {

// Each block starts with an 8-byte head: the u16 magic, the u16 checksum and the u32 type/length
// word, so a block's payload starts 8 bytes after its magic.
const int BlockHeaderSize = 8;

} // namespace

QFWFile::QFWFile(QObject *parent)
    : QObject(parent)
{
}

// Computed once per process by a function-local static; later calls return the stored value. An
// empty board catalogue leaves flash at 0.
qint64 QFWFile::decodeBudget()
{
    static const qint64 budget = [] {
        qint64 flash = 0;
        for (const BoardInfo &c : boardCatalogue())
            flash = qMax(flash, qint64(c.flashEnd) + 1 - qint64(c.flashStart));
        // Flasher program, info text and the sector records' 8-byte heads.
        const qint64 extras = qint64(1) * 1024 * 1024;
        return MaxImageBytes + flash + extras;
    }();
    return budget;
}

int QFWFile::load(const QString &fileName, qint64 sizeLimit)
{
    // Everything is reset first, so a file that fails to open leaves no blocks, raw bytes or error
    // text from the previous load.
    m_blocks.clear();
    m_raw.clear();
    m_errorText.clear();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return CouldNotOpenFile;
    // The size is checked before reading, so an oversized file is never read into memory and
    // rawData() stays empty.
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
    return parseBlocks(bytes, false);
}

int QFWFile::parseHeaders(const QByteArray &bytes)
{
    return parseBlocks(bytes, true);
}

int QFWFile::failWith(int result, const QString &text)
{
    m_errorText = text;
    return result;
}

int QFWFile::parseBlocks(const QByteArray &bytes, bool headersOnly)
{
    m_blocks.clear();
    m_errorText.clear();
    const u8 *data = reinterpret_cast<const u8 *>(bytes.constData());
    const qint64 size = bytes.size();
    // used counts the decoded bytes of every block appended so far; each block may only take what
    // is left of the budget.
    const qint64 budget = m_budget > 0 ? m_budget : decodeBudget();
    qint64 used = 0;
    qint64 pos = 0;
    int result = Ok;

    while (pos < size) {
        const int index = m_blocks.size();
        // A block header cut short by the end of the file counts as stray bytes.
        if (size - pos < BlockHeaderSize || qFromBigEndian<u16>(data + pos) != BlockMagic) {
            qCDebug(lcStore, "magic failed");
            result = MagicFailed;
            break;
        }
        // The top 8 bits of the word are the type and the low 24 bits the payload length: word
        // 0x05001234 gives type 5 and length 0x1234 (4660 bytes).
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

        // For image blocks the CRC covers only what follows the 22-byte image header, the same
        // range QFWWriter::blockChecksum uses.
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
        ImageCodec::Inflated inflated = ImageCodec::Inflated::Ok;
        // In headers-only mode every type except 0 and 3 goes to case -1. Its data stays empty and
        // costs no budget, but a type outside 0..5 is still refused, as in a full parse.
        const bool skipped = headersOnly && type != BlockHeader && type != BlockInfo;
        switch (skipped ? -1 : type) {
        case -1:
            if (type < BlockHeader || type > BlockImage)
                result = InvalidBlockType;
            break;
        case BlockHeader:
            // A wrong length sets ErrorHeader; the bytes are still copied, but the result check
            // after the switch stops the loop before the block is appended.
            if (length != 8)
                result = ErrorHeader;
            blockData = QByteArray(raw, int(length));
            break;
        case BlockFlasher:
        case BlockSectors:
        case BlockInfo:
            // Only Damaged is judged here. OverLimit and SizeMismatch are turned into results
            // after the switch, together with the other block types.
            inflated = ImageCodec::inflateBounded(raw, int(length), budget - used, &blockData);
            if (inflated == ImageCodec::Inflated::Damaged)
                result = failWith(
                    InvalidContent,
                    QStringLiteral("block %1 (type %2) does not decompress").arg(index).arg(type));
            break;
        case BlockRaw:
            blockData = QByteArray(raw, int(length));
            break;
        case BlockImage:
            // The body after the image header is inflated with 22 lead bytes kept free in
            // blockData. Its limit is reduced by those 22, so header plus body stay within what is
            // left of the budget.
            inflated = ImageCodec::inflateBounded(raw + ImageCodec::ImageHeaderSize,
                                                  int(length) - ImageCodec::ImageHeaderSize,
                                                  budget - used - ImageCodec::ImageHeaderSize,
                                                  &blockData, ImageCodec::ImageHeaderSize);
            // Only a body that is no zlib stream at all is taken as stored; one whose length
            // does not hold or that is over the budget is refused below.
            if (inflated == ImageCodec::Inflated::Damaged
                || (inflated == ImageCodec::Inflated::Ok
                    && blockData.size() == ImageCodec::ImageHeaderSize)) {
                qCDebug(lcStore, "decompression error => using raw data");
                inflated = ImageCodec::Inflated::Ok;
                blockData = QByteArray(raw, int(length));
            } else if (inflated == ImageCodec::Inflated::Ok) {
                // This copies the image header into the 22 lead bytes that inflateBounded left
                // free.
                std::memcpy(blockData.data(), raw, ImageCodec::ImageHeaderSize);
            }
            break;
        // Types 6..255 end here, since the type comes from 8 bits.
        default:
            qCDebug(lcStore, "QFWFile: block type %u not handled", unsigned(type));
            result = InvalidBlockType;
            break;
        }
        // The second test also catches blocks copied without inflating (header, raw, stored
        // image): their sizes count against the budget just as inflated ones do.
        if (inflated == ImageCodec::Inflated::OverLimit || used + blockData.size() > budget) {
            result = failWith(OverBudget,
                              QStringLiteral("block %1 decodes to more than the %2 bytes left "
                                             "of the decode budget (%3 bytes)")
                                  .arg(index)
                                  .arg(budget - used)
                                  .arg(budget));
        } else if (inflated == ImageCodec::Inflated::SizeMismatch) {
            // The length quoted is the 4-byte big-endian prefix of the qCompress data, which
            // follows the image header for image blocks.
            result = failWith(LengthMismatch,
                              QStringLiteral("block %1 decodes to another length than the %2 "
                                             "bytes its length field gives")
                                  .arg(index)
                                  .arg(qFromBigEndian<u32>(raw + skip)));
        }
        if (result != Ok)
            break;
        // Only appended blocks add to used; a failing block ends the loop before this.
        used += blockData.size();
        m_blocks.append(QFWBlock(blockData, type));
    }

    // Headers-only parses skip this check because their skipped blocks have empty data.
    if (result == Ok && !headersOnly) {
        const QString fault = ContainerCheck::fault(m_blocks);
        if (!fault.isEmpty()) {
            qCDebug(lcStore, "%s", qPrintable(fault));
            result = failWith(InvalidContent, fault);
        }
    }
    // Callers never see a partly parsed file.
    if (result != Ok)
        m_blocks.clear();
    return result;
}

QFWBlock *QFWFile::block(int index)
{
    // The pointer refers into m_blocks and becomes invalid once the next load or parse clears the
    // list.
    return index >= 0 && index < m_blocks.size() ? &m_blocks[index] : nullptr;
}

const QFWBlock *QFWFile::block(int index) const
{
    return index >= 0 && index < m_blocks.size() ? &m_blocks.at(index) : nullptr;
}

// Copies in file order; each copy is a new, parentless QFWBlock.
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
    // Any code outside the Result values gives "Unknown".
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
    case OverBudget:
        return QStringLiteral("OVER DECODE BUDGET");
    case InvalidContent:
        return QStringLiteral("INVALID CONTENT");
    default:
        return QStringLiteral("Unknown");
    }
}
