// SPDX-License-Identifier: Apache-2.0
#include "historysummary.h"

#include "historysql.h"

#include <QDateTime>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVector>

#include <algorithm>
#include <limits>

namespace {

// Builds conditions in the same order bind() adds values. extra goes last and must carry no
// placeholders, since bind() knows nothing of it.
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
    // since is bound as UTC text with milliseconds, so started >= ? compares text. That follows
    // time order when the stored starts have the same form.
    if (f.since.isValid())
        q.addBindValue(f.since.toUTC().toString(Qt::ISODateWithMs));
    if (!f.result.isEmpty())
        q.addBindValue(f.result);
    if (!f.containerSha256.isEmpty())
        q.addBindValue(f.containerSha256);
}

QString keyOf(const QString &board, const QString &sha)
{
    // The newline keeps board "ab" with sha "c" apart from board "a" with sha "bc". A NULL board
    // or sha reads as an empty string, so NULL and empty share a group.
    return board + QLatin1Char('\n') + sha;
}

// Marks a time that could not be read; such a run adds no length.
constexpr qint64 Unparsed = std::numeric_limits<qint64>::min();

// Milliseconds since the epoch of a time as the records hold it (2026-12-01T08:00:00.123Z),
// counted by hand: a million of them through QDateTime would take seconds.
qint64 msOf(const QString &s)
{
    auto digits = [&s](int from, int count, int *value) {
        int v = 0;
        for (int i = from; i < from + count; ++i) {
            const ushort c = s.at(i).unicode();
            if (c < '0' || c > '9')
                return false;
            v = v * 10 + (c - '0');
        }
        *value = v;
        return true;
    };
    int y, mo, d, h, mi, sec, ms;
    // The fast path takes only the exact 24-character form with digits in every numeric place. A
    // time with an offset or without milliseconds falls through to QDateTime below.
    if (s.size() == 24 && s.at(4) == QLatin1Char('-') && s.at(7) == QLatin1Char('-')
        && s.at(10) == QLatin1Char('T') && s.at(13) == QLatin1Char(':')
        && s.at(16) == QLatin1Char(':') && s.at(19) == QLatin1Char('.')
        && s.at(23) == QLatin1Char('Z') && digits(0, 4, &y) && digits(5, 2, &mo) && digits(8, 2, &d)
        && digits(11, 2, &h) && digits(14, 2, &mi) && digits(17, 2, &sec) && digits(20, 3, &ms)
        && mo >= 1 && mo <= 12 && d >= 1 && d <= 31) {
        // Days from the civil date (Howard Hinnant's algorithm).
        const int yy = y - (mo <= 2 ? 1 : 0);
        const int era = (yy >= 0 ? yy : yy - 399) / 400;
        const int yoe = yy - era * 400;
        // Counts from March so that a leap day ends the year. Month 3, day 1 gives doy 0; January
        // has mo + 9 = 10 and starts at (1530 + 2) / 5 = 306.
        const int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        const qint64 days = qint64(era) * 146097 + doe - 719468;
        // For days = 1 and 02:03:04.005 this gives ((24 + 2) * 60 + 3) * 60000 + 4005 = 93784005
        // ms.
        return ((days * 24 + h) * 60 + mi) * 60000 + sec * 1000 + ms;
    }
    const QDateTime t = QDateTime::fromString(s, Qt::ISODateWithMs);
    return t.isValid() ? t.toMSecsSinceEpoch() : Unparsed;
}

bool failed(const QSqlQuery &q, HistoryDb &db, QString *error)
{
    // The database's own message comes first; the driver's text fills in when it is empty.
    QString text = q.lastError().databaseText().trimmed();
    if (text.isEmpty())
        text = q.lastError().driverText().trimmed();
    *error = QStringLiteral("Cannot read the history database %1: %2")
                 .arg(db.target().display(), text.simplified());
    // Always false, so callers can return it directly.
    return false;
}

} // namespace

