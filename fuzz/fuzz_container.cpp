// SPDX-License-Identifier: Apache-2.0
// Container reader and image decoding on arbitrary bytes.
#include "imagecodec.h"
#include "qfwblocktype.h"
#include "qfwfile.h"
#include "sectorlist.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

static void quiet(QtMsgType, const QMessageLogContext &, const QString &) { }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static bool once = (qInstallMessageHandler(quiet), true);
    (void)once;
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    QFWFile file;
    if (file.parse(bytes) == 0) {
        const QByteArray key("0123456789abcdef");
        for (int i = 0; i < file.count(); ++i) {
            const QFWBlock *b = file.block(i);
            ImageCodec::DecodedImage image;
            if (b->type == BlockImage)
                ImageCodec::decodeImageData(b->data, key, &image);
            QMap<u32, QByteArray> sectors;
            if (b->type == BlockSectors && SectorList::decode(b->data, &sectors)) {
                QByteArray flat;
                u32 start = 0;
                SectorList::flatten(sectors, &flat, &start, 1 << 20);
            }
        }
    }
    // The stored-payload path and the run-length decoder on the raw bytes too.
    ImageCodec::DecodedImage image;
    ImageCodec::decodeImageBlock(bytes, QByteArray(16, '\x01'), &image);
    ImageCodec::rleDecode(bytes.constData(), std::size_t(bytes.size()), 1 << 20);
    return 0;
}
