// SPDX-License-Identifier: Apache-2.0
#include "releasestore.h"

#include "historysql.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace {

// Order matters: select reads each column by its position in this list, from id at 0 to
// retire_note at 13.
const char *const Columns = "id, sha256, board, board_id, version, code, size, file_name, "
                            "released_by, released, note, retired, retired_by, retire_note";

// Every stored time goes in as UTC ISO text with milliseconds, the one form that the ORDER BY
// released of select compares.
QString isoTime(const QDateTime &t)
{
    return t.toUTC().toString(Qt::ISODateWithMs);
}

// A NULL or unparsable column gives an invalid time, as the retired column of a release that is
// not retired does.
QDateTime timeOf(const QVariant &v)
{
    if (v.isNull())
        return QDateTime();
    const QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    return t.isValid() ? t.toUTC() : QDateTime();
}

// A null string binds as a typed SQL NULL; an empty but non-null one stays the text ''.
QVariant orNull(const QString &s)
{
    return s.isNull() ? QVariant(QVariant::String) : QVariant(s);
}

// Prefers the server's own message, falls back to the driver's, and folds either onto one line.
QString sqlError(const QSqlError &e)
{
    QString text = e.databaseText().trimmed();
    if (text.isEmpty())
        text = e.driverText().trimmed();
    return text.simplified();
}

} // namespace

ReleaseStore::ReleaseStore(const HistoryTarget &target, HistoryDb::Mode mode)
    : m_db(target, mode)
{
}

// Always returns false so that callers can return it; the message reads e.g. "Cannot read the
// releases of <target>: <detail>".
bool ReleaseStore::fail(const QString &what, const QString &detail)
{
    m_error = QStringLiteral("%1 %2: %3").arg(what, m_db.target().display(), detail);
    return false;
}

// Clears the last error, then opens the connection and checks its schema through ready().
bool ReleaseStore::open()
{
    m_error.clear();
    if (!m_db.open()) {
        m_error = m_db.error();
        return false;
    }
    return ready();
}

// Called at the start of every public operation: reopens a connection that is not open and refuses
// a schema older than version 3, which holds no releases.
bool ReleaseStore::ready()
{
    if (!m_db.isOpen() && !m_db.open()) {
        m_error = m_db.error();
        return false;
    }
    if (m_db.schemaVersion() < 3)
        return fail(QStringLiteral("Cannot read the releases of"),
                    QStringLiteral("the database holds none yet (it was made by an older "
                                   "version of the tool)"));
    return true;
}

// condition is empty or starts with a space and holds one ? per entry of values, bound in order.
// Rows come newest release first, the higher id first among equal times; *out stays empty when the
// query fails.
bool ReleaseStore::select(const QString &condition, const QVariantList &values, QList<Release> *out)
{
    out->clear();
    QSqlQuery q(QSqlDatabase::database(m_db.connectionName(), false));
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT %1 FROM releases%2 ORDER BY released DESC, id DESC")
                       .arg(QLatin1String(Columns), condition)))
        return fail(QStringLiteral("Cannot read the releases of"), sqlError(q.lastError()));
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec())
        return fail(QStringLiteral("Cannot read the releases of"), sqlError(q.lastError()));
    // Keeps a NULL column a null string, apart from ''.
    auto text = [&q](int i) { return q.value(i).isNull() ? QString() : q.value(i).toString(); };
    while (q.next()) {
        Release r;
        r.id = q.value(0).toLongLong();
        r.sha256 = text(1);
        r.board = text(2);
        r.boardId = q.value(3).toInt();
        r.version = text(4);
        r.code = text(5);
        r.size = q.value(6).toLongLong();
        r.fileName = text(7);
        r.releasedBy = text(8);
        r.released = timeOf(q.value(9));
        r.note = text(10);
        r.retired = timeOf(q.value(11));
        r.retiredBy = text(12);
        r.retireNote = text(13);
        out->append(r);
    }
    return true;
}

