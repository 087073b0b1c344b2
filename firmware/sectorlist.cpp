// SPDX-License-Identifier: Apache-2.0
#include "sectorlist.h"

#include <QtEndian>

#include <cstring>

namespace SectorList {

namespace {

    inline void appendU32(QByteArray &a, u32 v)
    {
        char b[4];
        qToBigEndian(v, b);
        a.append(b, 4);
    }

} // namespace

QByteArray encode(const QMap<u32, QByteArray> &sectors)
{
    QByteArray a;
    // QMap iterates in ascending key order, so the records come out sorted by address as the
    // format requires.
    for (auto it = sectors.constBegin(); it != sectors.constEnd(); ++it) {
        appendU32(a, it.key());
        // A null array is written as NullLength with no bytes after it, so decode can tell it from
        // an empty array, which gets length 0.
        appendU32(a, it.value().isNull() ? NullLength : u32(it.value().size()));
        a.append(it.value());
    }
    return a;
}

bool decode(const QByteArray &data, QMap<u32, QByteArray> *sectors, QString *error)
{
    sectors->clear();
    const u8 *p = reinterpret_cast<const u8 *>(data.constData());
    const qint64 size = data.size();
    qint64 pos = 0;
    while (pos < size) {
        if (size - pos < 8) {
            if (error)
                *error
                    = QStringLiteral("sector list: record header cut short at offset %1").arg(pos);
            return false;
        }
        const u32 address = qFromBigEndian<u32>(p + pos);
        const u32 length = qFromBigEndian<u32>(p + pos + 4);
        pos += 8;
        // Checked before the length is looked at, so a repeated address fails even when one of the
        // two records is a null array.
        if (sectors->contains(address)) {
            if (error)
                *error = QStringLiteral("sector list: sector 0x%1 listed twice")
                             .arg(address, 8, 16, QLatin1Char('0'));
            return false;
        }
        if (length == NullLength) {
            sectors->insert(address, QByteArray());
            continue;
        }
        // Compared in 64 bits so a huge length cannot wrap; passing it also keeps the int casts in
        // mid below in range.
        if (size - pos < qint64(length)) {
            if (error)
                *error = QStringLiteral("sector list: sector 0x%1 claims %2 bytes, %3 left")
                             .arg(address, 8, 16, QLatin1Char('0'))
                             .arg(length)
                             .arg(size - pos);
            return false;
        }
        // Example: address 0xFFFFFF00 with 0x100 bytes ends exactly at 0x100000000 and passes;
        // with 0x101 bytes it fails.
        if (quint64(address) + length > 0x100000000ull) {
            if (error)
                *error = QStringLiteral("sector list: sector 0x%1 of %2 bytes runs past 0xffffffff")
                             .arg(address, 8, 16, QLatin1Char('0'))
                             .arg(length);
            return false;
        }
        sectors->insert(address, data.mid(int(pos), int(length)));
        pos += length;
    }
    // Sorted by address, two records intersect exactly when one starts before the last ends.
    qint64 end = -1;
    // end is the furthest end seen so far and previous the record that reached it. Example: 0x1000
    // with 0x200 bytes sets end 0x1200, so a record at 0x1100 fails and one at 0x1200 passes.
    u32 previous = 0;
    for (auto it = sectors->constBegin(); it != sectors->constEnd(); ++it) {
        if (qint64(it.key()) < end) {
            if (error)
                *error = QStringLiteral("sector list: sectors 0x%1 and 0x%2 overlap")
                             .arg(previous, 8, 16, QLatin1Char('0'))
                             .arg(it.key(), 8, 16, QLatin1Char('0'));
            sectors->clear();
            return false;
        }
        // A null or empty array has size 0 and never moves end, so previous stays on the last
        // record that reached furthest.
        if (qint64(it.key()) + it.value().size() > end) {
            end = qint64(it.key()) + it.value().size();
            previous = it.key();
        }
    }
    return true;
}

bool flatten(const QMap<u32, QByteArray> &sectors, QByteArray *image, u32 *start, qint64 maxSpan,
             QString *error)
{
    if (sectors.isEmpty()) {
        if (error)
            *error = QStringLiteral("no sectors");
        return false;
    }
    // last is the highest end over every record, not only that of the record with the highest
    // address.
    const qint64 first = sectors.firstKey();
    qint64 last = first;
    for (auto it = sectors.constBegin(); it != sectors.constEnd(); ++it)
        last = qMax(last, qint64(it.key()) + it.value().size());
    if (last - first > maxSpan) {
        if (error)
            *error = QStringLiteral("sectors span %1 bytes, more than %2")
                         .arg(last - first)
                         .arg(maxSpan);
        return false;
    }
    // Example: 0x100 bytes at 0x1000 and 0x80 at 0x3000 give a 0x2080-byte image starting at
    // 0x1000, 0xFF from 0x1100 to 0x2FFF.
    QByteArray a(int(last - first), char(0xFF));
    // Records are copied in address order, so where two overlap, the one at the higher address
    // wins.
    for (auto it = sectors.constBegin(); it != sectors.constEnd(); ++it)
        std::memcpy(a.data() + (qint64(it.key()) - first), it.value().constData(),
                    std::size_t(it.value().size()));
    *image = a;
    *start = u32(first);
    return true;
}

} // namespace SectorList
