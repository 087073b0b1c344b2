// SPDX-License-Identifier: Apache-2.0
#include "historymodel.h"

#include "historyreader.h"
#include "historytext.h"
#include "runtext.h"

#include <QColor>

namespace {
enum Column { Started, Station, User, Board, Firmware, Container, Port, Result, Failure, Sha256 };
constexpr int Columns = 10;
} // namespace

HistoryModel::HistoryModel(HistoryReader *reader, QObject *parent)
    : QAbstractTableModel(parent)
    , m_reader(reader)
{
    connect(reader, &HistoryReader::pageRead, this, &HistoryModel::onPage);
}

void HistoryModel::setFilter(const HistoryFilter &filter)
{
    beginResetModel();
    m_filter = filter;
    m_runs.clear();
    m_more = true;
    m_error.clear();
    m_request = 0; // an answer still on its way is for the old filter
    m_newerRequest = 0;
    endResetModel();
    fetchMore(QModelIndex());
}

int HistoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_runs.size();
}

int HistoryModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : Columns;
}

QVariant HistoryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_runs.size())
        return QVariant();
    const RunRecord &r = m_runs.at(index.row());
    if (role == Qt::ForegroundRole && index.column() == Result
        && r.result == QLatin1String("failed"))
        return QColor(0xc8, 0x2a, 0x2a);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return QVariant();
    QString text;
    switch (index.column()) {
    case Started:
        return r.started.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case Station:
        text = r.station;
        break;
    case User:
        text = r.user;
        break;
    case Board:
        text = r.boardName;
        break;
    case Firmware:
        text = (r.firmwareVersion + QLatin1Char(' ') + r.firmwareCode).trimmed();
        break;
    case Container:
        text = r.containerFile;
        break;
    case Port:
        text = r.port;
        break;
    case Result:
        text = resultText(r.result);
        break;
    case Failure: {
        // Records keep English; the window reads them in its own language where it knows
        // the text's pattern, and as they are where it does not (older wordings).
        const QString failure = RunText::translated(r.failureText);
        text = r.failureCode.isEmpty() ? failure : r.failureCode + QStringLiteral(": ") + failure;
        break;
    }
    case Sha256:
        text = r.containerSha256;
        break;
    }
    // Nothing a record holds can break a row or reorder what stands beside it.
    return HistoryText::shown(text);
}

QString HistoryModel::resultText(const QString &result)
{
    // The record keeps the stable word; the window shows it in the user's language.
    if (result == QLatin1String("completed"))
        return tr("completed");
    if (result == QLatin1String("failed"))
        return tr("failed");
    if (result == QLatin1String("aborted"))
        return tr("aborted");
    return result;
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Started:
        return tr("Started (UTC)");
    case Station:
        return tr("Station");
    case User:
        return tr("User");
    case Board:
        return tr("Board");
    case Firmware:
        return tr("Firmware");
    case Container:
        return tr("Container");
    case Port:
        return tr("Port");
    case Result:
        return tr("Result");
    case Failure:
        return tr("Failure");
    case Sha256:
        return tr("SHA-256");
    }
    return QVariant();
}

bool HistoryModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && m_more && m_request == 0 && m_error.isEmpty();
}

void HistoryModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    m_request = m_reader->readPage(m_filter, m_runs.isEmpty() ? nullptr : &m_runs.last(),
                                   HistoryDb::PageSize);
    emit loadingChanged(true);
}

void HistoryModel::fetchNewer()
{
    if (m_newerRequest != 0 || m_request != 0)
        return; // the answer on its way will have them
    if (m_runs.isEmpty() && !m_error.isEmpty())
        m_error.clear(); // a database that failed may be back
    m_newerRequest = m_reader->readPage(m_filter, nullptr, HistoryDb::PageSize);
}

void HistoryModel::onPage(int request, const QList<RunRecord> &runs, const QString &error)
{
    if (request != 0 && request == m_newerRequest) {
        m_newerRequest = 0;
        if (!error.isEmpty())
            return; // the rows shown stay; the next look may succeed
        int fresh = 0;
        while (fresh < runs.size()
               && (m_runs.isEmpty() || runs.at(fresh).runId != m_runs.first().runId))
            ++fresh;
        if (fresh == 0)
            return;
        if (fresh == runs.size() && !m_runs.isEmpty()) {
            setFilter(m_filter); // more than a page since: the gap is not fetched piecemeal
            return;
        }
        if (m_runs.isEmpty())
            m_more = runs.size() == HistoryDb::PageSize;
        beginInsertRows(QModelIndex(), 0, fresh - 1);
        m_runs = runs.mid(0, fresh) + m_runs;
        endInsertRows();
        emit rowsPrepended(fresh);
        return;
    }
    if (request != m_request)
        return;
    m_request = 0;
    if (!error.isEmpty()) {
        m_error = error;
        m_more = false;
    } else {
        m_more = runs.size() == HistoryDb::PageSize;
        if (!runs.isEmpty()) {
            beginInsertRows(QModelIndex(), m_runs.size(), m_runs.size() + runs.size() - 1);
            m_runs += runs;
            endInsertRows();
        }
    }
    emit loadingChanged(false);
}
