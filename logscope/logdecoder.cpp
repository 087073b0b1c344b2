// SPDX-License-Identifier: Apache-2.0
#include "logdecoder.h"

bool LogDecoder::feed(const char *data, qint64 size, QVector<Line> &lines)
{
    return feedRaw(data, size, [&lines](int level, const char *text, int length) {
        lines.append({ level, QString::fromUtf8(text, length) });
    });
}
