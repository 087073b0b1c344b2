// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

// One released container of the line: the bytes are stored once, by their SHA-256. A retired
// release stays on record with who retired it, when and why.
struct Release
{
    qint64 id = 0;
    QString sha256; // lower-case hex
    QString board;
    int boardId = 0;
    QString version; // "v2.51"
    QString code;
    qint64 size = 0;
    QString fileName; // the name it was released from, without folder
    QString releasedBy;
    QDateTime released; // UTC
    QString note;
    QDateTime retired; // invalid while it is released
    QString retiredBy;
    QString retireNote;

    bool isRetired() const { return retired.isValid(); }
};

Q_DECLARE_METATYPE(Release)
