// SPDX-License-Identifier: Apache-2.0
#include "historydb.h"

#include "historysql.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

namespace {

QAtomicInt g_connections;

HistorySql::Dialect dialectOf(const HistoryTarget &t)
{
    return t.kind == HistoryTarget::PostgreSQL ? HistorySql::Dialect::PostgreSQL
                                               : HistorySql::Dialect::SQLite;
}

QString sqlError(const QSqlError &e)
{
    QString text = e.databaseText().trimmed();
    if (text.isEmpty())
        text = e.driverText().trimmed();
    return text.simplified();
}

QVariant orNull(const QString &s)
{
    return s.isNull() ? QVariant(QVariant::String) : QVariant(s);
}

} // namespace

bool HistoryTarget::parse(const QString &url, HistoryTarget *target, QString *error)
{
    HistoryTarget t;
    if (url.isEmpty()) {
        t.path = HistoryDb::defaultPath();
        *target = t;
        return true;
    }
    if (url.startsWith(QLatin1String("sqlite:"))) {
        t.path = url.mid(7);
        if (t.path.startsWith(QLatin1String("//")))
            t.path = t.path.mid(2);
    } else if (url.startsWith(QLatin1String("postgresql://"))
               || url.startsWith(QLatin1String("postgres://"))) {
        // The authority may be empty ("user@/db?host=/dir"), which QUrl reads fine.
        const QUrl u(url, QUrl::StrictMode);
        if (!u.isValid()) {
            *error = QStringLiteral("The database URL %1 is not valid.").arg(url);
            return false;
        }
        if (!u.password().isEmpty()) {
            *error = QStringLiteral("The database URL must not hold a password; give it in "
                                    "PGPASSWORD or ~/.pgpass.");
            return false;
        }
        t.kind = PostgreSQL;
        t.user = u.userName();
        t.host = u.host();
        t.port = u.port(-1);
        t.database = u.path().mid(1);
        const QUrlQuery query(u);
        for (const auto &item : query.queryItems(QUrl::FullyDecoded)) {
            if (item.first == QLatin1String("host")) {
                t.host = item.second;
            } else if (item.first == QLatin1String("port")) {
                t.port = item.second.toInt();
            } else if (item.first == QLatin1String("password")) {
                *error = QStringLiteral("The database URL must not hold a password; give it in "
                                        "PGPASSWORD or ~/.pgpass.");
                return false;
            } else {
                *error = QStringLiteral("The database URL has an unknown option \"%1\".")
                             .arg(item.first);
                return false;
            }
        }
        if (t.database.isEmpty() || t.database.contains(QLatin1Char('/'))) {
            *error = QStringLiteral("The database URL %1 names no database "
                                    "(postgresql://user@host:port/database).")
                         .arg(url);
            return false;
        }
    } else if (url.contains(QLatin1String("://"))) {
        *error = QStringLiteral("The database URL %1 is neither postgresql:// nor an SQLite file.")
                     .arg(url);
        return false;
    } else {
        t.path = url;
    }
    if (t.kind == SQLite && t.path.isEmpty()) {
        *error = QStringLiteral("The database URL %1 names no file.").arg(url);
        return false;
    }
    *target = t;
    return true;
}

QString HistoryTarget::display() const
{
    if (kind == SQLite)
        return QDir::toNativeSeparators(path);
    QString s = QStringLiteral("postgresql://");
    if (!user.isEmpty())
        s += user + QLatin1Char('@');
    if (!host.startsWith(QLatin1Char('/')))
        s += host;
    if (port > 0)
        s += QStringLiteral(":%1").arg(port);
    s += QLatin1Char('/') + database;
    if (host.startsWith(QLatin1Char('/')))
        s += QStringLiteral("?host=") + host;
    return s;
}

HistoryDb::HistoryDb(const HistoryTarget &target)
    : m_target(target)
    , m_connection(QStringLiteral("quorhistory-%1").arg(g_connections.fetchAndAddRelaxed(1)))
{
}

HistoryDb::~HistoryDb()
{
    close();
}

QString HistoryDb::dataFolder()
{
    // The flash tool's own AppDataLocation, whichever program asks: the window and the
    // command line keep one history on a bench.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/quorvane/quorflash");
}

QString HistoryDb::defaultPath()
{
    return dataFolder() + QStringLiteral("/history.sqlite");
}

bool HistoryDb::fail(const QString &what, const QString &detail)
{
    m_error = QStringLiteral("%1 %2: %3").arg(what, m_target.display(), detail);
    return false;
}

bool HistoryDb::isOpen() const
{
    return QSqlDatabase::contains(m_connection)
        && QSqlDatabase::database(m_connection, false).isOpen();
}

