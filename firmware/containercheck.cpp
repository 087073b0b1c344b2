// SPDX-License-Identifier: Apache-2.0
#include "containercheck.h"

#include "boardcatalogue.h"
#include "qfwblocktype.h"
#include "qfwheader.h"
#include "sectorlist.h"

#include <QMap>

namespace ContainerCheck {

namespace {

    QString hex(u32 v)
    {
        return QStringLiteral("0x%1").arg(v, 8, 16, QLatin1Char('0'));
    }

} // namespace

QString fault(const QVector<QFWBlock> &blocks)
{
    // Each block type is counted, and the pointers keep the last block of its kind; they are used
    // only once the counts below have ruled out duplicates.
    int headers = 0, flashers = 0, lists = 0;
    const QFWBlock *header = nullptr;
    const QFWBlock *list = nullptr;
    for (const QFWBlock &b : blocks) {
        if (b.type == BlockHeader) {
            ++headers;
            header = &b;
        } else if (b.type == BlockFlasher) {
            ++flashers;
        } else if (b.type == BlockSectors) {
            ++lists;
            list = &b;
        }
    }
    // Readers keep one of each; a second would be dropped or merged unseen.
    if (headers > 1)
        return QStringLiteral("%1 header blocks, one expected").arg(headers);
    if (flashers > 1)
        return QStringLiteral("%1 flasher blocks, one expected").arg(flashers);
    if (lists > 1)
        return QStringLiteral("%1 sector lists, one expected").arg(lists);
    // Without a sector list there is nothing more to check, whatever the flasher count.
    if (!list)
        return QString();

    QMap<u32, QByteArray> sectors;
    QString error;
    if (!SectorList::decode(list->data, &sectors, &error))
        return error;
    // The sizes are summed in 64 bits so that many large sectors cannot overflow the total.
    qint64 bytes = 0;
    for (const QByteArray &s : qAsConst(sectors))
        bytes += s.size();
    // A list decoding to zero bytes is accepted without a flasher; any bytes at all need one.
    if (flashers == 0)
        return bytes > 0 ? QStringLiteral("sector list without a flasher program") : QString();
    if (bytes == 0)
        return QStringLiteral("sector list holds no sector, but the container has an MCU part");

    QFWHeader h;
    // A missing or unreadable header, or a board the catalogue does not know, skips the range
    // check rather than counting as a fault here.
    if (!header || !QFWHeader::fromBytes(header->data, &h))
        return QString();
    const BoardInfo board = getBoard(h.boardId);
    if (board.isEmpty())
        return QString();
    // flashEnd is the last flash address itself, so equal bounds would still describe one byte,
    // yet they count as no flash here.
    if (board.flashEnd <= board.flashStart)
        return QStringLiteral("board %1 has no MCU flash, but the container has an MCU part")
            .arg(board.name);
    for (auto it = sectors.constBegin(); it != sectors.constEnd(); ++it) {
        // Adding in 64 bits means a sector near 0xFFFFFFFF cannot wrap around and appear to fit.
        const qint64 end = qint64(it.key()) + it.value().size();
        // For flash from 0x08000000 to 0x0807FFFF, a sector of 0x100 bytes at 0x0807FF00 ends at
        // 0x08080000, which is flashEnd + 1, and is accepted; one of 0x101 bytes is refused.
        if (it.key() < board.flashStart || it.key() > board.flashEnd
            || end > qint64(board.flashEnd) + 1)
            return QStringLiteral("sector list: sector %1 of %2 bytes lies outside the flash of "
                                  "the %3 (%4 to %5)")
                .arg(hex(it.key()))
                .arg(it.value().size())
                .arg(board.name, hex(board.flashStart), hex(board.flashEnd));
    }
    return QString();
}

} // namespace ContainerCheck
