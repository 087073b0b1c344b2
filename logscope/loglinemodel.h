#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QColor>
#include <QString>

#include <memory>
#include <vector>

// The lines of one log window, stored compactly: each line's UTF-8 bytes in large shared
// blocks and a small record (place, size, level). Lines are appended as pending and become
// rows together with publish(), so a burst costs one row insertion per batch.
class LogLineModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit LogLineModel(QObject *parent = nullptr);
    ~LogLineModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // DisplayRole: the text; ForegroundRole: the level's colour; UserRole: the level.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Appends a line that is not a row yet. utf8 is decoded when shown (invalid sequences
    // become replacement characters).
    void appendPending(int level, const char *utf8, int size);
    void appendPending(int level, const QString &text);
    int pendingCount() const { return m_count - m_rows; }
    // Makes every pending line a row.
    void publish();
    void clear();

    QString text(int row) const;
    int level(int row) const { return record(row).level; }
    int utf8Size(int row) const { return int(record(row).size); }
    // Every row's text, separated by line feeds, without one after the last.
    QString plainText() const;
    // Bytes held for the lines (texts and records).
    qint64 memoryUsed() const;

    static QColor levelColour(int level);

private:
    struct Record
    {
        quint32 block;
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

    const Record &record(int row) const
    {
        return reinterpret_cast<const Record *>(
            m_chunks[size_t(row >> RecordsPerChunkShift)].data)[row & (RecordsPerChunk - 1)];
    }
    const char *bytes(const Record &r) const { return m_blocks[r.block].data + r.offset; }

    std::vector<Block> m_blocks; // the texts
    std::vector<Block> m_chunks; // the records, RecordsPerChunk each
    int m_count = 0; // rows first, then the pending lines
    int m_rows = 0;
};