void HistoryDb::close()
{
    if (!QSqlDatabase::contains(m_connection))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

bool HistoryDb::open()
{
    close();
    m_error.clear();
    const bool pg = m_target.kind == HistoryTarget::PostgreSQL;
    const QString driver = pg ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    QString openError;
    bool opened = false;
    if (!QSqlDatabase::isDriverAvailable(driver))
        return fail(QStringLiteral("Cannot open the history database"),
                    QStringLiteral("the Qt SQL driver %1 is not installed").arg(driver));
    if (!pg) {
        const QString folder = QFileInfo(m_target.path).absolutePath();
        if (!QDir().mkpath(folder))
            return fail(QStringLiteral("Cannot open the history database"),
                        QStringLiteral("cannot create the folder %1").arg(folder));
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, m_connection);
        if (pg) {
            db.setHostName(m_target.host);
            if (m_target.port > 0)
                db.setPort(m_target.port);
            db.setUserName(m_target.user);
            db.setDatabaseName(m_target.database);
            // No password here: libpq reads PGPASSWORD or ~/.pgpass itself. A server that
            // does not answer, or a statement stuck behind a lock, is given up on in seconds.
            db.setConnectOptions(
                QStringLiteral("connect_timeout=5;options='-c client_min_messages=warning "
                               "-c statement_timeout=15000 -c lock_timeout=15000'"));
        } else {
            db.setDatabaseName(m_target.path);
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        }
        opened = db.open();
        if (!opened)
            openError = sqlError(db.lastError());
    }
    if (!opened) {
        close();
        return fail(QStringLiteral("Cannot reach the history database"), openError);
    }
    if (!pg) {
        for (const QString &pragma : HistorySql::sqlitePragmas()) {
            if (!exec(pragma)) {
                close();
                return false;
            }
        }
    }
    if (!createSchema()) {
        close();
        return false;
    }
    return true;
}

bool HistoryDb::exec(const QString &sql)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!q.exec(sql))
        return fail(QStringLiteral("History database error in"), sqlError(q.lastError()));
    return true;
}

bool HistoryDb::createSchema()
{
    using namespace HistorySql;
    const Dialect d = dialectOf(m_target);
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!exec(begin(d)))
        return false;
    auto rollbackWith = [this](bool) {
        const QString error = m_error;
        exec(HistorySql::rollback());
        m_error = error;
        return false;
    };
    if (!schemaLock(d).isEmpty() && !exec(schemaLock(d)))
        return rollbackWith(false);
    if (!exec(createVersionTable()))
        return rollbackWith(false);
    QSqlQuery q(db);
    if (!q.exec(selectVersion()))
        return rollbackWith(
            fail(QStringLiteral("History database error in"), sqlError(q.lastError())));
    const bool fresh = !q.next() || q.value(0).isNull();
    const int version = fresh ? 0 : q.value(0).toInt();
    q.finish();
    if (version > SchemaVersion) {
        fail(QStringLiteral("Cannot use the history database"),
             QStringLiteral("it was made by a newer version of the tool (schema %1; this "
                            "version knows schema %2)")
                 .arg(version)
                 .arg(SchemaVersion));
        return rollbackWith(false);
    }
    for (int v = version + 1; v <= SchemaVersion; ++v) {
        for (const QString &statement : migrationTo(v)) {
            if (!exec(statement))
                return rollbackWith(false);
        }
    }
    if (version < SchemaVersion) {
        QSqlQuery set(db);
        set.prepare(fresh ? insertVersion() : updateVersion());
        set.bindValue(QStringLiteral(":version"), SchemaVersion);
        if (!set.exec())
            return rollbackWith(
                fail(QStringLiteral("History database error in"), sqlError(set.lastError())));
    }
    return exec(commit()) || rollbackWith(false);
}

