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
        ImageTooBig = -7,
        OverBudget = -8, // the blocks decode to more than the decode budget
        InvalidContent = -9 // a block decodes, but not to what a flash run can take whole
    };

    // What decoding one container may cost at most: the slot images of the largest boards
    // (FPGA and DSP images, a few MiB each, with a wide margin: MaxImageBytes) plus the largest
    // MCU flash range of the board catalogue and room for the flasher program, the info text
    // and the sector records. The cap per block (ImageCodec::MaxDecodedSize) alone lets a small
    // file of many blocks cost gigabytes.
    static const qint64 MaxImageBytes = qint64(64) * 1024 * 1024;
    static qint64 decodeBudget();

    explicit QFWFile(QObject *parent = nullptr);

    // Reads the whole file and parses it. sizeLimit > 0 refuses larger files (-7).
    int load(const QString &fileName, qint64 sizeLimit = -1);
    // Parses container bytes into the block list; returns a Result code. Every block is
    // decoded within the decode budget, and the decoded container is checked as a whole
    // (ContainerCheck).
    int parse(const QByteArray &bytes);
    // The same without decoding the flasher, sector list and image blocks (their data stays
    // empty) and without the whole-container check: for what the header and info text tell.
    int parseHeaders(const QByteArray &bytes);

    // A tighter budget (tests, fuzzing); <= 0 goes back to decodeBudget().
    void setDecodeBudget(qint64 bytes) { m_budget = bytes; }
    // Why the last load or parse failed, in words (empty when it did not or the code says all).
    QString errorText() const { return m_errorText; }

    int count() const { return m_blocks.size(); }
    // The block at index, or nullptr when out of range.
    QFWBlock *block(int index);
    const QFWBlock *block(int index) const;
    QList<QFWBlock> blocksOfType(int type) const;

    // Raw bytes of the last file loaded.
    const QByteArray &rawData() const { return m_raw; }

    static QString errorString(int code);

private:
    int parseBlocks(const QByteArray &bytes, bool headersOnly);
    int failWith(int result, const QString &text);

    QVector<QFWBlock> m_blocks;
    QByteArray m_raw;
    QString m_errorText;
    qint64 m_budget = 0;
};
