// SPDX-License-Identifier: Apache-2.0
// The log console's frame decoder on arbitrary bytes, in pieces of varying sizes.
//
// Input: one byte that seeds the piece sizes, then the stream.
#include "logdecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    std::uint32_t seed = data[0];
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const qint64 total = qint64(size - 1);

    // Whole stream in one piece, and the same stream cut up, must give the same lines.
    LogDecoder whole;
    QVector<LogDecoder::Line> wholeLines;
    const bool wholeOk = whole.feed(bytes, total, wholeLines);

    LogDecoder cut;
    QVector<LogDecoder::Line> cutLines;
    bool cutOk = true;
    for (qint64 pos = 0; pos < total;) {
        seed = seed * 1103515245u + 12345u;
        const std::uint32_t r = seed >> 16;
        qint64 piece = (r & 3) == 0 ? 0 : 1 + qint64(r >> 2) % 9;
        if (piece > total - pos)
            piece = total - pos;
        cutOk = cut.feed(bytes + pos, piece, cutLines) && cutOk;
        pos += piece;
    }
    if (wholeOk != cutOk || wholeLines.size() != cutLines.size() || whole.failed() != cut.failed()
        || whole.midFrame() != cut.midFrame())
        std::abort();
    for (int i = 0; i < wholeLines.size(); ++i) {
        if (wholeLines[i].level != cutLines[i].level || wholeLines[i].text != cutLines[i].text)
            std::abort();
    }
    return 0;
}