bool HistoryDb::write(const RunRecord &r)
{
    using namespace HistorySql;
    m_error.clear();
    if (!isOpen() && !open())
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!exec(begin(dialectOf(m_target))))
        return false;
    auto abandon = [this](const QSqlQuery &q) {
        fail(QStringLiteral("Cannot write to the history database"), sqlError(q.lastError()));
        const QString error = m_error;
        exec(rollback());
        m_error = error;
        return false;
    };
    QSqlQuery q(db);
    q.prepare(insertRun());
    q.bindValue(":run_id", r.runId);
    q.bindValue(":started", r.started.toUTC().toString(Qt::ISODateWithMs));
    q.bindValue(":ended",
                r.ended.isValid() ? QVariant(r.ended.toUTC().toString(Qt::ISODateWithMs))
                                  : QVariant(QVariant::String));
    q.bindValue(":station", orNull(r.station));
    q.bindValue(":user_name", orNull(r.user));
    q.bindValue(":tool_version", orNull(r.toolVersion));
    q.bindValue(":port", orNull(r.port));
    q.bindValue(":usb_vendor", orNull(r.usbVendor));
    q.bindValue(":usb_product", orNull(r.usbProduct));
    q.bindValue(":usb_serial", orNull(r.usbSerial));
    q.bindValue(":board", orNull(r.boardName));
    q.bindValue(":board_id", r.boardId);
    q.bindValue(":container_file", orNull(r.containerFile));
    q.bindValue(":container_size", r.containerSize);
    q.bindValue(":container_sha256", orNull(r.containerSha256));
    q.bindValue(":firmware_version", orNull(r.firmwareVersion));
    q.bindValue(":firmware_code", orNull(r.firmwareCode));
    q.bindValue(":mcu_ran", int(r.mcuRan));
    q.bindValue(":mcu_pages_written", r.mcuPagesWritten);
    q.bindValue(":mcu_pages_skipped", r.mcuPagesSkipped);
    q.bindValue(":mcu_ms", r.mcuMs);
    q.bindValue(":result", r.result);
    q.bindValue(":failure_code", orNull(r.failureCode));
    q.bindValue(":failure_text", orNull(r.failureText));
    if (!q.exec())
        return abandon(q);
    const bool inserted = q.numRowsAffected() != 0;
    if (inserted) {
        for (const RunRecord::SlotPhase &s : r.slotPhases) {
            QSqlQuery p(db);
            p.prepare(insertSlot());
            p.bindValue(":run_id", r.runId);
            p.bindValue(":image", s.image);
            p.bindValue(":slot", s.slot);
            p.bindValue(":image_type", s.type);
            p.bindValue(":version", s.version);
            p.bindValue(":bytes", s.bytes);
            p.bindValue(":rate", s.rate);
            p.bindValue(":ms", s.ms);
            p.bindValue(":retries", s.retries);
            p.bindValue(":done", int(s.done));
            if (!p.exec())
                return abandon(p);
        }
    }
    q.finish();
    if (!exec(commit())) {
        const QString error = m_error;
        exec(rollback());
        m_error = error;
        return false;
    }
    return true;
}

bool HistoryDb::read(const HistoryFilter &f, QList<RunRecord> *records)
{
    m_error.clear();
    if (!isOpen() && !open())
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const bool board = !f.board.isEmpty();
    const bool since = f.since.isValid();
    const bool result = !f.result.isEmpty();
    auto bind = [&](QSqlQuery &q) {
        if (board)
            q.addBindValue(f.board);
        if (since)
            q.addBindValue(f.since.toUTC().toString(Qt::ISODateWithMs));
        if (result)
            q.addBindValue(f.result);
    };
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(HistorySql::selectRuns(board, since, result)))
        return fail(QStringLiteral("Cannot read the history database"), sqlError(q.lastError()));
    bind(q);
    if (!q.exec())
        return fail(QStringLiteral("Cannot read the history database"), sqlError(q.lastError()));
    QList<RunRecord> out;
    QHash<QString, int> index;
    auto text = [&q](int i) { return q.value(i).isNull() ? QString() : q.value(i).toString(); };
    auto time = [&q](int i) {
        const QDateTime t = QDateTime::fromString(q.value(i).toString(), Qt::ISODateWithMs);
        return t.isValid() ? t.toUTC() : QDateTime();
    };
    while (q.next()) {
        RunRecord r;
        r.runId = text(0);
        r.started = time(1);
        r.ended = time(2);
        r.station = text(3);
        r.user = text(4);
        r.toolVersion = text(5);
        r.port = text(6);
        r.usbVendor = text(7);
        r.usbProduct = text(8);
        r.usbSerial = text(9);
        r.boardName = text(10);
        r.boardId = q.value(11).toInt();
        r.containerFile = text(12);
        r.containerSize = q.value(13).toLongLong();
        r.containerSha256 = text(14);
        r.firmwareVersion = text(15);
        r.firmwareCode = text(16);
        r.mcuRan = q.value(17).toInt() != 0;
        r.mcuPagesWritten = q.value(18).toInt();
        r.mcuPagesSkipped = q.value(19).toInt();
        r.mcuMs = q.value(20).toLongLong();
        r.result = text(21);
        r.failureCode = text(22);
        r.failureText = text(23);
        index.insert(r.runId, out.size());
        out << r;
    }
    QSqlQuery s(db);
    s.setForwardOnly(true);
    if (!s.prepare(HistorySql::selectSlots(board, since, result)))
        return fail(QStringLiteral("Cannot read the history database"), sqlError(s.lastError()));
    bind(s);
    if (!s.exec())
        return fail(QStringLiteral("Cannot read the history database"), sqlError(s.lastError()));
    while (s.next()) {
        const int i = index.value(s.value(0).toString(), -1);
        if (i < 0)
            continue; // a run written between the two queries
        RunRecord::SlotPhase p;
        p.image = s.value(1).toInt();
        p.slot = s.value(2).toLongLong();
        p.type = s.value(3).toLongLong();
        p.version = s.value(4).toLongLong();
        p.bytes = s.value(5).toLongLong();
        p.rate = s.value(6).toInt();
        p.ms = s.value(7).toLongLong();
        p.retries = s.value(8).toInt();
        p.done = s.value(9).toInt() != 0;
        out[i].slotPhases << p;
    }
    *records = out;
    return true;
}
