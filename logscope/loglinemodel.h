// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QColor>
#include <QString>

#include <deque>

// The lines of one log window, stored compactly: each line's UTF-8 bytes in large shared
// blocks and a small record (place, size, level). Lines are appended as pending and become
// rows together with publish(), so a burst costs one row insertion per batch.
// At most maxLines() lines (and maxBytes() bytes of text) are kept: beyond that the oldest
// go, and row 0 becomes one marker line that counts them.
class LogLineModel : public QAbstractListModel
{
    Q_OBJECT
public:
    static constexpr int DefaultMaxLines = 2000000;
    static constexpr qint64 DefaultMaxBytes = qint64(512) << 20;

    explicit LogLineModel(QObject *parent = nullptr);
    ~LogLineModel() override;

    // Takes effect with the next publish().
    void setLimits(int maxLines, qint64 maxBytes = DefaultMaxBytes);
    int maxLines() const { return m_maxLines; }
    qint64 maxBytes() const { return m_maxBytes; }
    // Lines dropped as the oldest since the last clear().
    qint64 droppedLines() const { return m_dropped; }
    static QString droppedText(qint64 count);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // DisplayRole: the text; ForegroundRole: the level's colour; UserRole: the level.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Appends a line that is not a row yet. utf8 is decoded when shown (invalid sequences
    // become replacement characters).
    void appendPending(int level, const char *utf8, int size);
    void appendPending(int level, const QString &text);
    int pendingCount() const { return int(m_count - m_published); }
    // Makes every pending line a row, dropping the oldest lines beyond the limits.
    void publish();
    void clear();

    QString text(int row) const;
    int level(int row) const;
    int utf8Size(int row) const;
    // Every row's text, separated by line feeds, without one after the last.
    QString plainText() const;
    // Bytes held for the lines (texts and records).
    qint64 memoryUsed() const;

    static QColor levelColour(int level);

private:
    struct Record
    {
        quint32 block; // counted from the first block since clear()
        quint32 offset;
        quint32 size;
        qint32 level;
    };
    // Memory that is never moved once taken; large pieces are placed so the system can
    // back them with huge pages, which keeps a flood of lines from faulting page by page.
    struct Block
    {
        Block(size_t size, bool mayBeHuge);
        Block(Block &&other) noexcept;
        Block &operator=(Block &&) = delete;
        ~Block();
        char *data;
        size_t used = 0;
        size_t capacity;
    };
    static constexpr int RecordsPerChunkShift = 17;
    static constexpr int RecordsPerChunk = 1 << RecordsPerChunkShift;

    // Lines are numbered from the first one appended since clear(), dropped ones included.
    const Record &record(qint64 line) const
    {
        return reinterpret_cast<const Record *>(
            m_chunks[size_t((line >> RecordsPerChunkShift) - m_chunkBase)]
                .data)[line & (RecordsPerChunk - 1)];
    }
    const char *bytes(const Record &r) const
    {
        return m_blocks[size_t(r.block - m_blockBase)].data + r.offset;
    }
    bool hasMarker() const { return m_dropped > 0; }
    // The line shown in row, or -1 for the marker.
    qint64 lineOfRow(int row) const
    {
        return hasMarker() ? (row ? m_first + row - 1 : -1) : m_first + row;
    }
    void trim();
    void dropOldest(qint64 count, qint64 bytesLeft);
    void releaseDropped();

    std::deque<Block> m_blocks; // the texts
    std::deque<Block> m_chunks; // the records, RecordsPerChunk each
    qint64 m_blockBase = 0; // number of the first block held
    qint64 m_chunkBase = 0;
    qint64 m_first = 0; // oldest line kept
    qint64 m_published = 0; // lines up to here are rows, the rest pending
    qint64 m_count = 0; // lines appended
    qint64 m_dropped = 0;
    qint64 m_bytes = 0; // text bytes of the lines kept
    int m_rowCount = 0; // as announced to views
    int m_maxLines = DefaultMaxLines;
    qint64 m_maxBytes = DefaultMaxBytes;
};
