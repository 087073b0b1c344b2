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

int LogLineModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

QVariant LogLineModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows || index.column() != 0)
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
    const int slot = m_count & (RecordsPerChunk - 1);
    if (slot == 0)
        m_chunks.emplace_back(RecordsPerChunk * sizeof(Record), !m_chunks.empty());
    reinterpret_cast<Record *>(m_chunks.back().data)[slot]
        = { quint32(m_blocks.size() - 1), quint32(b.used), quint32(n), qint32(level) };
    b.used += n;
    ++m_count;
}

void LogLineModel::appendPending(int level, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    appendPending(level, utf8.constData(), utf8.size());
}

void LogLineModel::publish()
{
    const int total = m_count;
    if (total == m_rows)
        return;
    beginInsertRows(QModelIndex(), m_rows, total - 1);
    m_rows = total;
    endInsertRows();
}

void LogLineModel::clear()
{
    beginResetModel();
    std::vector<Block>().swap(m_blocks);
    std::vector<Block>().swap(m_chunks);
    m_count = 0;
    m_rows = 0;
    endResetModel();
}

QString LogLineModel::text(int row) const
{
    const Record &r = record(row);
    return QString::fromUtf8(bytes(r), int(r.size));
}

QString LogLineModel::plainText() const
{
    QString out;
    for (int row = 0; row < m_rows; ++row) {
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
