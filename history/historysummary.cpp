// SPDX-License-Identifier: Apache-2.0
#include "historysummary.h"

#include "historysql.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace {

QString conditions(const HistoryFilter &f, const QString &extra)
{
    QStringList c;
    if (!f.board.isEmpty())
        c << QStringLiteral("board = ?");
    if (f.since.isValid())
        c << QStringLiteral("started >= ?");
    if (!f.result.isEmpty())
        c << QStringLiteral("result = ?");
    if (!f.containerSha256.isEmpty())
        c << QStringLiteral("container_sha256 = ?");
    if (!extra.isEmpty())
        c << extra;
    return c.isEmpty() ? QString() : QStringLiteral(" WHERE ") + c.join(QStringLiteral(" AND "));
}

void bind(QSqlQuery &q, const HistoryFilter &f)
{
    if (!f.board.isEmpty())
        q.addBindValue(f.board);
    if (f.since.isValid())
        q.addBindValue(f.since.toUTC().toString(Qt::ISODateWithMs));
    if (!f.result.isEmpty())
        q.addBindValue(f.result);
    if (!f.containerSha256.isEmpty())
        q.addBindValue(f.containerSha256);
}

QString keyOf(const QVariant &board, const QVariant &sha)
{
    return board.toString() + QLatin1Char('\n') + sha.toString();
}

bool failed(const QSqlQuery &q, HistoryDb &db, QString *error)
{
    QString text = q.lastError().databaseText().trimmed();
    if (text.isEmpty())
        text = q.lastError().driverText().trimmed();
    *error = QStringLiteral("Cannot read the history database %1: %2")
                 .arg(db.target().display(), text.simplified());
    return false;
}

} // namespace

bool HistorySummary::read(HistoryDb &db, const HistoryFilter &f, QList<HistorySummaryRow> *rows,
                          QString *error)
{
    rows->clear();
    if (!db.isOpen() && !db.open()) {
        *error = db.error();
        return false;
    }
    const bool pg = db.target().kind == HistoryTarget::PostgreSQL;
    QSqlDatabase conn = QSqlDatabase::database(db.connectionName(), false);
    // All three statements see the same runs.
    QSqlQuery tx(conn);
    if (!tx.exec(HistorySql::beginRead(pg ? HistorySql::Dialect::PostgreSQL
                                          : HistorySql::Dialect::SQLite)))
        return failed(tx, db, error);
    struct Rollback
    {
        QSqlDatabase c;
        ~Rollback() { QSqlQuery(c).exec(HistorySql::rollback()); }
    } rollback { conn };

    QHash<QString, int> index;
    QList<HistorySummaryRow> out;
    QSqlQuery q(conn);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT board, container_sha256, result, COUNT(*), MAX(started) FROM "
                             "runs%1 GROUP BY board, container_sha256, result")
                  .arg(conditions(f, QString())));
    bind(q, f);
    if (!q.exec())
        return failed(q, db, error);
    QHash<QString, QString> newest;
    while (q.next()) {
        const QString key = keyOf(q.value(0), q.value(1));
        int i = index.value(key, -1);
        if (i < 0) {
            HistorySummaryRow r;
            r.board = q.value(0).toString();
            r.containerSha256 = q.value(1).toString();
            i = out.size();
            index.insert(key, i);
            out << r;
        }
        HistorySummaryRow &r = out[i];
        const qint64 n = q.value(3).toLongLong();
        const QString result = q.value(2).toString();
        r.runs += n;
        if (result == QLatin1String("completed"))
            r.completed += n;
        else if (result == QLatin1String("aborted"))
            r.aborted += n;
        else
            r.failed += n;
    }
    q.finish();

    // The median of the completed runs' times, counted where the runs are: a middle row (or
    // the two middle rows) of each group.
    const QString ms = pg
        ? QStringLiteral("(EXTRACT(EPOCH FROM (ended::timestamptz - started::timestamptz)) * "
                         "1000)::bigint")
        : QStringLiteral("CAST(ROUND((julianday(ended) - julianday(started)) * 86400000.0) AS "
                         "INTEGER)");
    QSqlQuery m(conn);
    m.setForwardOnly(true);
    m.prepare(
        QStringLiteral(
            "SELECT board, container_sha256, AVG(d) FROM (SELECT board, container_sha256, "
            "d, ROW_NUMBER() OVER (PARTITION BY board, container_sha256 ORDER BY d) AS rn, "
            "COUNT(*) OVER (PARTITION BY board, container_sha256) AS n FROM (SELECT board, "
            "container_sha256, %1 AS d FROM runs%2) t) u WHERE rn IN ((n + 1) / 2, (n + 2) "
            "/ 2) GROUP BY board, container_sha256")
            .arg(ms, conditions(f, QStringLiteral("result = 'completed' AND ended IS NOT NULL"))));
    bind(m, f);
    if (!m.exec())
        return failed(m, db, error);
    while (m.next()) {
        const int i = index.value(keyOf(m.value(0), m.value(1)), -1);
        if (i >= 0 && !m.value(2).isNull())
            out[i].medianMs = qRound64(m.value(2).toDouble());
    }
    m.finish();

    // Which containers are releases; a database of an older schema has none.
    QHash<QString, QPair<qint64, QString>> releases;
    if (db.schemaVersion() >= 3) {
        QSqlQuery r(conn);
        r.setForwardOnly(true);
        if (!r.exec(QStringLiteral("SELECT sha256, id, version FROM releases")))
            return failed(r, db, error);
        while (r.next())
            releases.insert(r.value(0).toString(),
                            { r.value(1).toLongLong(), r.value(2).toString() });
    }
    for (HistorySummaryRow &r : out) {
        const auto it = releases.constFind(r.containerSha256);
        if (it != releases.cend()) {
            r.releaseId = it->first;
            r.firmwareVersion = it->second;
        }
    }
    std::sort(out.begin(), out.end(), [](const HistorySummaryRow &a, const HistorySummaryRow &b) {
        if (a.board != b.board)
            return a.board < b.board;
        if ((a.releaseId > 0) != (b.releaseId > 0))
            return a.releaseId > 0;
        if (a.releaseId != b.releaseId)
            return a.releaseId > b.releaseId;
        return a.containerSha256 < b.containerSha256;
    });
    *rows = out;
    return true;
}
