// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "quortypes.h"

#include <QByteArray>
#include <QMap>
#include <QString>

// Byte image of an MCU's whole internal flash, 0xFF where the firmware has no data,
// split into pages of a fixed size.
class FlashImage
{
public:
    FlashImage() = default;
    ~FlashImage();

    void init(u32 start, u32 end, qint32 pageSize);
    bool fill(const QMap<u32, QByteArray> &sectors);
    // Why the pages a flasher writes from this image are not exactly the sectors (empty when
    // they are): a sector outside the image, overlapping sectors, a sector whose bytes the image
    // does not hold, or another count of used pages than the sectors' non-0xFF bytes fill.
    QString mismatch(const QMap<u32, QByteArray> &sectors) const;
    // The pages a flasher writes: the first when used, then every nextUsedPage().
    int usedPageCount() const;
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