// The hash is checked before the database is touched. Insert and read-back run in one transaction,
// committed only once the stored row has been read. On AlreadyThere the row is the earlier
// release, with its own board, note and time, not the ones passed in.
ReleaseStore::AddResult ReleaseStore::add(Release *release, const QByteArray &content)
{
    m_error.clear();
    if (!ready())
        return AddFailed;
    const QString sha = QString::fromLatin1(
        QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
    if (sha != release->sha256) {
        fail(QStringLiteral("Cannot release to"),
             QStringLiteral("the bytes given are not those of SHA-256 %1").arg(release->sha256));
        return AddFailed;
    }
    // The dialect only picks the statement that opens the transaction.
    const HistorySql::Dialect d = target().kind == HistoryTarget::PostgreSQL
        ? HistorySql::Dialect::PostgreSQL
        : HistorySql::Dialect::SQLite;
    QSqlDatabase db = QSqlDatabase::database(m_db.connectionName(), false);
    QSqlQuery tx(db);
    if (!tx.exec(HistorySql::begin(d))) {
        fail(QStringLiteral("Cannot release to"), sqlError(tx.lastError()));
        return AddFailed;
    }
    // Records the failed query's message, then rolls back; the rollback's own outcome is not
    // looked at.
    auto abandon = [this, &db](const QSqlQuery &q) {
        fail(QStringLiteral("Cannot release to"), sqlError(q.lastError()));
        QSqlQuery(db).exec(HistorySql::rollback());
        return AddFailed;
    };
    // The same bytes twice are one release: the first one stays as it was.
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO releases (sha256, board, board_id, version, code, size, "
                             "file_name, released_by, released, note, content) VALUES (?, ?, ?, "
                             "?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (sha256) DO NOTHING"));
    q.addBindValue(sha);
    q.addBindValue(release->board);
    q.addBindValue(release->boardId);
    q.addBindValue(orNull(release->version));
    q.addBindValue(orNull(release->code));
    q.addBindValue(qint64(content.size()));
    q.addBindValue(orNull(release->fileName));
    q.addBindValue(orNull(release->releasedBy));
    q.addBindValue(isoTime(QDateTime::currentDateTimeUtc()));
    q.addBindValue(orNull(release->note));
    q.addBindValue(content);
    if (!q.exec())
        return abandon(q);
    // Zero rows means ON CONFLICT skipped the insert: a release with these bytes was already
    // there.
    const bool inserted = q.numRowsAffected() != 0;
    // Releases the insert's statement before the next query runs on the same connection.
    q.finish();
    QList<Release> rows;
    if (!select(QStringLiteral(" WHERE sha256 = ?"), { sha }, &rows) || rows.isEmpty()) {
        // A read-back that succeeded but found nothing has no message yet, so one is made here;
        // the message is kept across the rollback.
        if (rows.isEmpty() && m_error.isEmpty())
            fail(QStringLiteral("Cannot release to"), QStringLiteral("the release did not stay"));
        const QString error = m_error;
        QSqlQuery(db).exec(HistorySql::rollback());
        m_error = error;
        return AddFailed;
    }
    QSqlQuery end(db);
    if (!end.exec(HistorySql::commit()))
        return abandon(end);
    *release = rows.first();
    return inserted ? Added : AlreadyThere;
}

// E.g. board A with rows r3, r2 (retired), r1, newest first, gives r3 then r1, or r3, r2, r1 with
// all. Each part keeps the newest-first order.
bool ReleaseStore::list(const QString &board, bool all, QList<Release> *releases)
{
    m_error.clear();
    releases->clear();
    if (!ready())
        return false;
    QList<Release> rows;
    if (!(board.isEmpty() ? select(QString(), {}, &rows)
                          : select(QStringLiteral(" WHERE board = ?"), { board }, &rows)))
        return false;
    // Newest first already: the first release of a board that is not retired is its current.
    QSet<QString> seen;
    QList<Release> current, older;
    for (const Release &r : qAsConst(rows)) {
        if (r.isRetired()) {
            if (all)
                older << r;
        } else if (!seen.contains(r.board)) {
            seen.insert(r.board);
            current << r;
        } else {
            older << r;
        }
    }
    *releases = current + older;
    return true;
}

