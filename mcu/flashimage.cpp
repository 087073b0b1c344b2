// SPDX-License-Identifier: Apache-2.0
#include "flashimage.h"

#include "logcategories.h"

#include <QDebug>

#include <cstring>

FlashImage::~FlashImage()
{
    qCDebug(lcMcu, "~FlashImage");
}

void FlashImage::init(u32 start_, u32 end_, qint32 pageSize_)
{
    start = start_;
    end = end_;
    size = qint32(end + 1 - start);
    pageSize = pageSize_;
    data = QByteArray(qMax(size, 0), char(0xFF));
}

bool FlashImage::fill(const QMap<u32, QByteArray> &sectors)
{
    // QMap iterates in ascending address order.
    for (auto it = sectors.constBegin(); it != sectors.constEnd(); ++it) {
        const u32 address = it.key();
        const QByteArray &bytes = it.value();
        if (address < start)
            return false;
        // Compared in 64 bits so that a sector near the top of the address space cannot wrap.
        if (quint64(address) + quint64(bytes.size()) > quint64(end) + 1)
            return false;
        if (!bytes.isEmpty())
            memcpy(data.data() + (address - start), bytes.constData(), size_t(bytes.size()));
    }
    return true;
}

bool FlashImage::isPageUsed(u32 pageAddress) const
{
    if (pageSize <= 0)
        return false;
    // An address below start would index before the image; treat it like one past the end.
    const qint64 offset = qint64(pageAddress) - qint64(start);
    if (offset < 0 || offset >= data.size())
        return true;
    if (offset + pageSize > data.size())
        return true;
    const char *p = data.constData() + offset;
    for (qint32 i = 0; i < pageSize; ++i) {
        if (u8(p[i]) != 0xFF)
            return true;
    }
    return false;
}

qint64 FlashImage::nextUsedPage(u32 pageAddress) const
{
    if (pageSize <= 0)
        return -1;
    quint64 a = pageAddress;
    while (a < end) {
        a += quint64(pageSize);
        if (a > end)
            break;
        if (isPageUsed(u32(a)))
            return qint64(a);
    }
    return -1;
}

QByteArray FlashImage::pageData(u32 pageAddress) const
{
    const qint64 offset = qint64(pageAddress) - qint64(start);
    if (offset < 0 || offset >= data.size() || pageSize <= 0)
        return QByteArray();
    return data.mid(int(offset), pageSize);
}
