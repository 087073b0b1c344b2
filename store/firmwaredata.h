// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "quortypes.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

class QFWFile;

// What the tool keeps of one firmware container: header values and the decoded blocks it
// flashes. Widget-free so that any front end can read containers the same way.
struct FirmwareData
{
    bool hasHeader = false;
    int boardId = 0; // header bytes, read as signed 8-bit numbers
    int require = 0;
    int verMajor = 0;
    int verMinor = 0;
    QByteArray code; // header bytes 4..7
    QByteArray info;
    QByteArray ramFlasher;
    QMap<u32, QByteArray> sectors;
    QList<QByteArray> images;
    // Of the bytes read: what the run history records, whatever the file holds later.
    qint64 fileSize = -1;
    QString sha256; // lower-case hex

    // Why the last load failed, in words (the reader's detail); empty when the code says all.
    QString errorText;

    // Reads a container file, decoding it within the reader's budget and refusing one that is
    // not whole. Returns the reader's result code (0 on success); on failure the record is
    // left empty but for errorText.
    int load(const QString &path);
    // The reader's code and errorText as one line for the user.
    static QString failureText(int code, const QString &errorText);

    // Store name as the board name, ".v<major>.<minor hex>.<code>.qfw", with every character
    // outside A-Z, a-z, 0-9, '.', '_' and '-' (and a leading dot) replaced by "_".
    QString canonicalName(const QString &boardName) const;

    // The text of a byte array up to its first zero byte.
    static QString textOf(const QByteArray &bytes);
    // Decodes a sector list (big-endian address and length-prefixed bytes) into sectors. A
    // list that is cut short, repeats an address or has overlapping sectors gives false and
    // no sectors.
    static bool parseSectors(const QByteArray &data, QMap<u32, QByteArray> &sectors);

private:
    int take(int result, const QFWFile &file);
};
