// SPDX-License-Identifier: Apache-2.0
#include "loglinemodel.h"

#include <QBrush>

#include <cstdlib>
#include <cstring>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace {

// Text blocks start small (a quiet window stays small) and double up to this size; a
// longer text gets a block of its own.
constexpr size_t FirstBlockSize = 64 << 10;
constexpr size_t BlockSize = 4 << 20;
constexpr size_t HugePage = 2 << 20;

} // namespace

LogLineModel::Block::Block(size_t size, bool mayBeHuge)
    : capacity(size)
{
    void *p = nullptr;
    const bool huge = mayBeHuge && size >= HugePage;
    if (posix_memalign(&p, huge ? HugePage : 64, size) != 0)
        qBadAlloc();
#ifdef Q_OS_LINUX
    if (huge)
        madvise(p, size, MADV_HUGEPAGE);
#endif
    data = static_cast<char *>(p);
}

LogLineModel::Block::Block(Block &&other) noexcept
    : data(other.data)
    , used(other.used)
    , capacity(other.capacity)
{
    other.data = nullptr;
}

LogLineModel::Block::~Block()
{
    std::free(data);
}

LogLineModel::LogLineModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

LogLineModel::~LogLineModel() = default;

QColor LogLineModel::levelColour(int level)
{
    switch (level) {
    case 1:
        return QColor(255, 255, 255);
    case 2:
        return QColor(0, 255, 0);
    case 3:
        return QColor(255, 255, 0);
    default:
        return level < 1 ? QColor(138, 198, 255) : QColor(255, 0, 0);
    }
}

void LogLineModel::setLimits(int maxLines, qint64 maxBytes)
{
    m_maxLines = qMax(1, maxLines);
    m_maxBytes = qMax<qint64>(1, maxBytes);
}

QString LogLineModel::droppedText(qint64 count)
{
    return tr("=== %1 older lines discarded ===").arg(count);
}

int LogLineModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rowCount;
}

QVariant LogLineModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rowCount || index.column() != 0)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return text(index.row());
    case Qt::ForegroundRole:
        return QBrush(levelColour(level(index.row())));
    case Qt::UserRole:
        return level(index.row());
    default:
        return QVariant();
    }
}

void LogLineModel::appendPending(int level, const char *utf8, int size)
{
    const size_t n = size_t(qMax(0, size));
    if (m_blocks.empty() || m_blocks.back().capacity - m_blocks.back().used < n) {
        const size_t grown
            = m_blocks.empty() ? FirstBlockSize : qMin(BlockSize, m_blocks.back().capacity * 2);
        m_blocks.emplace_back(qMax(grown, n), true);
    }
    Block &b = m_blocks.back();
    if (n)
        std::memcpy(b.data + b.used, utf8, n);
    const int slot = int(m_count & (RecordsPerChunk - 1));
    if (slot == 0)
        m_chunks.emplace_back(RecordsPerChunk * sizeof(Record), m_count > 0);
    reinterpret_cast<Record *>(m_chunks.back().data)[slot]
        = { quint32(m_blockBase + qint64(m_blocks.size()) - 1), quint32(b.used), quint32(n),
            qint32(level) };
    b.used += n;
    ++m_count;
    m_bytes += qint64(n);
    // A flood within one turn of the event loop may not wait for publish() to be trimmed.
    if (m_count - m_first > qint64(m_maxLines) + m_maxLines / 8 + 1024
        || m_bytes > m_maxBytes + m_maxBytes / 8)
        trim();
}

void LogLineModel::appendPending(int level, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    appendPending(level, utf8.constData(), utf8.size());
}

void LogLineModel::publish()
{
    trim();
    const int total = int(m_count - m_first) + (hasMarker() ? 1 : 0);
    if (total == m_rowCount)
        return;
    beginInsertRows(QModelIndex(), m_rowCount, total - 1);
    m_published = m_count;
    m_rowCount = total;
    endInsertRows();
}

void LogLineModel::trim()
{
    qint64 drop = qMax<qint64>(0, m_count - m_first - m_maxLines);
    qint64 bytes = m_bytes;
    for (qint64 line = m_first; line < m_first + drop; ++line)
        bytes -= record(line).size;
    while (bytes > m_maxBytes && m_first + drop < m_count)
        bytes -= record(m_first + drop++).size;
    if (drop > 0)
        dropOldest(drop, bytes);
}

// Rows of dropped lines are removed; the first row turns into the marker, which is then
// kept up to date.
void LogLineModel::dropOldest(qint64 count, qint64 bytesLeft)
{
    const qint64 rows = qMin(count, m_published - m_first);
    const bool hadMarker = hasMarker();
    auto apply = [&]() {
        m_first += count;
        m_dropped += count;
        m_bytes = bytesLeft;
        m_published = qMax(m_published, m_first);
        releaseDropped();
    };
    if (rows == 0) {
        // Only pending lines went; with no row yet, the marker comes with the next publish().
        apply();
        if (hadMarker)
            emit dataChanged(index(0), index(0));
        return;
    }
    const int last = int(hadMarker ? rows : rows - 1);
    if (last >= 1) {
        beginRemoveRows(QModelIndex(), 1, last);
        apply();
        m_rowCount -= last;
        endRemoveRows();
    } else {
        apply();
    }
    emit dataChanged(index(0), index(0));
}

void LogLineModel::releaseDropped()
{
    while (!m_chunks.empty() && ((m_chunkBase + 1) << RecordsPerChunkShift) <= m_first) {
        m_chunks.pop_front();
        ++m_chunkBase;
    }
    const qint64 lastBlock = m_blockBase + qint64(m_blocks.size()) - 1;
    const qint64 keep = m_first < m_count ? qint64(record(m_first).block) : lastBlock;
    while (m_blockBase < keep && m_blockBase < lastBlock) {
        m_blocks.pop_front();
        ++m_blockBase;
    }
}

void LogLineModel::clear()
{
    beginResetModel();
    std::deque<Block>().swap(m_blocks);
    std::deque<Block>().swap(m_chunks);
    m_blockBase = m_chunkBase = 0;
    m_first = m_published = m_count = 0;
    m_dropped = m_bytes = 0;
    m_rowCount = 0;
    endResetModel();
}

QString LogLineModel::text(int row) const
{
    const qint64 line = lineOfRow(row);
    if (line < 0)
        return droppedText(m_dropped);
    const Record &r = record(line);
    return QString::fromUtf8(bytes(r), int(r.size));
}

int LogLineModel::level(int row) const
{
    const qint64 line = lineOfRow(row);
    return line < 0 ? 0 : record(line).level;
}

int LogLineModel::utf8Size(int row) const
{
    const qint64 line = lineOfRow(row);
    return line < 0 ? droppedText(m_dropped).size() : int(record(line).size);
}

QString LogLineModel::plainText() const
{
    QString out;
    for (int row = 0; row < m_rowCount; ++row) {
        if (row)
            out += QLatin1Char('\n');
        out += text(row);
    }
    return out;
}

qint64 LogLineModel::memoryUsed() const
{
    qint64 total = 0;
    for (const Block &b : m_chunks)
        total += qint64(b.capacity);
    for (const Block &b : m_blocks)
        total += qint64(b.capacity);
    return total;
}
