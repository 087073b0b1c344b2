// SPDX-License-Identifier: Apache-2.0
#include "qfwheader.h"

QByteArray QFWHeader::toBytes() const
{
    QByteArray a;
    a.reserve(8);
    a.append(char(boardId));
    a.append(char(minToolMajor));
    a.append(char(fwMajor));
    a.append(char(fwMinor));
    // The code is cut to 4 bytes and padded with 0x00, so the result is always 8 bytes: code "AB"
    // becomes 'A', 'B', 0, 0.
    QByteArray c = code.left(4);
    c.append(QByteArray(4 - c.size(), '\0'));
    a.append(c);
    return a;
}

bool QFWHeader::fromBytes(const QByteArray &bytes, QFWHeader *out)
{
    if (bytes.size() != 8)
        return false;
    out->boardId = u8(bytes[0]);
    out->minToolMajor = u8(bytes[1]);
    out->fwMajor = u8(bytes[2]);
    out->fwMinor = u8(bytes[3]);
    out->code = bytes.mid(4, 4);
    return true;
}

QByteArray QFWHeader::codeText() const
{
    // Stops at the first 0x00, not just trailing ones: "A\0B\0" gives "A".
    const int zero = code.indexOf('\0');
    return zero < 0 ? code : code.left(zero);
}
