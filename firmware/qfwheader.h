// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "quortypes.h"

#include <QByteArray>

// The 8-byte header block (type 0) of a firmware container.
struct QFWHeader
{
    u8 boardId = 0; // board catalogue id
    u8 minToolMajor = 0; // 0: no requirement
    u8 fwMajor = 0;
    u8 fwMinor = 0; // shown as two hex digits
    QByteArray code; // up to 4 ASCII characters; missing positions are 0x00

    QByteArray toBytes() const;
    // False unless bytes has exactly 8 bytes.
    static bool fromBytes(const QByteArray &bytes, QFWHeader *out);
    // The code without trailing 0x00 bytes.
    QByteArray codeText() const;
};
