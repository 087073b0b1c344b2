// SPDX-License-Identifier: Apache-2.0
#include "historydb.h"

#include "historyfiles.h"
#include "historyrow.h"
#include "historysql.h"
#include "pgscan.h"
#include "sqlitescan.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

namespace {

// Numbers each HistoryDb's QtSql connection name. fetchAndAddRelaxed returns the value before the
// increment, so the first instance uses quorhistory-0, and no two instances in the process share a
// name.
QAtomicInt g_connections;

// Any kind other than PostgreSQL is treated as SQLite.
HistorySql::Dialect dialectOf(const HistoryTarget &t)
{
    return t.kind == HistoryTarget::PostgreSQL ? HistorySql::Dialect::PostgreSQL
                                               : HistorySql::Dialect::SQLite;
}

// Prefers the database's message and falls back to the driver's. simplified() folds a multi-line
// server message into one line with single spaces.
QString sqlError(const QSqlError &e)
{
    QString text = e.databaseText().trimmed();
    if (text.isEmpty())
        text = e.driverText().trimmed();
    return text.simplified();
}

// Text as a database can hold it: PostgreSQL stores no NUL character, and the driver would
// cut the statement at one, so it becomes U+FFFD (in SQLite as well, so that both agree).
QString storable(const QString &s)
{
    // Text without a NUL is returned as it is, with no copy made.
    if (!s.contains(QChar(0)))
        return s;
    return QString(s).replace(QChar(0), QChar(0xfffd));
}

// A value in libpq's key=value list: quoted, with \\ and \' as escapes.
QString connectValue(const QString &value)
{
    // Backslashes are doubled before quotes are escaped; in the other order, the backslash just
    // put before each quote would be doubled too. a'b\c becomes 'a\'b\\c'.
    QString quoted = value;
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// A null QString becomes a typed null, written as SQL NULL, while an empty but non-null one is
// stored as empty text.
QVariant orNull(const QString &s)
{
    return s.isNull() ? QVariant(QVariant::String) : QVariant(storable(s));
}

} // namespace

QString HistoryTarget::masked(const QString &url)
{
    QString s = url;
    static const QRegularExpression option(QStringLiteral("([?&]password=)[^&]*"),
                                           QRegularExpression::CaseInsensitiveOption);
    s.replace(option, QStringLiteral("\\1***"));
    // user:password@ after a scheme (however mistyped), or at the start of the text. The
    // last '@' counts: a password may hold one, and whatever it hides more is no loss.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:/+"));
    const QRegularExpressionMatch m = scheme.match(s);
    const int from = m.hasMatch() ? m.capturedLength() : 0;
    const int at = s.lastIndexOf(QLatin1Char('@'));
    const int colon = s.indexOf(QLatin1Char(':'), from);
    if (at < from || colon < 0 || colon > at)
        return s;
    return s.left(colon + 1) + QStringLiteral("***") + s.mid(at);
}

// An empty URL selects the default SQLite file. Every error text shows the URL through masked, so
// a refused password is not echoed back.
bool HistoryTarget::parse(const QString &url, HistoryTarget *target, QString *error)
{
    HistoryTarget t;
    if (url.isEmpty()) {
        t.path = HistoryDb::defaultPath();
        *target = t;
        return true;
    }
    const QString shown = masked(url);
    const QString passwordRefused
        = QStringLiteral("The database URL %1 must not hold a password; give it in "
                         "PGPASSWORD or ~/.pgpass.")
              .arg(shown);
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    if (url.startsWith(QLatin1String("postgresql://"))
        || url.startsWith(QLatin1String("postgres://"))) {
        // The authority may be empty ("user@/db?host=/dir"), which QUrl reads fine.
        const QUrl u(url, QUrl::StrictMode);
        if (!u.isValid()) {
            *error = QStringLiteral("The database URL %1 is not valid.").arg(shown);
            return false;
        }
        // A password in the user part is refused outright, as a password query option is below, in
        // any letter case.
        if (!u.password().isEmpty()) {
            *error = passwordRefused;
            return false;
        }
        t.kind = PostgreSQL;
        t.user = u.userName(QUrl::FullyDecoded);
        t.host = u.host(QUrl::FullyDecoded);
        // This is -1 when the authority gives no port, and openConnection then sets none.
        t.port = u.port(-1);
        // The path without its leading '/' is the database name, checked once the options are
        // read.
        t.database = u.path(QUrl::FullyDecoded).mid(1);
        const QUrlQuery query(u);
        for (const auto &item : query.queryItems(QUrl::FullyDecoded)) {
            if (item.first == QLatin1String("host")) {
                t.host = item.second;
            } else if (item.first == QLatin1String("port")) {
                bool ok = false;
                t.port = item.second.toInt(&ok);
                // A query port must be a whole number from 1 to 65535.
                if (!ok || t.port < 1 || t.port > 65535) {
                    *error = QStringLiteral("The database URL %1 has no valid port.").arg(shown);
                    return false;
                }
            } else if (item.first == QLatin1String("sslmode")) {
                static const QStringList modes { "disable", "allow",     "prefer",
                                                 "require", "verify-ca", "verify-full" };
                if (!modes.contains(item.second)) {
                    *error = QStringLiteral("The database URL %1 has an unknown sslmode \"%2\"; "
                                            "it takes disable, allow, prefer, require, verify-ca "
                                            "or verify-full.")
                                 .arg(shown, item.second);
                    return false;
                }
                // Kept only after matching the list, so openConnection appends it to the options
                // unquoted.
                t.sslMode = item.second;
            } else if (item.first == QLatin1String("sslrootcert")) {
                // The driver's option string splits at ';' and ends a value at a control
                // character: a path with either cannot be passed on whole.
                static const QRegularExpression unusable(QStringLiteral("[;\\x00-\\x1f\\x7f]"));
                if (item.second.isEmpty() || item.second.contains(unusable)) {
                    *error = QStringLiteral("The database URL %1 names no usable sslrootcert file.")
                                 .arg(shown);
                    return false;
                }
                // libpq's own word for the system's CA store stays a word.
                t.sslRootCert = item.second == QLatin1String("system")
                    ? item.second
                    : QDir::cleanPath(QFileInfo(item.second).absoluteFilePath());
            } else if (item.first.compare(QLatin1String("password"), Qt::CaseInsensitive) == 0) {
                *error = passwordRefused;
                return false;
            } else {
                *error = QStringLiteral("The database URL %1 has an unknown option \"%2\".")
                             .arg(shown, item.first);
                return false;
            }
        }
        if (t.database.isEmpty() || t.database.contains(QLatin1Char('/'))) {
            *error = QStringLiteral("The database URL %1 names no database "
                                    "(postgresql://user@host:port/database).")
                         .arg(shown);
            return false;
        }
    } else if (scheme.match(url).hasMatch()) {
        // A mistyped scheme must not become a file named after the URL.
        *error = QStringLiteral("The database URL %1 is neither postgresql:// nor an SQLite "
                                "file (*.sqlite, *.db).")
                     .arg(shown);
        return false;
    } else if (!url.endsWith(QLatin1String(".sqlite")) && !url.endsWith(QLatin1String(".db"))) {
        *error = QStringLiteral("The database %1 is neither a postgresql:// URL nor an SQLite "
                                "file (*.sqlite, *.db).")
                     .arg(shown);
        return false;
    } else {
        // Only names ending in .sqlite or .db, in that exact case, get here. A relative path is
        // resolved against the current directory and cleaned, so open() can compare it with
        // defaultPath().
        t.path = QDir::cleanPath(QFileInfo(url).absoluteFilePath());
    }
    *target = t;
    return true;
}

// Takes YYYY-MM-DD, optionally followed by T or a space and HH:MM, optional seconds with an
// optional fraction after '.' or ',', and an optional zone: Z, ±HH, ±HHMM or ±HH:MM. Capture 1 is
// the separator and capture 2 the zone. Text that fits the pattern but names no real day or hour,
// such as month 13, fails isValid and returns false.
bool HistoryFilter::parseSince(const QString &text, QDateTime *since)
{
    // The whole text or nothing: Qt's parser would pass over what follows a valid time.
    static const QRegularExpression form(
        QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}"
                       "(?:([T ])[0-9]{2}:[0-9]{2}(?::[0-9]{2}(?:[.,][0-9]+)?)?"
                       "(Z|[+-][0-9]{2}(?::?[0-9]{2})?)?)?$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return false;
    QDateTime t;
    if (m.capturedLength(1) == 0)
        t = QDateTime(QDate::fromString(text, Qt::ISODate), QTime(0, 0), Qt::UTC);
    else // without a zone UTC, whatever the local zone makes of that hour
        t = QDateTime::fromString(m.capturedLength(2) > 0 ? text : text + QLatin1Char('Z'),
                                  Qt::ISODateWithMs);
    if (!t.isValid())
        return false;
    *since = t;
    return true;
}

// Rebuilds the URL from the parsed parts, so it never carries a password. A socket folder as host,
// one starting with '/', cannot stand in the authority and goes into ?host= instead. A literal '%'
// in it is given as %25, so the query keeps it as a percent sign.
QString HistoryTarget::display() const
{
    if (kind == SQLite)
        return path;
    QUrl u;
    u.setScheme(QStringLiteral("postgresql"));
    u.setUserName(user, QUrl::DecodedMode);
    if (!host.startsWith(QLatin1Char('/')))
        u.setHost(host, QUrl::DecodedMode);
    if (port > 0)
        u.setPort(port);
    u.setPath(QLatin1Char('/') + database, QUrl::DecodedMode);
    if (host.startsWith(QLatin1Char('/'))) {
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("host"),
                       QString(host).replace(QLatin1Char('%'), QStringLiteral("%25")));
        u.setQuery(q);
    }
    return u.toString(QUrl::FullyEncoded);
}

