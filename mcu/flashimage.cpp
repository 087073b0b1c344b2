// SPDX-License-Identifier: Apache-2.0
#include "flashimage.h"

#include "logcategories.h"

#include <QDebug>
#include <QSet>

#include <cstring>

// Sets the bounds with end inclusive, so start 0x80000 and end 0xFFFFF give a size of 0x80000
// bytes. The data starts as all 0xFF, and an end below start leaves it empty rather than passing a
// negative size.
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

// Copies each sector into the image at its offset from start. The first sector outside start to
// end makes it return false, with the sectors before it already copied. A sector that ends exactly
// at end + 1 fits: 16 bytes at 0xFFFFF0 with end 0xFFFFFF reach 0x1000000.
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

// A page counts as used when any of its bytes is not 0xFF. An address outside the image, or a page
// cut short by the end of the image, also counts as used. A page size of zero or less makes
// nothing used.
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

// Steps from pageAddress in whole pages and returns the first later page that isPageUsed()
// accepts, or -1 once the next step passes end. With start 0, end 0x3FF and pages of 0x100, a walk
// from 0 tests 0x100, 0x200 and 0x300. The 64-bit counter keeps the step from wrapping near the
// top of the address space.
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

// QByteArray::mid() gives fewer than pageSize bytes at the end of the image, and an address
// outside the image gives an empty array.
QByteArray FlashImage::pageData(u32 pageAddress) const
{
    const qint64 offset = qint64(pageAddress) - qint64(start);
    if (offset < 0 || offset >= data.size() || pageSize <= 0)
        return QByteArray();
    return data.mid(int(offset), pageSize);
}

// Walks the same way as FR30Flasher::countPages(): the page at start when used, then every
// nextUsedPage(). The count therefore matches the pages the flasher sends.
int FlashImage::usedPageCount() const
{
    if (pageSize <= 0 || data.isEmpty())
        return 0;
    int n = isPageUsed(start) ? 1 : 0;
    for (qint64 a = nextUsedPage(start); a >= 0; a = nextUsedPage(u32(a)))
        ++n;
    return n;
}

QString FlashImage::mismatch(const QMap<u32, QByteArray> &sectors) const
{
    auto hex = [](qint64 v) { return QStringLiteral("0x%1").arg(v, 8, 16, QLatin1Char('0')); };
    if (pageSize <= 0 || data.size() != size)
        return QStringLiteral("no flash image");
    QSet<qint64> pages; // pages holding a sector byte other than 0xFF
    // Sectors come in ascending address order, so a sector starting before the end of the one
    // before it overlaps it.
    qint64 covered = -1; // end of the sectors so far
    for (auto it = sectors.constBegin(); it != sectors.constEnd(); ++it) {
        const qint64 offset = qint64(it.key()) - qint64(start);
        const QByteArray &bytes = it.value();
        if (offset < 0 || offset + bytes.size() > data.size())
            return QStringLiteral("sector %1 lies outside the flash %2 to %3")
                .arg(hex(it.key()), hex(start), hex(end));
        if (offset < covered)
            return QStringLiteral("sector %1 overlaps the sector before it").arg(hex(it.key()));
        covered = offset + bytes.size();
        if (std::memcmp(data.constData() + offset, bytes.constData(), size_t(bytes.size())) != 0)
            return QStringLiteral("sector %1 is not in the flash image as the container has it")
                .arg(hex(it.key()));
        for (int i = 0; i < bytes.size(); ++i) {
            if (u8(bytes[i]) != 0xFF) {
                const qint64 page = (offset + i) / pageSize;
                pages.insert(page);
                // Jumps to the last byte of this page so that ++i lands on the first byte of the
                // next one. With pages of 256 and a sector at offset 0x10, a byte at i 0 marks
                // page 0 and i becomes 239, then 240, which is offset 256.
                i = int((page + 1) * pageSize - offset) - 1; // on to the next page
            }
        }
    }
    const int used = usedPageCount();
    if (used != pages.size())
        return QStringLiteral("the flash image has %1 used pages, the sectors fill %2")
            .arg(used)
            .arg(pages.size());
    return QString();
}
