// SPDX-License-Identifier: Apache-2.0
// The whole container path on arbitrary bytes: read within the decode budget, check, decode
// the images, and lay the sectors into the flash image a run would write. A container the
// reader accepts must give a flash image that holds its sectors exactly (else abort: a
// finding). Run with a memory limit (scripts/fuzz, RSS_MB): the budget must hold whatever the
// input.
#include "boardcatalogue.h"
#include "flashimage.h"
#include "imagecodec.h"
#include "qfwblocktype.h"
#include "qfwfile.h"
#include "qfwheader.h"
#include "sectorlist.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

static void quiet(QtMsgType, const QMessageLogContext &, const QString &) { }

static void flashImageOf(const QFWFile &file)
{
    const QList<QFWBlock> headers = file.blocksOfType(BlockHeader);
    const QList<QFWBlock> lists = file.blocksOfType(BlockSectors);
    QFWHeader h;
    if (headers.isEmpty() || lists.isEmpty() || file.blocksOfType(BlockFlasher).isEmpty()
        || !QFWHeader::fromBytes(headers.first().data, &h))
        return;
    const BoardInfo board = getBoard(h.boardId);
    if (board.isEmpty())
        return; // the front ends refuse an MCU part for an unknown board
    QMap<u32, QByteArray> sectors;
    if (!SectorList::decode(lists.first().data, &sectors)) {
        std::fprintf(stderr, "accepted container with a sector list that does not decode\n");
        std::abort();
    }
    FlashImage image;
    image.init(board.flashStart, board.flashEnd, 512);
    if (!image.fill(sectors) || !image.mismatch(sectors).isEmpty()) {
        std::fprintf(stderr, "accepted container that the flash image does not hold: %s\n",
                     qPrintable(image.mismatch(sectors)));
        std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static bool once = (qInstallMessageHandler(quiet), true);
    (void)once;
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    // A small budget keeps the runs fast; the budget's arithmetic is the same at any size.
    const qint64 budget = 4 << 20;
    QFWFile file;
    file.setDecodeBudget(budget);
    if (file.parse(bytes) == 0) {
        const QByteArray key("0123456789abcdef");
        for (int i = 0; i < file.count(); ++i) {
            const QFWBlock *b = file.block(i);
            ImageCodec::DecodedImage image;
            if (b->type == BlockImage)
                ImageCodec::decodeImageData(b->data, key, &image, nullptr, QFWFile::decodeBudget());
        }
        flashImageOf(file);
    }
    QFWFile headers;
    headers.setDecodeBudget(budget);
    headers.parseHeaders(bytes);
    // The stored-payload path and the run-length decoder on the raw bytes too.
    ImageCodec::DecodedImage image;
    ImageCodec::decodeImageBlock(bytes, QByteArray(16, '\x01'), &image, nullptr, budget);
    ImageCodec::rleDecode(bytes.constData(), std::size_t(bytes.size()), 1 << 20);
    return 0;
}