// Only names the connection; nothing is opened until open() or the first call that needs the
// database.
HistoryDb::HistoryDb(const HistoryTarget &target, Mode mode)
    : m_target(target)
    , m_mode(mode)
    , m_connection(QStringLiteral("quorhistory-%1").arg(g_connections.fetchAndAddRelaxed(1)))
{
}

HistoryDb::~HistoryDb()
{
    // Removes this instance's connection from QtSql as well as closing it.
    close();
}

// GenericDataLocation plus a fixed subfolder gives the same folder whatever application name Qt
// has been given.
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

// Always returns false, so callers can write return fail(...). The message reads what, then the
// target as display() shows it, then the detail, e.g. "Cannot read the history database
// /data/history.sqlite: there is no such file".
bool HistoryDb::fail(const QString &what, const QString &detail)
{
    m_error = QStringLiteral("%1 %2: %3").arg(what, m_target.display(), detail);
    return false;
}

bool HistoryDb::isOpen() const
{
    // False when the connection name was never added or has been removed; this is checked before
    // database() is asked for it.
    return QSqlDatabase::contains(m_connection)
        && QSqlDatabase::database(m_connection, false).isOpen();
}

void HistoryDb::close()
{
    if (!QSqlDatabase::contains(m_connection))
        return;
    {
        // The handle lives in its own block, so it is destroyed before removeDatabase, which
        // expects no QSqlDatabase copy of the connection to remain.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

bool HistoryDb::openConnection(bool immutable)
{
    const bool pg = m_target.kind == HistoryTarget::PostgreSQL;
    QString openError;
    bool opened = false;
    {
        // Registers the connection under this instance's name. Every failure below goes through
        // close(), so the name is free again for the next attempt.
        QSqlDatabase db = QSqlDatabase::addDatabase(
            pg ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), m_connection);
        if (pg) {
            db.setHostName(m_target.host);
            if (m_target.port > 0)
                db.setPort(m_target.port);
            db.setUserName(m_target.user);
            db.setDatabaseName(m_target.database);
            // No password here: libpq reads PGPASSWORD or ~/.pgpass itself. A server that
            // does not answer, or a statement stuck behind a lock, is given up on in seconds.
            // A reading connection cannot write, whatever its role may do.
            QString options
                = QStringLiteral("connect_timeout=5;options='-c client_min_messages=warning "
                                 "-c statement_timeout=15000 -c lock_timeout=15000%1'")
                      .arg(m_mode == Read ? QStringLiteral(" -c default_transaction_read_only=on")
                                          : QString());
            // sslMode has been checked against a fixed list and is appended bare. sslrootcert, a
            // path, is quoted with connectValue. Options are joined with ';', the separator the
            // driver splits on.
            if (!m_target.sslMode.isEmpty())
                options += QStringLiteral(";sslmode=") + m_target.sslMode;
            if (!m_target.sslRootCert.isEmpty())
                options += QStringLiteral(";sslrootcert=") + connectValue(m_target.sslRootCert);
            db.setConnectOptions(options);
        } else if (immutable) {
            // A folder the reader may not write: WAL's shared-memory file cannot be made
            // there, so the file is read as it stands, without locks.
            db.setDatabaseName(QUrl::fromLocalFile(m_target.path).toString(QUrl::FullyEncoded)
                               + QStringLiteral("?immutable=1"));
            // QSQLITE_OPEN_URI makes SQLite read immutable=1 as a URI parameter rather than as
            // part of the file name.
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"));
        } else {
            db.setDatabaseName(m_target.path);
            // A reader also opens read-only. Both modes wait up to 10000 ms on a locked file
            // rather than failing at once.
            db.setConnectOptions(
                m_mode == Read ? QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000;QSQLITE_OPEN_READONLY")
                               : QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        }
        // The error text is taken while db still exists, before close() removes the connection.
        opened = db.open();
        if (!opened)
            openError = sqlError(db.lastError());
    }
    if (!opened) {
        close();
        return fail(QStringLiteral("Cannot reach the history database"), openError);
    }
    return true;
}

bool HistoryDb::open()
{
    // Starts from a closed connection and a clear error, so calling open() again reopens from
    // scratch. The driver check comes first, so a missing plugin gets its own message rather than
    // a failed connection.
    close();
    m_error.clear();
    const bool pg = m_target.kind == HistoryTarget::PostgreSQL;
    const QString driver = pg ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    if (!QSqlDatabase::isDriverAvailable(driver))
        return fail(QStringLiteral("Cannot open the history database"),
                    QStringLiteral("the Qt SQL driver %1 is not installed").arg(driver));
    if (!pg) {
        const QFileInfo info(m_target.path);
        if (m_mode == Read) {
            // Reading never makes a file: a mistyped path is an error, not an empty history.
            if (!info.exists())
                return fail(QStringLiteral("Cannot read the history database"),
                            QStringLiteral("there is no such file"));
            if (!info.isFile())
                return fail(QStringLiteral("Cannot read the history database"),
                            QStringLiteral("it is not a file"));
        } else {
            // Writing may create the database. Its folder is made private first, and
            // prepareDatabase runs before the connection opens the file.
            const QString folder = info.absolutePath();
            QString reason;
            if (!HistoryFiles::makePrivateFolder(folder, &reason))
                return fail(QStringLiteral("Cannot open the history database"), reason);
            // Permissions are tightened only for the default file and its folder; a path given
            // explicitly keeps its modes.
            if (QDir::cleanPath(m_target.path) == QDir::cleanPath(defaultPath())) {
                // The tool's own history, made readable to all by older versions.
                HistoryFiles::makePrivate(folder, 0700);
                HistoryFiles::makePrivate(m_target.path, 0600);
            }
            if (!HistoryFiles::prepareDatabase(m_target.path, &reason))
                return fail(QStringLiteral("Cannot open the history database"), reason);
        }
    }
    if (!openConnection(false))
        return false;
    if (!pg && m_mode == Write) {
        for (const QString &pragma : HistorySql::sqlitePragmas()) {
            if (!exec(pragma)) {
                close();
                return false;
            }
        }
    }
    int version = 0;
    bool exists = false;
    // A failed version read is retried once, and only for an SQLite reader, through the immutable
    // open. If that also fails, the first error is reported, so the message describes the ordinary
    // open rather than the fallback.
    if (!readVersion(&version, &exists)) {
        const QString first = m_error;
        close();
        if (pg || m_mode == Write || !openConnection(true) || !readVersion(&version, &exists)) {
            close();
            m_error = first;
            return false;
        }
    }
    // A newer schema is refused in both modes, before anything is read or migrated.
    if (exists && version > HistorySql::SchemaVersion) {
        close();
        return fail(QStringLiteral("Cannot use the history database"),
                    QStringLiteral("it was made by a newer version of the tool (schema %1; this "
                                   "version knows schema %2)")
                        .arg(version)
                        .arg(HistorySql::SchemaVersion));
    }
    // A reader needs an existing version row. m_version keeps the schema found, and it later picks
    // the SELECTs that readPageIn and scan build.
    if (m_mode == Read) {
        if (!exists) {
            close();
            return fail(QStringLiteral("Cannot read the history database"),
                        QStringLiteral("it holds no run history"));
        }
        m_version = version;
        return true;
    }
    // Read first: a database of this version needs no CREATE, so a role that may only
    // insert and select records all the same.
    if (!exists || version < HistorySql::SchemaVersion) {
        if (!createSchema()) {
            close();
            return false;
        }
    }
    // After createSchema, or when the schema is already current, the writer works at
    // SchemaVersion.
    m_version = HistorySql::SchemaVersion;
    return true;
}

// Works in two steps: whether the version table exists, then its value. The existence answer is
// taken as an int or a bool, since it may come back either way. A missing table gives exists false
// and version 0, which a writer then creates and a reader refuses.
bool HistoryDb::readVersion(int *version, bool *exists)
{
    using namespace HistorySql;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!q.exec(versionTableExists(dialectOf(m_target))) || !q.next())
        return fail(QStringLiteral("Cannot read the history database"), sqlError(q.lastError()));
    *exists = q.value(0).toInt() != 0 || q.value(0).toBool();
    *version = 0;
    // finish() releases the first result before q runs the second statement.
    q.finish();
    if (!*exists)
        return true;
    if (!q.exec(selectVersion()))
        return fail(QStringLiteral("Cannot read the history database"), sqlError(q.lastError()));
    if (q.next() && !q.value(0).isNull())
        *version = q.value(0).toInt();
    else
        *exists = false; // a table without a row: a creation that did not finish
    return true;
}

bool HistoryDb::exec(const QString &sql)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!q.exec(sql))
        return fail(QStringLiteral("History database error in"), sqlError(q.lastError()));
    return true;
}