// *found is false before anything can fail, and *release is left untouched when the board has no
// release that is not retired.
bool ReleaseStore::current(const QString &board, Release *release, bool *found)
{
    *found = false;
    m_error.clear();
    if (!ready())
        return false;
    QList<Release> rows;
    // Only releases not retired; the first of them, by select's order, is the newest.
    if (!select(QStringLiteral(" WHERE board = ? AND retired IS NULL"), { board }, &rows))
        return false;
    if (!rows.isEmpty()) {
        *release = rows.first();
        *found = true;
    }
    return true;
}

// A key can be both: "12" gives release id 12 and every release whose hash starts with 12, the id
// match first and no release listed twice.
bool ReleaseStore::find(const QString &key, QList<Release> *matches)
{
    m_error.clear();
    matches->clear();
    if (!ready())
        return false;
    // At most 18 digits, so toLongLong cannot overflow a qint64.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{1,64}$"));
    QList<Release> rows;
    if (digits.match(key).hasMatch()) {
        if (!select(QStringLiteral(" WHERE id = ?"), { key.toLongLong() }, &rows))
            return false;
        *matches = rows;
    }
    // Lowered since add stores the hash as lowercase hex from toHex.
    if (hex.match(key).hasMatch()) {
        // A prefix of hex digits only: nothing in it is a LIKE wildcard.
        if (!select(QStringLiteral(" WHERE sha256 LIKE ?"), { key.toLower() + QLatin1Char('%') },
                    &rows))
            return false;
        for (const Release &r : qAsConst(rows)) {
            if (!std::any_of(matches->cbegin(), matches->cend(),
                             [&r](const Release &m) { return m.id == r.id; }))
                matches->append(r);
        }
    }
    return true;
}

// The retired IS NULL condition makes a second retire change nothing, so the first time, person
// and note stay; zero changed rows sets *already.
bool ReleaseStore::retire(qint64 id, const QString &who, const QString &note, bool *already)
{
    m_error.clear();
    *already = false;
    if (!ready())
        return false;
    QSqlQuery q(QSqlDatabase::database(m_db.connectionName(), false));
    q.prepare(QStringLiteral("UPDATE releases SET retired = ?, retired_by = ?, retire_note = ? "
                             "WHERE id = ? AND retired IS NULL"));
    q.addBindValue(isoTime(QDateTime::currentDateTimeUtc()));
    q.addBindValue(orNull(who));
    q.addBindValue(orNull(note));
    q.addBindValue(id);
    if (!q.exec())
        return fail(QStringLiteral("Cannot retire a release in"), sqlError(q.lastError()));
    *already = q.numRowsAffected() == 0;
    return true;
}

// Reads by id and re-hashes the bytes; on a mismatch nothing is handed out and *bytes stays empty.
bool ReleaseStore::content(const Release &release, QByteArray *bytes)
{
    m_error.clear();
    bytes->clear();
    if (!ready())
        return false;
    QSqlQuery q(QSqlDatabase::database(m_db.connectionName(), false));
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT content FROM releases WHERE id = ?"));
    q.addBindValue(release.id);
    if (!q.exec())
        return fail(QStringLiteral("Cannot fetch a release from"), sqlError(q.lastError()));
    if (!q.next())
        return fail(QStringLiteral("Cannot fetch a release from"),
                    QStringLiteral("there is no release %1").arg(release.id));
    const QByteArray data = q.value(0).toByteArray();
    const QString sha
        = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    if (sha != release.sha256)
        return fail(QStringLiteral("Cannot fetch a release from"),
                    QStringLiteral("release %1 does not match its SHA-256").arg(release.id));
    *bytes = data;
    return true;
}