bool HistorySummary::read(HistoryDb &db, const HistoryFilter &f, QList<HistorySummaryRow> *rows,
                          QString *error)
{
    rows->clear();
    // A closed database is opened here, and its error is passed on unchanged.
    if (!db.isOpen() && !db.open()) {
        *error = db.error();
        return false;
    }
    const bool pg = db.target().kind == HistoryTarget::PostgreSQL;
    QSqlDatabase conn = QSqlDatabase::database(db.connectionName(), false);
    // All three statements see the same runs.
    QSqlQuery tx(conn);
    // The counts, lengths and releases all come from one snapshot, so every length belongs to a
    // group the first query found.
    if (!tx.exec(HistorySql::beginRead(pg ? HistorySql::Dialect::PostgreSQL
                                          : HistorySql::Dialect::SQLite)))
        return failed(tx, db, error);
    struct Rollback
    {
        QSqlDatabase c;
        // Runs on every return after BEGIN, success included; nothing was written, so rolling back
        // loses nothing and ends the snapshot.
        ~Rollback() { QSqlQuery(c).exec(HistorySql::rollback()); }
    } rollback { conn };

    QHash<QString, int> index;
    QList<HistorySummaryRow> out;
    QSqlQuery q(conn);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT board, container_sha256, result, COUNT(*) FROM "
                             "runs%1 GROUP BY board, container_sha256, result")
                  .arg(conditions(f, QString())));
    bind(q, f);
    if (!q.exec())
        return failed(q, db, error);
    // Folds result rows into one row per board and container: "completed" and "aborted" count as
    // such, any other result as failed. Rows (A, x, completed, 5) and (A, x, failed, 2) give runs
    // 7, completed 5, failed 2.
    while (q.next()) {
        const QString key = keyOf(q.value(0).toString(), q.value(1).toString());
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
    // Frees the result set before the next statement on the same connection.
    q.finish();

    // The median of the completed runs' times: their lengths, a number each, per group. The
    // times are read as the tool writes them; anything else goes through Qt's parser.
    QVector<QVector<qint64>> lengths(out.size());
    // SQLite works out the lengths of the times the tool writes itself and hands them over as
    // one text per group: a million rows through the driver's row values would take seconds.
    // Times of any other form go the row-wise way below.
    const QString toolForm = QStringLiteral(
        "length(started) = 24 AND length(ended) = 24 AND substr(started, 24) = 'Z' AND "
        "substr(ended, 24) = 'Z' AND strftime('%s', started) IS NOT NULL AND "
        "strftime('%s', ended) IS NOT NULL");
    if (!pg) {
        QSqlQuery g(conn);
        g.setForwardOnly(true);
        // strftime('%s') gives whole seconds, so milliseconds come from characters 21 to 23. A
        // start at 00.900Z and an end at 02.100Z give 2 * 1000 + (100 - 900) = 1200; group_concat
        // joins the lengths with commas.
        g.prepare(QStringLiteral("SELECT board, container_sha256, group_concat((strftime('%s', "
                                 "ended) - strftime('%s', started)) * 1000 + "
                                 "(CAST(substr(ended, 21, 3) AS INTEGER) - CAST(substr(started, "
                                 "21, 3) AS INTEGER))) FROM runs%1 GROUP BY board, "
                                 "container_sha256")
                      .arg(conditions(f,
                                      QStringLiteral("result = 'completed' AND ended IS NOT "
                                                     "NULL AND ")
                                          + toolForm)));
        bind(g, f);
        if (!g.exec())
            return failed(g, db, error);
        while (g.next()) {
            const int i = index.value(keyOf(g.value(0).toString(), g.value(1).toString()), -1);
            // A group the first query did not return is skipped.
            if (i < 0)
                continue;
            const QByteArray list = g.value(2).toString().toLatin1();
            QVector<qint64> &v = lengths[i];
            qint64 n = 0;
            bool negative = false, any = false;
            // Parses the comma list by hand: a '-' marks a negative length, an end before its
            // start, and any other character is ignored.
            for (const char c : list) {
                if (c == ',') {
                    if (any)
                        v.append(negative ? -n : n);
                    n = 0;
                    negative = any = false;
                } else if (c == '-') {
                    negative = true;
                } else if (c >= '0' && c <= '9') {
                    n = n * 10 + (c - '0');
                    any = true;
                }
            }
            if (any)
                v.append(negative ? -n : n);
        }
        g.finish();
    }
    QSqlQuery m(conn);
    m.setForwardOnly(true);
    // PostgreSQL sends every completed run this way; SQLite sends only those not in the tool's
    // form, so each run adds its length once.
    m.prepare(QStringLiteral("SELECT board, container_sha256, started, ended FROM runs%1")
                  .arg(conditions(
                      f,
                      QStringLiteral("result = 'completed' AND ended IS NOT NULL")
                          + (pg ? QString()
                                : QStringLiteral(" AND NOT (") + toolForm + QLatin1Char(')')))));
    bind(m, f);
    if (!m.exec())
        return failed(m, db, error);
    QString lastBoard, lastSha;
    int last = -1;
    while (m.next()) {
        const QString board = m.value(0).toString();
        const QString sha = m.value(1).toString();
        // Rows come in no given order; keeping the last index lets consecutive rows of one group
        // skip the hash lookup.
        if (last < 0 || board != lastBoard || sha != lastSha) {
            last = index.value(keyOf(board, sha), -1);
            lastBoard = board;
            lastSha = sha;
        }
        if (last < 0)
            continue;
        const qint64 a = msOf(m.value(2).toString());
        const qint64 b = msOf(m.value(3).toString());
        if (a != Unparsed && b != Unparsed)
            lengths[last].append(b - a);
    }
    m.finish();
    for (int i = 0; i < out.size(); ++i) {
        QVector<qint64> &v = lengths[i];
        if (v.isEmpty())
            continue;
        const int mid = v.size() / 2;
        // nth_element puts the mid-th smallest at mid with every smaller one before it, so for an
        // even count the lower middle is the largest of the first half. For 9, 4, 7, 1: mid = 2
        // holds 7, the largest before it is 4, and (4 + 7 + 1) / 2 = 6.
        std::nth_element(v.begin(), v.begin() + mid, v.end());
        qint64 median = v.at(mid);
        if (v.size() % 2 == 0) // the mean of the two middle ones
            median = (*std::max_element(v.begin(), v.begin() + mid) + median + 1) / 2;
        out[i].medianMs = median;
        // Frees each group's lengths once its median is known.
        v = QVector<qint64>();
    }

    // Which containers are releases; a database of an older schema has none.
    QHash<QString, QPair<qint64, QString>> releases;
    // The releases table exists only from schema 3 on; on an older database no row gets a release.
    if (db.schemaVersion() >= 3) {
        QSqlQuery r(conn);
        r.setForwardOnly(true);
        // Reads every release, retired ones included, and matches them by SHA-256 in memory.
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
    // Boards ascending; within a board, release containers first, highest release id first, then
    // the others by SHA-256.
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
