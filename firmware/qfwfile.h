// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "qfwblock.h"
#include "qfwblocktype.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QVector>

// Reader of firmware containers (*.qfw): a sequence of blocks
//   u16 magic 0xFACE, u16 checksum, u32 (type << 24) | length, payload
// all big-endian. Each load or parse replaces the block list; on any failure the list is empty.
class QFWFile : public QObject
{
    Q_OBJECT
public:
    enum Result {
        Ok = 0,
        MagicFailed = -1,
        LengthMismatch = -2,
        ChecksumMismatch = -3,
        ErrorHeader = -4,
        InvalidBlockType = -5,
        CouldNotOpenFile = -6,
        ImageTooBig = -7
    };

    explicit QFWFile(QObject *parent = nullptr);

    // Reads the whole file and parses it. sizeLimit > 0 refuses larger files (-7).
    int load(const QString &fileName, qint64 sizeLimit = -1);
    // Parses container bytes into the block list; returns a Result code.
    int parse(const QByteArray &bytes);

    int count() const { return m_blocks.size(); }
    // The block at index, or nullptr when out of range.
    QFWBlock *block(int index);
    const QFWBlock *block(int index) const;
    QList<QFWBlock> blocksOfType(int type) const;

    // Raw bytes of the last file loaded.
    const QByteArray &rawData() const { return m_raw; }

    static QString errorString(int code);

private:
    QVector<QFWBlock> m_blocks;
    QByteArray m_raw;
};