// Runs in one transaction: the lock when the dialect has one, the version table, the version read
// again after the lock rather than taken from readVersion, the migrations, and the version row,
// then COMMIT. Any failure rolls all of it back.
bool HistoryDb::createSchema()
{
    using namespace HistorySql;
    const Dialect d = dialectOf(m_target);
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!exec(begin(d)))
        return false;
    // Keeps the first error across the ROLLBACK, whose own exec could replace it. Its bool
    // argument is ignored, so a fail(...) passed in runs only for the message it sets.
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
    // No row, or a null value, counts as fresh: version 0, and the row is inserted rather than
    // updated.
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
    // Each step from the stored version up runs in order: from version 2, migrationTo(3) runs
    // first, then every later one up to SchemaVersion.
    for (int v = version + 1; v <= SchemaVersion; ++v) {
        for (const QString &statement : migrationTo(v, d)) {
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
    // A failed COMMIT is followed by a ROLLBACK and returns false.
    return exec(commit()) || rollbackWith(false);
}

namespace {

// Whether the database turned a statement down for the data it carried (a value it cannot
// hold, a constraint), rather than for the connection, a permission or a lock.
bool refusedForContent(const QSqlError &e, HistorySql::Dialect d)
{
    // PostgreSQL SQLSTATE classes 22 (data exception) and 23 (integrity constraint violation)
    // count as content. SQLite's native code is an extended result code whose low byte is the
    // primary code, so 2067, a unique constraint, gives 2067 & 0xff = 19. An empty or non-numeric
    // code gives 0 and does not count as content.
    const QString code = e.nativeErrorCode();
    if (d == HistorySql::Dialect::PostgreSQL)
        return code.startsWith(QLatin1String("22")) || code.startsWith(QLatin1String("23"));
    const int primary = code.toInt() & 0xff;
    return primary == 18 /* TOOBIG */ || primary == 19 /* CONSTRAINT */
        || primary == 20 /* MISMATCH */;
}

} // namespace

// Writes the run and its slot phases in one transaction. It returns Written, Refused when the
// database turned the data down, or Failed otherwise. A reader is refused before any connection is
// touched, and a closed writer is opened on demand.
HistoryDb::WriteResult HistoryDb::writeRecord(const RunRecord &r)
{
    using namespace HistorySql;
    m_error.clear();
    if (m_mode == Read) {
        m_error = QStringLiteral("The history database %1 is open for reading only.")
                      .arg(m_target.display());
        return Failed;
    }
    if (!isOpen() && !open())
        return Failed;
    const Dialect dialect = dialectOf(m_target);
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!exec(begin(dialect)))
        return Failed;
    // Takes the error and its class before the ROLLBACK, whose exec would otherwise overwrite
    // m_error.
    auto abandon = [this, dialect](const QSqlQuery &q) {
        fail(QStringLiteral("Cannot write to the history database"), sqlError(q.lastError()));
        const WriteResult result = refusedForContent(q.lastError(), dialect) ? Refused : Failed;
        const QString error = m_error;
        exec(rollback());
        m_error = error;
        return result;
    };
    QSqlQuery q(db);
    q.prepare(insertRun());
    q.bindValue(":run_id", storable(r.runId));
    q.bindValue(":started", r.started.toUTC().toString(Qt::ISODateWithMs));
    // An invalid end time is stored as NULL, while started is written as it stands.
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
    q.bindValue(":result", storable(r.result));
    q.bindValue(":failure_code", orNull(r.failureCode));
    q.bindValue(":failure_text", orNull(r.failureText));
    q.bindValue(":failure_detail", orNull(r.failureDetail));
    // Zero or a negative release id is stored as NULL, and readPageIn turns NULL back into 0.
    q.bindValue(":release_id",
                r.releaseId > 0 ? QVariant(r.releaseId) : QVariant(QVariant::LongLong));
    q.bindValue(":release_source", orNull(r.releaseSource));
    if (!q.exec())
        return abandon(q);
    // When the run insert changes no row, its slot phases are not written, yet the transaction
    // commits and the call returns Written.
    const bool inserted = q.numRowsAffected() != 0;
    if (inserted) {
        for (const RunRecord::SlotPhase &s : r.slotPhases) {
            QSqlQuery p(db);
            p.prepare(insertSlot());
            p.bindValue(":run_id", storable(r.runId));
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
    // q is finished before COMMIT, so no statement of it is left active.
    q.finish();
    // A failed COMMIT keeps its own error across the ROLLBACK and returns Failed, never Refused.
    if (!exec(commit())) {
        const QString error = m_error;
        exec(rollback());
        m_error = error;
        return Failed;
    }
    return Written;
}

namespace {

// Unlike the CSV one, this does no validity check; it formats filter values and paging keys.
QString isoTime(const QDateTime &t)
{
    return t.toUTC().toString(Qt::ISODateWithMs);
}

// A query's row as QtSql reads it.
class QueryRow : public HistoryRow
{
public:
    // Holds a reference to the query and reads whichever row the query stands on. It must not
    // outlive the query, and it can be made before the rows are stepped through.
    explicit QueryRow(const QSqlQuery &q)
        : m_q(q)
    {
    }
    QVariant value(int column) const override { return m_q.value(column); }

private:
    const QSqlQuery &m_q;
};

// The filter's values in placeholder order: board, since, result, then container hash, each only
// when set. bindFilter binds the same values in the same order; both must stay in step with the
// flags passed to the HistorySql builders.
QVariantList filterValues(const HistoryFilter &f)
{
    QVariantList values;
    if (!f.board.isEmpty())
        values << f.board;
    if (f.since.isValid())
        values << isoTime(f.since);
    if (!f.result.isEmpty())
        values << f.result;
    if (!f.containerSha256.isEmpty())
        values << f.containerSha256;
    return values;
}

void bindFilter(QSqlQuery &q, const HistoryFilter &f)
{
    if (!f.board.isEmpty())
        q.addBindValue(f.board);
    if (f.since.isValid())
        q.addBindValue(isoTime(f.since));
    if (!f.result.isEmpty())
        q.addBindValue(f.result);
    if (!f.containerSha256.isEmpty())
        q.addBindValue(f.containerSha256);
}

} // namespace

// Reads one page inside a read transaction, so the run query and the slot query see the same data.
// The transaction is always rolled back, since nothing is written, and the page's error survives
// the ROLLBACK.
bool HistoryDb::readPage(const HistoryFilter &f, const RunRecord *after, int count,
                         QList<RunRecord> *records)
{
    records->clear();
    m_error.clear();
    if (!isOpen() && !open())
        return false;
    // The runs and their slot phases from one snapshot, whatever is written meanwhile.
    if (!exec(HistorySql::beginRead(dialectOf(m_target))))
        return false;
    const bool ok = readPageIn(f, after, count, records);
    const QString error = m_error;
    exec(HistorySql::rollback());
    m_error = error;
    return ok;
}

bool HistoryDb::readPageIn(const HistoryFilter &f, const RunRecord *after, int count,
                           QList<RunRecord> *records)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // count is clamped to 1..PageSize before it reaches the SQL. The previous page's last run
    // supplies the key, its start time and run id, which is bound after the filter values.
    count = qBound(1, count, PageSize);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(HistorySql::selectRuns(!f.board.isEmpty(), f.since.isValid(),
                                          !f.result.isEmpty(), after != nullptr, count, m_version,
                                          !f.containerSha256.isEmpty())))
        return fail(QStringLiteral("Cannot read the history database"), sqlError(q.lastError()));
    bindFilter(q, f);
    if (after) {
        q.addBindValue(isoTime(after->started));
        q.addBindValue(after->runId);
    }
    if (!q.exec())
        return fail(QStringLiteral("Cannot read the history database"), sqlError(q.lastError()));
    QList<RunRecord> out;
    QHash<QString, int> index;
    // A NULL column gives a null QString, so writing a record read here stores NULL again through
    // orNull.
    auto text = [&q](int i) { return q.value(i).isNull() ? QString() : q.value(i).toString(); };
    // A time that does not parse gives an invalid QDateTime.
    auto time = [&q](int i) {
        const QDateTime t = QDateTime::fromString(q.value(i).toString(), Qt::ISODateWithMs);
        return t.isValid() ? t.toUTC() : QDateTime();
    };
    while (q.next()) {
        RunRecord r;
        // Columns 0 to 26 follow the column order of selectRuns.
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
        r.failureDetail = text(24);
        r.releaseId = q.value(25).isNull() ? 0 : q.value(25).toLongLong();
        r.releaseSource = text(26);
        // Maps each run id to its place in out, so slot rows can be attached; a repeated id keeps
        // the later place.
        index.insert(r.runId, out.size());
        out << r;
    }
    q.finish();
    if (!out.isEmpty()) {
        QSqlQuery s(db);
        s.setForwardOnly(true);
        // The slot query takes the same filter, page key and count, bound in the same order.
        if (!s.prepare(HistorySql::selectSlots(!f.board.isEmpty(), f.since.isValid(),
                                               !f.result.isEmpty(), after != nullptr, count,
                                               !f.containerSha256.isEmpty())))
            return fail(QStringLiteral("Cannot read the history database"),
                        sqlError(s.lastError()));
        bindFilter(s, f);
        if (after) {
            s.addBindValue(isoTime(after->started));
            s.addBindValue(after->runId);
        }
        if (!s.exec())
            return fail(QStringLiteral("Cannot read the history database"),
                        sqlError(s.lastError()));
        while (s.next()) {
            // Slot rows of runs that are not on this page are skipped.
            const int i = index.value(s.value(0).toString(), -1);
            if (i < 0)
                continue;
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
    }
    *records = out;
    return true;
}

// Reads the filtered runs page by page and calls each for every run; a negative limit means no
// limit. each returning false ends the read with true. Each page is read in its own transaction,
// so the pages need not come from one snapshot.
bool HistoryDb::read(const HistoryFilter &filter, int limit,
                     const std::function<bool(const RunRecord &)> &each)
{
    QList<RunRecord> page;
    RunRecord last;
    bool haveLast = false;
    int left = limit;
    while (limit < 0 || left > 0) {
        // A page asks for PageSize runs, or fewer when the limit has less left; with a limit of 0
        // the loop never runs.
        const int count = limit < 0 ? PageSize : qMin(left, int(PageSize));
        if (!readPage(filter, haveLast ? &last : nullptr, count, &page))
            return false;
        for (const RunRecord &r : qAsConst(page)) {
            if (!each(r))
                return true;
        }
        // A page shorter than asked means the end. A full page makes its last run the key for the
        // next page.
        if (page.size() < count)
            break;
        last = page.last();
        haveLast = true;
        left -= page.size();
    }
    return true;
}

bool HistoryDb::read(const HistoryFilter &filter, QList<RunRecord> *records)
{
    QList<RunRecord> out;
    // records is assigned only on success; on failure it keeps its old content.
    if (!read(filter, -1, [&out](const RunRecord &r) {
            out << r;
            return true;
        }))
        return false;
    *records = out;
    return true;
}

// Streams the export query's rows to each inside one read transaction, using the first reader that
// suits the connection: SqliteScan, then PgScan, then a server cursor. The transaction is rolled
// back at the end in every case, which also ends the cursor, and the scan's error survives the
// rollback.
bool HistoryDb::scan(const HistoryFilter &f, int limit,
                     const std::function<bool(const HistoryRow &)> &each)
{
    m_error.clear();
    if (!isOpen() && !open())
        return false;
    if (!exec(HistorySql::beginRead(dialectOf(m_target))))
        return false;
    const QString sql
        = HistorySql::selectExport(dialectOf(m_target), !f.board.isEmpty(), f.since.isValid(),
                                   !f.result.isEmpty(), limit, m_version,
                                   !f.containerSha256.isEmpty());
    const QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    bool ok = true;
    if (SqliteScan::available(db)) {
        SqliteScan scan;
        if (!scan.run(db, sql, filterValues(f), each))
            ok = fail(QStringLiteral("Cannot read the history database"), scan.error());
    } else if (PgScan::available(db)) {
        PgScan scan;
        if (!scan.run(db, QStringLiteral("quor_export"), sql, filterValues(f), each))
            ok = fail(QStringLiteral("Cannot read the history database"), scan.error());
    } else {
        // A cursor, read a block at a time: each fetch is a statement of its own, under the
        // connection's statement timeout, and the memory holds one block. DECLARE takes no
        // placeholders: the filter's values go in as the driver quotes them.
        QString declare = QStringLiteral("DECLARE quor_export NO SCROLL CURSOR FOR ") + sql;
        // Each ? is replaced in turn by its value as the driver formats it. The search resumes
        // after the inserted literal, so a ? inside a value is not taken for the next placeholder.
        // The number of ? in sql must equal the number of filter values.
        int at = 0;
        for (const QVariant &v : filterValues(f)) {
            QSqlField field(QString(), QVariant::String);
            field.setValue(v);
            const QString literal = db.driver()->formatValue(field);
            at = declare.indexOf(QLatin1Char('?'), at);
            declare.replace(at, 1, literal);
            at += literal.size(); // a ? in the value is not a placeholder
        }
        {
            QSqlQuery q(db);
            if (!q.exec(declare))
                ok = fail(QStringLiteral("Cannot read the history database"),
                          sqlError(q.lastError()));
        }
        // A failed DECLARE leaves more false, so no FETCH is tried.
        bool more = ok;
        while (more) {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            // Each FETCH asks for PageSize * 4 rows; an empty block, or each returning false, ends
            // the loop.
            if (!q.exec(QStringLiteral("FETCH FORWARD %1 FROM quor_export").arg(PageSize * 4))) {
                ok = fail(QStringLiteral("Cannot read the history database"),
                          sqlError(q.lastError()));
                break;
            }
            // row reads from q as q steps, so one object serves every row of this block.
            const QueryRow row(q);
            int rows = 0;
            while (q.next()) {
                ++rows;
                if (!each(row)) {
                    more = false;
                    break;
                }
            }
            if (rows == 0)
                more = false;
        }
    }
    const QString error = m_error;
    exec(HistorySql::rollback());
    m_error = error;
    return ok;
}

// Counts runs per day and result with the filter applied, without the read transaction that
// readPage and scan use. A day that does not parse is skipped. Results other than completed and
// aborted are added to failed, so each count lands in one of the three.
bool HistoryDb::dayCounts(const HistoryFilter &f, QMap<QDate, HistoryDayCount> *days)
{
    days->clear();
    m_error.clear();
    if (!isOpen() && !open())
        return false;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    if (!q.prepare(HistorySql::selectDayCounts(!f.board.isEmpty(), f.since.isValid(),
                                               !f.result.isEmpty(), !f.containerSha256.isEmpty())))
        return fail(QStringLiteral("Cannot read the history database"), sqlError(q.lastError()));
    bindFilter(q, f);
    if (!q.exec())
        return fail(QStringLiteral("Cannot read the history database"), sqlError(q.lastError()));
    while (q.next()) {
        const QDate day = QDate::fromString(q.value(0).toString(), Qt::ISODate);
        if (!day.isValid())
            continue;
        const QString result = q.value(1).toString();
        const int n = q.value(2).toInt();
        // operator[] makes a default HistoryDayCount for a day seen for the first time, and later
        // rows of that day add to it.
        HistoryDayCount &c = (*days)[day];
        if (result == QLatin1String("completed"))
            c.completed += n;
        else if (result == QLatin1String("aborted"))
            c.aborted += n;
        else
            c.failed += n;
    }
    return true;
}

// Board names come in the order the query gives them; empty names are left out.
bool HistoryDb::boards(QStringList *boards)
{
    boards->clear();
    m_error.clear();
    if (!isOpen() && !open())
        return false;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    if (!q.exec(HistorySql::selectBoards()))
        return fail(QStringLiteral("Cannot read the history database"), sqlError(q.lastError()));
    while (q.next()) {
        const QString b = q.value(0).toString();
        if (!b.isEmpty())
            boards->append(b);
    }
    return true;
}
