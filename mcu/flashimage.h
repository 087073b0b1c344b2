// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "quortypes.h"

#include <QByteArray>
#include <QMap>

// Byte image of an MCU's whole internal flash, 0xFF where the firmware has no data,
// split into pages of a fixed size.
class FlashImage
{
public:
    FlashImage() = default;
    ~FlashImage();

    void init(u32 start, u32 end, qint32 pageSize);
    bool fill(const QMap<u32, QByteArray> &sectors);
    bool isPageUsed(u32 pageAddress) const;
    qint64 nextUsedPage(u32 pageAddress) const;

    // The bytes of the page at pageAddress (fewer when the image ends earlier).
    QByteArray pageData(u32 pageAddress) const;

    u32 start = 0;
    u32 end = 0;
    qint32 size = 0;
    qint32 pageSize = 0;
    QByteArray data;
};
