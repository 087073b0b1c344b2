// SPDX-License-Identifier: Apache-2.0
// The run history's storage: records written and read back whole in SQLite and in a private
// PostgreSQL cluster, the database URLs, the filters, the schema version, and the spool that
// keeps what a database could not take.

#include "historycsv.h"
#include "historydb.h"
#include "historyrow.h"
#include "historyspool.h"
#include "historysql.h"
#include "historytext.h"
#include "pgcluster.h"
#include "pgscan.h"
#include "runjournal.h"
#include "runrecorder.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

class TstHistory : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void urls_data();
    void urls();
    void roundTrip_data();
    void roundTrip();
    void filters_data();
    void filters();
    void newerSchemaRefused_data();
    void newerSchemaRefused();
    void spoolKeepsTheRowsOfADirectWrite_data();
    void spoolKeepsTheRowsOfADirectWrite();
    void journalOfALiveRunStays();
    void recorderSpoolsAndCatchesUp_data();
    void recorderSpoolsAndCatchesUp();
    void failedSpoolWriteKeepsTheSpool();
    void spoolSetsAsideWhatCannotGo_data();
    void spoolSetsAsideWhatCannotGo();
    void readingNeverWrites_data();
    void readingNeverWrites();
    void stationRoleInsertsAndSelectsOnly();
    void pagesNewestFirst_data();
    void pagesNewestFirst();
    void scanCrossesFetches_data();
    void scanCrossesFetches();
    void scanReportsALostConnection();
    void csvGuardsFormulas();
    void tableTextEscaped_data();
    void tableTextEscaped();
    void privateFiles_data();
    void privateFiles();
    void olderHistoryMadePrivate();
    void sinceParsed_data();
    void sinceParsed();
    void tlsFromTheUrl();

private:
    void backends();
    QList<RunRecord> stored(const QString &url);
    // A fresh database of the backend named in the current data row.
    QString freshUrl();
    QString unreachableUrl();

    PgCluster m_pg;
    QString m_pgProblem;
    QTemporaryDir m_dir;
    int m_dbCount = 0;
};

namespace {

bool fileContains(const QString &path, const char *text)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.readAll().contains(text);
}

RunRecord sampleRecord(const QString &board, const QString &result, const QString &started)
{
    RunRecord r = RunRecord::begin(QStringLiteral("V2.33"));
    r.started = QDateTime::fromString(started, Qt::ISODateWithMs).toUTC();
    r.ended = r.started.addSecs(42);
    r.port = QStringLiteral("/dev/ttyUSB0");
    r.usbVendor = QStringLiteral("0403");
    r.usbProduct = QStringLiteral("6001");
    r.usbSerial = QStringLiteral("A50285BI");
    r.boardName = board;
    r.boardId = 3;
    r.containerFile = QStringLiteral("Plover.v2.51.demo.qfw");
    r.containerSize = 117179;
    r.containerSha256
        = QStringLiteral("393d56e82d935f3657b78700576dbc99b760aca12867dcf9a109d14aaa390947");
    r.firmwareVersion = QStringLiteral("v2.51");
    r.firmwareCode = QStringLiteral("d\u00e9mo, \"quoted\"");
    r.mcuRan = true;
    r.mcuPagesWritten = 16;
    r.mcuPagesSkipped = 2160;
    r.mcuMs = 4471;
    RunRecord::SlotPhase a;
    a.image = 1;
    a.slot = 1;
    a.type = 1;
    a.version = 0x101;
    a.bytes = 65606;
    a.rate = 2764800;
    a.ms = 760;
    a.retries = 2;
    a.done = true;
    RunRecord::SlotPhase b = a;
    b.image = 2;
    b.slot = 0xFFFFFFFFLL; // the full u32 range survives
    b.type = -1; // never reported
    b.done = result == QLatin1String("completed");
    r.slotPhases = { a, b };
    r.result = result;
    if (result != QLatin1String("completed")) {
        r.failureCode = QStringLiteral("board-silent");
        r.failureDetail = QStringLiteral("UploadFailed/Timeout");
        r.failureText = QStringLiteral("Update failed (Error: -5): no answer");
    }
    return r;
}

QStringList ids(const QList<RunRecord> &records)
{
    QStringList out;
    for (const RunRecord &r : records)
        out << r.boardName + QLatin1Char('/') + r.result + QLatin1Char('/')
                + r.started.toString(QStringLiteral("MM-dd"));
    return out;
}

} // namespace

void TstHistory::initTestCase()
{
    QVERIFY(m_dir.isValid());
    std::signal(SIGXFSZ, SIG_IGN);
    m_pgProblem = m_pg.start();
    if (m_pgProblem.isEmpty())
        qputenv("PGPASSWORD", m_pg.password().toUtf8());
    else
        qWarning("PostgreSQL cases skipped: %s", qPrintable(m_pgProblem));
}

void TstHistory::cleanupTestCase()
{
    m_pg.stop();
}

void TstHistory::backends()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << "sqlite";
    QTest::newRow("postgresql") << "postgresql";
}

QString TstHistory::freshUrl()
{
    QFETCH(QString, backend);
    const QString name = QStringLiteral("db%1").arg(++m_dbCount);
    if (backend == QLatin1String("sqlite"))
        return m_dir.path() + QLatin1Char('/') + name + QStringLiteral(".sqlite");
    if (!m_pgProblem.isEmpty())
        return QString();
    return m_pg.createDb(name) ? m_pg.url(name) : QString();
}

QString TstHistory::unreachableUrl()
{
    QFETCH(QString, backend);
    if (backend == QLatin1String("sqlite")) {
        // A folder that cannot be made: its parent is a file.
        QFile f(m_dir.path() + QStringLiteral("/plainfile"));
        f.open(QIODevice::WriteOnly);
        return f.fileName() + QStringLiteral("/history.sqlite");
    }
    return QStringLiteral("postgresql://quortest@/none?host=%1/nosocket").arg(m_dir.path());
}

QList<RunRecord> TstHistory::stored(const QString &url)
{
    HistoryTarget target;
    QString error;
    if (!HistoryTarget::parse(url, &target, &error))
        return {};
    HistoryDb db(target, HistoryDb::Read);
    QList<RunRecord> records;
    if (!db.read(HistoryFilter(), &records))
        qWarning("%s", qPrintable(db.error()));
    return records;
}

void TstHistory::urls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("ok");
    // "kind|path|user|host|port|db[|sslmode|sslrootcert]" or an error part
    QTest::addColumn<QString>("expected");

    QTest::newRow("default") << "" << true << "sqlite|" + HistoryDb::defaultPath() + "||||";
    QTest::newRow("plain path") << "/var/lib/h.sqlite" << true << "sqlite|/var/lib/h.sqlite||||";
    QTest::newRow(".db") << "/var/lib/h.db" << true << "sqlite|/var/lib/h.db||||";
    QTest::newRow("relative path")
        << "h.sqlite" << true << "sqlite|" + QDir::current().absoluteFilePath("h.sqlite") + "||||";
    QTest::newRow("tcp") << "postgresql://line@db.example:5433/flash" << true
                         << "pg||line|db.example|5433|flash";
    QTest::newRow("postgres scheme")
        << "postgres://line@db.example/flash" << true << "pg||line|db.example|-1|flash";
    QTest::newRow("socket") << "postgresql://line@/flash?host=/tmp/pg%20dir" << true
                            << "pg||line|/tmp/pg dir|-1|flash";
    QTest::newRow("password in authority")
        << "postgresql://line:secret@db/flash" << false << "must not hold a password";
    QTest::newRow("password option")
        << "postgresql://line@db/flash?password=secret" << false << "must not hold a password";
    QTest::newRow("password with a space")
        << "postgresql://line:sec ret@db/flash" << false << "not valid";
    QTest::newRow("mistyped scheme")
        << "postgresq://line:secret@dbhost/series" << false << "neither postgresql://";
    QTest::newRow("one slash missing")
        << "postgresql:/line:secret@dbhost/series" << false << "neither postgresql://";
    QTest::newRow("no slashes") << "postgresql:line:secret@dbhost/series" << false << "neither";
    QTest::newRow("sqlite scheme") << "sqlite:///var/lib/h.sqlite" << false << "neither";
    QTest::newRow("no database") << "postgresql://line@db/" << false << "names no database";
    QTest::newRow("unknown option")
        << "postgresql://line@db/flash?sslcompression=1" << false << "unknown option";
    for (const char *mode : { "disable", "allow", "prefer", "require", "verify-ca" })
        QTest::addRow("sslmode %s", mode)
            << QStringLiteral("postgresql://line@db/flash?sslmode=%1").arg(mode) << true
            << QStringLiteral("pg||line|db|-1|flash|%1|").arg(mode);
    QTest::newRow("verified TLS")
        << "postgresql://line@db.example:5432/flash?sslmode=verify-full&sslrootcert=/etc/q/ca.pem"
        << true << "pg||line|db.example|5432|flash|verify-full|/etc/q/ca.pem";
    QTest::newRow("relative sslrootcert")
        << "postgresql://line@db/flash?sslrootcert=ca%20dir/ca.pem" << true
        << "pg||line|db|-1|flash||" + QDir::current().absoluteFilePath("ca dir/ca.pem");
    QTest::newRow("sslrootcert system") << "postgresql://line@db/flash?sslrootcert=system" << true
                                        << "pg||line|db|-1|flash||system";
    QTest::newRow("unknown sslmode")
        << "postgresql://line@db/flash?sslmode=verify_full" << false << "unknown sslmode";
    QTest::newRow("sslmode in capitals")
        << "postgresql://line@db/flash?sslmode=REQUIRE" << false << "unknown sslmode";
    QTest::newRow("empty sslmode")
        << "postgresql://line@db/flash?sslmode=" << false << "unknown sslmode";
    QTest::newRow("empty sslrootcert")
        << "postgresql://line@db/flash?sslrootcert=" << false << "no usable sslrootcert";
    QTest::newRow("semicolon in sslrootcert")
        << "postgresql://line@db/flash?sslrootcert=/tmp/a%3Bsslmode=disable" << false
        << "no usable sslrootcert";
    QTest::newRow("control character in sslrootcert")
        << "postgresql://line@db/flash?sslrootcert=/tmp/a%0Ab" << false << "no usable sslrootcert";
    QTest::newRow("other scheme") << "mysql://line:secret@db/flash" << false << "neither";
    QTest::newRow("not a database file") << "/var/lib/history" << false << "neither";
}

void TstHistory::urls()
{
    QFETCH(QString, url);
    QFETCH(bool, ok);
    QFETCH(QString, expected);
    HistoryTarget t;
    QString error;
    QCOMPARE(HistoryTarget::parse(url, &t, &error), ok);
    if (!ok) {
        QVERIFY2(error.contains(expected), qPrintable(error));
        QVERIFY2(!error.contains(QLatin1String("secret")) && !error.contains("sec ret"),
                 qPrintable(error));
        if (url.contains("secret") || url.contains("sec ret"))
            QVERIFY2(error.contains(QLatin1String("***")), qPrintable(error));
        return;
    }
    QStringList fields { t.kind == HistoryTarget::SQLite ? "sqlite" : "pg",
                         t.path,
                         t.user,
                         t.host,
                         t.kind == HistoryTarget::SQLite ? QString() : QString::number(t.port),
                         t.database };
    if (!t.sslMode.isEmpty() || !t.sslRootCert.isEmpty())
        fields << t.sslMode << t.sslRootCert;
    QCOMPARE(fields.join(QLatin1Char('|')), expected);
    // TLS is how the database is reached, not which one it is: the spool's name leaves it out.
    QVERIFY(!t.display().contains(QLatin1String("ssl")));
    // The canonical form (the spool's name of a database) reads back as the same database.
    HistoryTarget again;
    QVERIFY2(HistoryTarget::parse(t.display(), &again, &error), qPrintable(error));
    QCOMPARE(again.display(), t.display());
    QCOMPARE(again.host, t.host);
}

void TstHistory::spoolKeepsTheRowsOfADirectWrite_data()
{
    backends();
}

void TstHistory::spoolKeepsTheRowsOfADirectWrite()
{
    // The same runs written straight to one database and through the spool to another: row
    // for row and field for field the same, NULL where a direct write has NULL (a sparse run
    // has no failure text and no USB identity), '' where it has ''.
    HistoryTarget direct, spooled;
    QString error;
    QString url = freshUrl();
    if (url.isEmpty())
        QSKIP(qPrintable(m_pgProblem));
    QVERIFY(HistoryTarget::parse(url, &direct, &error));
    url = freshUrl();
    QVERIFY(HistoryTarget::parse(url, &spooled, &error));

    RunRecord full = sampleRecord(QStringLiteral("Plover"), QStringLiteral("failed"),
                                  QStringLiteral("2026-12-01T08:00:00.123Z"));
    RunRecord sparse = RunRecord::begin(QStringLiteral("V2.33"));
    sparse.result = QStringLiteral("aborted");
    sparse.failureCode = QStringLiteral("interrupted");
    RunRecord empty = RunRecord::begin(QStringLiteral("V2.33"));
    empty.result = QStringLiteral("lost");
    empty.usbSerial = QStringLiteral(""); // said, and empty
    const QList<RunRecord> runs { full, sparse, empty };
    {
        HistoryDb db(direct);
        QVERIFY2(db.open(), qPrintable(db.error()));
        for (const RunRecord &r : runs)
            QVERIFY2(db.write(r), qPrintable(db.error()));
    }
    HistorySpool spool(m_dir.path() + QStringLiteral("/rows%1.jsonl").arg(m_dbCount));
    for (const RunRecord &r : runs)
        QVERIFY(spool.append(r, spooled.display()));
    {
        HistoryDb db(spooled);
        QVERIFY2(db.open(), qPrintable(db.error()));
        QCOMPARE(spool.drain(&db).written.size(), runs.size());
    }

    auto rows = [](const HistoryTarget &t, const QString &table, const QString &order) {
        const QString name = QStringLiteral("rows-%1").arg(t.display());
        QStringList out;
        {
            QSqlDatabase raw = QSqlDatabase::addDatabase(
                t.kind == HistoryTarget::SQLite ? "QSQLITE" : "QPSQL", name);
            raw.setDatabaseName(t.kind == HistoryTarget::SQLite ? t.path : t.database);
            raw.setHostName(t.host);
            raw.setUserName(t.user);
            if (!raw.open())
                return QStringList { raw.lastError().text() };
            QSqlQuery q(raw);
            if (!q.exec(QStringLiteral("SELECT * FROM %1 ORDER BY %2").arg(table, order)))
                return QStringList { q.lastError().text() };
            while (q.next()) {
                QStringList fields;
                for (int i = 0; i < q.record().count(); ++i)
                    fields << q.record().fieldName(i) + QLatin1Char('=')
                            + (q.isNull(i)
                                   ? QStringLiteral("NULL")
                                   : QLatin1Char('\'') + q.value(i).toString() + QLatin1Char('\''));
                out << fields.join(QLatin1Char(' '));
            }
        }
        QSqlDatabase::removeDatabase(name);
        return out;
    };
    const QStringList directRuns = rows(direct, "runs", "run_id");
    QCOMPARE(directRuns.size(), 3);
    QVERIFY2(directRuns.join('\n').contains("failure_text=NULL"),
             qPrintable(directRuns.join('\n')));
    QVERIFY2(directRuns.join('\n').contains("usb_serial=''"), qPrintable(directRuns.join('\n')));
    QCOMPARE(rows(spooled, "runs", "run_id"), directRuns);
    QCOMPARE(rows(spooled, "slot_phases", "run_id, image"),
             rows(direct, "slot_phases", "run_id, image"));
}

void TstHistory::journalOfALiveRunStays()
{
    // Two tools on one bench: the start of the second must not take the first one's running
    // run for lost. Once the run's record is stored its journal goes.
    const QString dir = m_dir.path() + QStringLiteral("/journal-live");
    const QString spoolPath = m_dir.path() + QStringLiteral("/journal-live.jsonl");
    RunRecord r = RunRecord::begin(QStringLiteral("V2.33"));
    RunJournal journal(dir);
    QVERIFY2(journal.begin(r, QStringLiteral("somewhere.sqlite")), qPrintable(journal.error()));
    QVERIFY(journal.update(r, QStringLiteral("uploading (slot image 2 of 3)")));
    const RunJournal::Swept swept = RunJournal::sweep(dir, spoolPath);
    QCOMPARE(swept.records, 0);
    QCOMPARE(HistorySpool(spoolPath).records().size(), 0);
    const QString file = dir + QLatin1Char('/') + r.runId + QStringLiteral(".json");
    QVERIFY(fileContains(file, "uploading (slot image 2 of 3)"));
    journal.end();
    QVERIFY(!QFile::exists(file));

    // What a journal stands for when nobody saw the end: lost, at its last step.
    const RunRecord lost = RunJournal::lostRecord(
        r, QStringLiteral("erasing the slot (slot image 1 of 2)"), r.started.addSecs(5));
    QCOMPARE(lost.result, QStringLiteral("lost"));
    QCOMPARE(lost.failureCode, QStringLiteral("lost"));
    QCOMPARE(lost.failureText,
             QStringLiteral("The tool stopped during erasing the slot (slot image 1 of 2)."));
    QCOMPARE(lost.ended, r.started.addSecs(5));
    QVERIFY(lost.isComplete());
    // A run whose own end was journaled keeps it.
    r.result = QStringLiteral("completed");
    QCOMPARE(RunJournal::lostRecord(r, QString(), QDateTime()).result, QStringLiteral("completed"));
}

void TstHistory::roundTrip_data()
{
    backends();
}

void TstHistory::roundTrip()
{
    const QString url = freshUrl();
    if (url.isEmpty())
        QSKIP(qPrintable(m_pgProblem));
    HistoryTarget target;
    QString error;
    QVERIFY(HistoryTarget::parse(url, &target, &error));

    RunRecord full = sampleRecord(QStringLiteral("Plover"), QStringLiteral("failed"),
                                  QStringLiteral("2026-12-01T08:00:00.123Z"));
    full.releaseId = 7; // flashed as a release the station saw only in its cache
    full.releaseSource = QStringLiteral("cache");
    RunRecord sparse = RunRecord::begin(QStringLiteral("V2.33")); // a run that ended at once
    sparse.result = QStringLiteral("aborted");
    sparse.failureCode = QStringLiteral("interrupted");
    {
        HistoryDb db(target);
        QVERIFY2(db.open(), qPrintable(db.error()));
        QVERIFY2(db.write(full), qPrintable(db.error()));
        QVERIFY2(db.write(sparse), qPrintable(db.error()));
        // Written again (from the spool after a write that did arrive): kept once.
        QVERIFY2(db.write(full), qPrintable(db.error()));
    }
    HistoryDb again(target); // a second connection: the schema is found, not made twice
    QList<RunRecord> back;
    QVERIFY2(again.read(HistoryFilter(), &back), qPrintable(again.error()));
    QCOMPARE(back.size(), 2);
    // Newest first.
    QCOMPARE(back.at(0).toJson(), sparse.toJson());
    QCOMPARE(back.at(1).toJson(), full.toJson());

    QSqlDatabase raw = QSqlDatabase::addDatabase(
        target.kind == HistoryTarget::SQLite ? "QSQLITE" : "QPSQL", "raw-roundtrip");
    raw.setDatabaseName(target.kind == HistoryTarget::SQLite ? target.path : target.database);
    raw.setHostName(target.host);
    raw.setUserName(target.user);
    QVERIFY(raw.open());
    {
        QSqlQuery q(raw);
        QVERIFY(q.exec("SELECT version FROM schema_version"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 3);
        QVERIFY(!q.next());
    }
    raw.close();
    raw = QSqlDatabase();
    QSqlDatabase::removeDatabase("raw-roundtrip");
}

void TstHistory::filters_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("board");
    QTest::addColumn<QString>("since");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QStringList>("expected");

    // Newest first.
    const QStringList all { "Plover/aborted/12-04", "Plover/failed/12-03", "Wren V4/failed/12-02",
                            "Plover/completed/12-01" };
    for (const char *backend : { "sqlite", "postgresql" }) {
        auto row = [&](const char *name) -> QTestData & {
            return QTest::addRow("%s %s", backend, name) << QString::fromLatin1(backend);
        };
        row("all") << ""
                   << ""
                   << "" << all;
        row("board") << "Plover"
                     << ""
                     << "" << QStringList { all.at(0), all.at(1), all.at(3) };
        row("result") << ""
                      << ""
                      << "failed" << QStringList { all.at(1), all.at(2) };
        // Since is inclusive, to the millisecond.
        row("since") << ""
                     << "2026-12-03T09:30:00.000Z"
                     << "" << QStringList { all.at(0), all.at(1) };
        row("all three") << "Plover"
                         << "2026-12-02T00:00:00.000Z"
                         << "failed" << QStringList { all.at(1) };
        row("nothing") << "Kestrel"
                       << ""
                       << "" << QStringList();
    }
}

void TstHistory::filters()
{
    QFETCH(QString, board);
    QFETCH(QString, since);
    QFETCH(QString, result);
    QFETCH(QStringList, expected);
    const QString url = freshUrl();
    if (url.isEmpty())
        QSKIP(qPrintable(m_pgProblem));
    HistoryTarget target;
    QString error;
    QVERIFY(HistoryTarget::parse(url, &target, &error));
    HistoryDb db(target);
    // Written out of order: the listing is by start time.
    for (const RunRecord &r : { sampleRecord("Plover", "failed", "2026-12-03T09:30:00.000Z"),
                                sampleRecord("Plover", "completed", "2026-12-01T10:00:00.000Z"),
                                sampleRecord("Plover", "aborted", "2026-12-04T00:00:00.000Z"),
                                sampleRecord("Wren V4", "failed", "2026-12-02T23:59:59.999Z") })
        QVERIFY2(db.write(r), qPrintable(db.error()));
    HistoryFilter f;
    f.board = board;
    f.result = result;
    if (!since.isEmpty())
        f.since = QDateTime::fromString(since, Qt::ISODateWithMs);
    QList<RunRecord> back;
    QVERIFY2(db.read(f, &back), qPrintable(db.error()));
    QCOMPARE(ids(back), expected);
    for (const RunRecord &r : back)
        QCOMPARE(r.slotPhases.size(), 2);
}

void TstHistory::newerSchemaRefused_data()
{
    backends();
}

void TstHistory::newerSchemaRefused()
{
    const QString url = freshUrl();
    if (url.isEmpty())
        QSKIP(qPrintable(m_pgProblem));
    HistoryTarget target;
    QString error;
    QVERIFY(HistoryTarget::parse(url, &target, &error));
    {
        HistoryDb db(target);
        QVERIFY2(db.open(), qPrintable(db.error()));
    }
    {
        QSqlDatabase raw = QSqlDatabase::addDatabase(
            target.kind == HistoryTarget::SQLite ? "QSQLITE" : "QPSQL", "raw-newer");
        raw.setDatabaseName(target.kind == HistoryTarget::SQLite ? target.path : target.database);
        raw.setHostName(target.host);
        raw.setUserName(target.user);
        QVERIFY(raw.open());
        QSqlQuery q(raw);
        QVERIFY(q.exec("UPDATE schema_version SET version = 7"));
    }
    QSqlDatabase::removeDatabase("raw-newer");
    HistoryDb db(target);
    QVERIFY(!db.open());
    QVERIFY2(db.error().contains("newer version") && db.error().contains("schema 7"),
             qPrintable(db.error()));
    QVERIFY(!db.write(sampleRecord("Plover", "completed", "2026-12-01T10:00:00.000Z")));
}

void TstHistory::recorderSpoolsAndCatchesUp_data()
{
    backends();
}

void TstHistory::recorderSpoolsAndCatchesUp()
{
    const QString url = freshUrl();
    if (url.isEmpty())
        QSKIP(qPrintable(m_pgProblem));
    QFETCH(QString, backend);
    // A database that is away now and comes later: an SQLite file below a plain file that
    // becomes a folder; a PostgreSQL database not yet made.
    const QString blocker = m_dir.path() + QStringLiteral("/later-") + backend;
    const QString later = backend == QLatin1String("sqlite")
        ? blocker + QStringLiteral("/history.sqlite")
        : m_pg.url(QStringLiteral("later"));
    {
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QString spoolPath = m_dir.path() + QStringLiteral("/spool-") + backend + ".jsonl";
    const QList<RunRecord> runs { sampleRecord("Plover", "completed", "2026-12-01T10:00:00.000Z"),
                                  sampleRecord("Plover", "failed", "2026-12-01T11:00:00.000Z"),
                                  sampleRecord("Plover", "completed", "2026-12-01T12:00:00.000Z") };
    QStringList problems, notices;
    auto listen = [&](RunRecorder &r) {
        connect(
            &r, &RunRecorder::problem, this, [&problems](const QString &t) { problems << t; },
            Qt::DirectConnection);
        connect(
            &r, &RunRecorder::notice, this,
            [&notices](const QString &id, const QString &status, const QString &) {
                notices << status + QLatin1Char(' ') + id;
            },
            Qt::DirectConnection);
    };
    {
        RunRecorder away(later, nullptr, spoolPath);
        listen(away);
        away.record(runs.at(0));
        away.record(runs.at(1));
        QVERIFY(away.waitForIdle(30000));
    }
    QCOMPARE(problems.size(), 2);
    QVERIFY2(problems.first().startsWith("Run not recorded in the history database")
                 && problems.first().contains(spoolPath),
             qPrintable(problems.first()));
    QCOMPARE(
        notices,
        QStringList({ "not-recorded " + runs.at(0).runId, "not-recorded " + runs.at(1).runId }));
    HistorySpool spool(spoolPath);
    QCOMPARE(spool.records().size(), 2);
    QCOMPARE(spool.records().at(1).toJson(), runs.at(1).toJson());

    // Another database takes its own record only; the two wait for theirs and are counted.
    problems.clear();
    {
        RunRecorder other(url, nullptr, spoolPath);
        listen(other);
        other.record(runs.at(2));
        QVERIFY(other.waitForIdle(30000));
    }
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems.first().startsWith("2 run record(s) wait in " + spoolPath)
                 && problems.first().endsWith(HistoryTarget::masked(later) + "."),
             qPrintable(problems.first()));
    QCOMPARE(stored(url).size(), 1);
    QCOMPARE(spool.records().size(), 2);

    // The database they were meant for comes: they arrive there, each told as recorded late.
    QVERIFY(QFile::remove(blocker));
    if (backend == QLatin1String("sqlite"))
        QVERIFY(QDir().mkpath(blocker));
    else
        QVERIFY(m_pg.createDb(QStringLiteral("later")));
    problems.clear();
    notices.clear();
    {
        RunRecorder back(later, nullptr, spoolPath);
        listen(back);
        QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 2, 30000);
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    QCOMPARE(
        notices,
        QStringList({ "recorded-late " + runs.at(0).runId, "recorded-late " + runs.at(1).runId }));
    QVERIFY(spool.records().isEmpty());
    const QList<RunRecord> arrived = stored(later);
    QCOMPARE(arrived.size(), 2);
    QCOMPARE(arrived.at(0).toJson(), runs.at(1).toJson());
    QCOMPARE(arrived.at(1).toJson(), runs.at(0).toJson());
    QCOMPARE(stored(url).size(), 1);
}

void TstHistory::failedSpoolWriteKeepsTheSpool()
{
    const QString path = m_dir.path() + QStringLiteral("/limited.jsonl");
    HistorySpool spool(path);
    const RunRecord first = sampleRecord("Plover", "completed", "2026-12-01T10:00:00.000Z");
    QVERIFY(spool.append(first, QStringLiteral("/somewhere/h.sqlite")));
    const QByteArray before = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    rlimit old;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit tight = old;
    tight.rlim_cur = rlim_t(before.size() + 100); // room for a part of the next line only
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &tight), 0);
    const bool appended = spool.append(sampleRecord("Plover", "failed", "2026-12-01T11:00:00.000Z"),
                                       QStringLiteral("/somewhere/h.sqlite"));
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &old), 0);
    QVERIFY(!appended);
    QVERIFY2(spool.error().contains(path), qPrintable(spool.error()));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    QCOMPARE(spool.records().size(), 1);
    QCOMPARE(spool.records().first().toJson(), first.toJson());
}

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs SQL through a connection of its own (the owner's), for what a test sets up.
bool rawExec(const HistoryTarget &target, const QStringList &statements)
{
    bool ok = true;
    {
        QSqlDatabase raw = QSqlDatabase::addDatabase(
            target.kind == HistoryTarget::SQLite ? "QSQLITE" : "QPSQL", "raw-exec");
        raw.setDatabaseName(target.kind == HistoryTarget::SQLite ? target.path : target.database);
        raw.setHostName(target.host);
        raw.setUserName(target.user);
        ok = raw.open();
        for (const QString &sql : statements) {
            QSqlQuery q(raw);
            if (ok && !q.exec(sql)) {
                qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
                ok = false;
            }
        }
    }
    QSqlDatabase::removeDatabase("raw-exec");
    return ok;
}

} // namespace

void TstHistory::spoolSetsAsideWhatCannotGo_data()
{
    backends();
}

void TstHistory::spoolSetsAsideWhatCannotGo()
{
    const QString url = freshUrl();
    if (url.isEmpty())
        QSKIP(qPrintable(m_pgProblem));
    QFETCH(QString, backend);
    HistoryTarget target;
    QString error;
    QVERIFY(HistoryTarget::parse(url, &target, &error));
    {
        HistoryDb db(target);
        QVERIFY2(db.open(), qPrintable(db.error()));
    }
    // The site's own rule that turns some records down, as a constraint would.
    const bool pg = backend == QLatin1String("postgresql");
    QVERIFY(rawExec(
        target,
        pg ? QStringList { "CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN IF NEW.board = "
                           "'Refused' THEN RAISE EXCEPTION 'board not allowed' USING ERRCODE = "
                           "'check_violation'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql",
                           "CREATE TRIGGER refuse BEFORE INSERT ON runs FOR EACH ROW EXECUTE "
                           "FUNCTION refuse()" }
           : QStringList { "CREATE TRIGGER refuse BEFORE INSERT ON runs WHEN "
                           "NEW.board = 'Refused' BEGIN SELECT RAISE(ABORT, "
                           "'board not allowed'); END" }));

    const QString path = m_dir.path() + QStringLiteral("/aside-") + backend + ".jsonl";
    HistorySpool spool(path);
    const RunRecord refused = sampleRecord("Refused", "failed", "2026-12-01T09:00:00.000Z");
    const RunRecord first = sampleRecord("Plover", "completed", "2026-12-01T10:00:00.000Z");
    const RunRecord torn = sampleRecord("Plover", "failed", "2026-12-01T11:00:00.000Z");
    const RunRecord last = sampleRecord("Plover", "completed", "2026-12-01T12:00:00.000Z");
    QVERIFY(spool.append(refused, target.display()));
    QVERIFY(spool.append(first, target.display()));
    {
        // A crash in the middle of a line: the rest of it never reached the disk.
        QFile f(path);
        QVERIFY(f.open(QIODevice::Append));
        const QByteArray whole = HistorySpool::line(torn, target.display());
        f.write(whole.left(whole.size() / 2));
    }
    QVERIFY(spool.append(last, target.display()));
    // The next record started on a line of its own: only the torn one is unreadable.
    int unreadable = 0;
    QCOMPARE(spool.entries(nullptr, &unreadable).size(), 3);
    QCOMPARE(unreadable, 1);
    // A text PostgreSQL cannot store (a NUL character) is stored with U+FFFD in its place
    // rather than stop the drain.
    RunRecord nul = sampleRecord("Plover", "failed", "2026-12-01T13:00:00.000Z");
    nul.failureText = QStringLiteral("bad") + QChar(0) + QStringLiteral("byte");
    QVERIFY(spool.append(nul, target.display()));

    HistoryDb db(target);
    const HistorySpool::Drained d = spool.drain(&db);
    QVERIFY2(d.ok, qPrintable(spool.error()));
    // Neither the torn line nor the refused records held back those behind them.
    QCOMPARE(d.written, QStringList({ first.runId, last.runId, nul.runId }));
    QCOMPARE(d.rejected, 2);
    QVERIFY(spool.entries().isEmpty());
    const QByteArray aside = readFile(spool.rejectedPath());
    QVERIFY2(aside.contains("unreadable line") && aside.contains("board not allowed")
                 && aside.contains(refused.runId.toUtf8()),
             aside.constData());
    const QList<RunRecord> back = stored(url);
    QCOMPARE(back.size(), 3);
    QCOMPARE(back.first().failureText, QStringLiteral("bad\ufffdbyte"));
    // Said once: a second drain finds nothing more to set aside.
    const HistorySpool::Drained again = spool.drain(&db);
    QCOMPARE(again.rejected, 0);
    QCOMPARE(readFile(spool.rejectedPath()), aside);
}

void TstHistory::readingNeverWrites_data()
{
    backends();
}

void TstHistory::readingNeverWrites()
{
    QFETCH(QString, backend);
    HistoryTarget target;
    QString error;
    if (backend == QLatin1String("sqlite")) {
        // A mistyped path: an error, and neither a folder nor a file is made.
        const QString typo = m_dir.path() + QStringLiteral("/typo-dir/histroy.sqlite");
        QVERIFY(HistoryTarget::parse(typo, &target, &error));
        HistoryDb db(target, HistoryDb::Read);
        QVERIFY(!db.open());
        QVERIFY2(db.error().contains("no such file"), qPrintable(db.error()));
        QVERIFY(!QFileInfo::exists(m_dir.path() + QStringLiteral("/typo-dir")));
        QList<RunRecord> none;
        QVERIFY(!db.read(HistoryFilter(), &none));
        QVERIFY(!QFileInfo::exists(m_dir.path() + QStringLiteral("/typo-dir")));
    } else {
        if (!m_pgProblem.isEmpty())
            QSKIP(qPrintable(m_pgProblem));
        // An empty database is read, not given a schema.
        QVERIFY(m_pg.createDb(QStringLiteral("empty")));
        QVERIFY(HistoryTarget::parse(m_pg.url(QStringLiteral("empty")), &target, &error));
        {
            HistoryDb db(target, HistoryDb::Read);
            QVERIFY(!db.open());
            QVERIFY2(db.error().contains("holds no run history"), qPrintable(db.error()));
        }
        HistoryDb writer(target);
        QVERIFY2(writer.open(), qPrintable(writer.error()));
        QVERIFY(writer.write(sampleRecord("Plover", "completed", "2026-12-01T10:00:00.000Z")));
        writer.close();
        // The reading connection cannot write, whatever its role may.
        HistoryDb db(target, HistoryDb::Read);
        QVERIFY2(db.open(), qPrintable(db.error()));
        QCOMPARE(db.writeRecord(sampleRecord("Plover", "failed", "2026-12-02T10:00:00.000Z")),
                 HistoryDb::Failed);
        QList<RunRecord> back;
        QVERIFY2(db.read(HistoryFilter(), &back), qPrintable(db.error()));
        QCOMPARE(back.size(), 1);
    }
}

void TstHistory::stationRoleInsertsAndSelectsOnly()
{
    if (!m_pgProblem.isEmpty())
        QSKIP(qPrintable(m_pgProblem));
    QVERIFY(m_pg.createDb(QStringLiteral("line")));
    HistoryTarget owner;
    QString error;
    QVERIFY(HistoryTarget::parse(m_pg.url(QStringLiteral("line")), &owner, &error));
    {
        HistoryDb db(owner);
        QVERIFY2(db.open(), qPrintable(db.error())); // the owner makes the schema once
    }
    // The grants as the shipped SQL file gives them, to a station role and a reading role.
    const QByteArray sql
        = readFile(QStringLiteral(QUOR_SOURCE_DIR "/history/history-postgresql.sql"));
    QVERIFY(!sql.isEmpty());
    QStringList grants;
    for (const QByteArray &statement : sql.split(';')) {
        QString text;
        for (const QByteArray &line : statement.split('\n')) {
            if (!line.trimmed().startsWith("--"))
                text += QString::fromUtf8(line) + QLatin1Char(' ');
        }
        text = text.simplified();
        if (text.startsWith(QLatin1String("GRANT")))
            grants << text;
    }
    QVERIFY(!grants.isEmpty());
    const QString pw = m_pg.password();
    QStringList setup { QStringLiteral("CREATE ROLE station LOGIN PASSWORD '%1'").arg(pw),
                        QStringLiteral("CREATE ROLE office LOGIN PASSWORD '%1'").arg(pw),
                        QStringLiteral("CREATE ROLE quorflash_release"),
                        QStringLiteral("REVOKE CREATE ON SCHEMA public FROM PUBLIC") };
    for (const QString &g : grants) {
        setup << QString(g).replace(QLatin1String("quorflash_station"), QLatin1String("station"));
        if (!g.contains(QLatin1String("INSERT")))
            setup << QString(g).replace(QLatin1String("quorflash_station"),
                                        QLatin1String("office"));
    }
    setup << QStringLiteral("GRANT USAGE ON SCHEMA public TO office")
          << QStringLiteral("GRANT SELECT ON runs, slot_phases, schema_version TO office");
    QVERIFY(rawExec(owner, setup));

    const QString station
        = QStringLiteral("postgresql://station@/line?host=%1").arg(m_pg.socketDir());
    QStringList problems;
    const RunRecord run = sampleRecord("Plover", "completed", "2026-12-01T10:00:00.000Z");
    const QString spoolPath = m_dir.path() + QStringLiteral("/station.jsonl");
    {
        RunRecorder recorder(station, nullptr, spoolPath);
        connect(
            &recorder, &RunRecorder::problem, this,
            [&problems](const QString &t) { problems << t; }, Qt::DirectConnection);
        recorder.record(run);
        QVERIFY(recorder.waitForIdle(30000));
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    QVERIFY(HistorySpool(spoolPath).records().isEmpty());
    for (const QString &reader :
         { station, QStringLiteral("postgresql://office@/line?host=%1").arg(m_pg.socketDir()) }) {
        const QList<RunRecord> back = stored(reader);
        QCOMPARE(back.size(), 1);
        QCOMPARE(back.first().toJson(), run.toJson());
    }
}

void TstHistory::pagesNewestFirst_data()
{
    backends();
}

void TstHistory::pagesNewestFirst()
{
    const QString url = freshUrl();
    if (url.isEmpty())
        QSKIP(qPrintable(m_pgProblem));
    HistoryTarget target;
    QString error;
    QVERIFY(HistoryTarget::parse(url, &target, &error));
    HistoryDb db(target);
    // More than a page, with runs that share their start time: each comes once, in order.
    const int count = HistoryDb::PageSize + 7;
    const QDateTime base = QDateTime(QDate(2026, 12, 1), QTime(8, 0), Qt::UTC);
    QVERIFY(db.open());
    for (int i = 0; i < count; ++i) {
        RunRecord r = sampleRecord(i % 2 ? "Plover" : "Wren V4", "completed",
                                   base.addSecs(i / 3).toString(Qt::ISODateWithMs));
        r.runId = QStringLiteral("run-%1").arg(i, 4, 10, QLatin1Char('0'));
        QVERIFY2(db.write(r), qPrintable(db.error()));
    }
    QStringList ids;
    QVERIFY(db.read(HistoryFilter(), -1, [&ids](const RunRecord &r) {
        ids << r.runId;
        return true;
    }));
    QCOMPARE(ids.size(), count);
    QStringList expected;
    for (int i = 0; i < count; ++i)
        expected << QStringLiteral("run-%1").arg(i, 4, 10, QLatin1Char('0'));
    std::sort(expected.begin(), expected.end(), [](const QString &a, const QString &b) {
        const int ia = a.mid(4).toInt(), ib = b.mid(4).toInt();
        return ia / 3 != ib / 3 ? ia / 3 > ib / 3 : a > b;
    });
    QCOMPARE(ids, expected);
    // A limit stops early; the board filter pages by its own index.
    QStringList limited;
    QVERIFY(db.read(HistoryFilter(), 3, [&limited](const RunRecord &r) {
        limited << r.runId;
        return true;
    }));
    QCOMPARE(limited, expected.mid(0, 3));
    HistoryFilter plover;
    plover.board = QStringLiteral("Plover");
    int n = 0;
    QVERIFY(db.read(plover, -1, [&n](const RunRecord &r) {
        n += r.boardName == QLatin1String("Plover") && r.slotPhases.size() == 2;
        return true;
    }));
    QCOMPARE(n, count / 2);
    QMap<QDate, HistoryDayCount> days;
    QVERIFY(db.dayCounts(HistoryFilter(), &days));
    QCOMPARE(days.size(), 1);
    QCOMPARE(days.first().completed, count);
}

void TstHistory::scanCrossesFetches_data()
{
    backends();
}

void TstHistory::scanCrossesFetches()
{
    const QString url = freshUrl();
    if (url.isEmpty())
        QSKIP(qPrintable(m_pgProblem));
    HistoryTarget target;
    QString error;
    QVERIFY(HistoryTarget::parse(url, &target, &error));
    // Exactly two of PostgreSQL's blocks: the last full block is followed by an empty fetch.
    const int count = 2 * PgScan::FetchRows;
    {
        HistoryDb writer(target);
        QVERIFY2(writer.open(), qPrintable(writer.error()));
    }
    {
        const bool pg = target.kind == HistoryTarget::PostgreSQL;
        QSqlDatabase db = QSqlDatabase::addDatabase(pg ? "QPSQL" : "QSQLITE", "many-runs");
        db.setDatabaseName(pg ? target.database : target.path);
        db.setHostName(target.host);
        db.setUserName(target.user);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY2(
            q.exec(
                QStringLiteral(
                    "WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < %1) "
                    "INSERT INTO runs (run_id, started, board, board_id, result) "
                    "SELECT 'run-' || CAST(100000 + n AS TEXT), '2026-12-01T08:00:00.000Z', "
                    "CASE WHEN n % 2 = 0 THEN 'Wren' ELSE 'Plover' END, n, 'completed' FROM g")
                    .arg(count)),
            qPrintable(q.lastError().text()));
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase("many-runs");

    HistoryDb db(target, HistoryDb::Read);
    struct Case
    {
        const char *board;
        int limit, stopAt, expected;
    };
    // The whole table; a filter (a bound value) that ends on a block's edge; a stop inside
    // the second block, while the third is already asked for; a limit inside a block.
    const Case cases[] = { { "", -1, -1, count },
                           { "Wren", -1, -1, count / 2 },
                           { "", -1, PgScan::FetchRows + 5, PgScan::FetchRows + 5 },
                           { "Plover", 7, -1, 7 } };
    for (const Case &c : cases) {
        HistoryFilter f;
        f.board = QString::fromLatin1(c.board);
        int rows = 0;
        int lastId = count + 1;
        bool inOrder = true;
        QVERIFY2(db.scan(f, c.limit,
                         [&](const HistoryRow &r) {
                             // Newest first: same start, so the run ids fall; board_id is n.
                             const int id = int(r.integer(11));
                             inOrder = inOrder && id < lastId
                                 && r.value(0).toString()
                                     == QStringLiteral("run-%1").arg(100000 + id)
                                 && (f.board.isEmpty() || r.value(10).toString() == f.board)
                                 && r.isNull(2) && !r.isNull(21);
                             lastId = id;
                             return ++rows != c.stopAt;
                         }),
                 qPrintable(db.error()));
        QCOMPARE(rows, c.expected);
        QVERIFY(inOrder);
    }
}

void TstHistory::scanReportsALostConnection()
{
    if (!m_pgProblem.isEmpty())
        QSKIP(qPrintable(m_pgProblem));
    const QString name = QStringLiteral("db%1").arg(++m_dbCount);
    QVERIFY(m_pg.createDb(name));
    HistoryTarget target;
    QString error;
    QVERIFY(HistoryTarget::parse(m_pg.url(name), &target, &error));
    const int count = 3 * PgScan::FetchRows;
    {
        HistoryDb writer(target);
        QVERIFY2(writer.open(), qPrintable(writer.error()));
    }
    QSqlDatabase other = QSqlDatabase::addDatabase("QPSQL", "killer");
    other.setDatabaseName(target.database);
    other.setHostName(target.host);
    other.setUserName(target.user);
    QVERIFY(other.open());
    {
        QSqlQuery q(other);
        QVERIFY(q.exec(QStringLiteral("INSERT INTO runs (run_id, started, result) SELECT "
                                      "'run-' || n, '2026-12-01T08:00:00.000Z', 'completed' "
                                      "FROM generate_series(1, %1) n")
                           .arg(count)));
    }
    // The server ends the listing's session in its first block: the rows read so far came,
    // and the listing fails with the server's words instead of ending as if complete.
    HistoryDb db(target, HistoryDb::Read);
    int rows = 0;
    const bool ok = db.scan(HistoryFilter(), -1, [&](const HistoryRow &) {
        if (++rows == 5) {
            QSqlQuery q(other);
            q.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                   "WHERE datname = current_database() AND pid <> pg_backend_pid()");
        }
        return true;
    });
    other.close();
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase("killer");
    QVERIFY(!ok);
    QVERIFY2(rows >= 5 && rows < count, qPrintable(QString::number(rows)));
    QVERIFY2(db.error().startsWith(
                 QStringLiteral("Cannot read the history database %1: ").arg(target.display())),
             qPrintable(db.error()));
    QVERIFY2(db.error().contains(QLatin1String("terminat")), qPrintable(db.error()));
}

void TstHistory::csvGuardsFormulas()
{
    RunRecord r = sampleRecord("=HYPERLINK(\"http://x\")", "failed", "2026-12-01T10:00:00.000Z");
    r.station = QStringLiteral("+1");
    r.user = QStringLiteral("-2");
    r.port = QStringLiteral("@SUM(A1)");
    r.firmwareCode = QStringLiteral("\tcode");
    r.failureText = QStringLiteral("\rtext");
    r.containerFile = QStringLiteral("plain=name.qfw");
    r.runId = QStringLiteral("id");
    const QList<QByteArray> cells = HistoryCsv::row(r).split(',');
    auto cell = [&](int i) { return cells.value(i); };
    QCOMPARE(cell(3), QByteArray("'+1"));
    QCOMPARE(cell(4), QByteArray("'-2"));
    QCOMPARE(cell(6), QByteArray("'@SUM(A1)"));
    QCOMPARE(cell(10), QByteArray("\"'=HYPERLINK(\"\"http://x\"\")\""));
    QCOMPARE(cell(12), QByteArray("plain=name.qfw"));
    QCOMPARE(cell(13), QByteArray("117179"));
    QCOMPARE(cell(16), QByteArray("'\tcode"));
    QVERIFY(HistoryCsv::row(r).contains(",\"'\rtext\","));
}

void TstHistory::tableTextEscaped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "Plover v2.51"
                           << "Plover v2.51";
    QTest::newRow("newline") << "a\nb\r\tc"
                             << "a\\nb\\r\\tc";
    QTest::newRow("escape") << "\x1b[2J"
                            << "\\x1b[2J";
    QTest::newRow("right-to-left override") << QString::fromUtf8("ab\u202Ecd") << "ab\\u202ecd";
    QTest::newRow("isolate") << QString::fromUtf8("\u2066x\u2069") << "\\u2066x\\u2069";
    QTest::newRow("letters stay") << QString::fromUtf8("d\u00e9mo \u05d0")
                                  << QString::fromUtf8("d\u00e9mo \u05d0");
}

void TstHistory::tableTextEscaped()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(HistoryText::shown(text), shown);
}

namespace {

int modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

} // namespace

void TstHistory::privateFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("existingMode"); // 0: no file before
    QTest::addColumn<int>("fileMode");

    QTest::newRow("new database") << "sqlite" << 0 << 0600;
    // A file the user chose with --db is theirs: its mode stays.
    QTest::newRow("chosen database kept") << "sqlite" << 0644 << 0644;
    QTest::newRow("new spool") << "spool" << 0 << 0600;
}

// User names, stations and ports are for the user alone: files 0600 in folders 0700, made so
// whatever the umask, the database's WAL files too; folders and files that were there keep
// their modes.
void TstHistory::privateFiles()
{
    QFETCH(QString, kind);
    QFETCH(int, existingMode);
    QFETCH(int, fileMode);

    struct Umask
    {
        mode_t old = ::umask(022);
        ~Umask() { ::umask(old); }
    } mask;
    const QString top = m_dir.filePath(QStringLiteral("private-%1").arg(QTest::currentDataTag()))
                            .replace(' ', '-');
    const QString path = top + (kind == "sqlite" ? "/inner/h.sqlite" : "/inner/spool.jsonl");
    if (existingMode) {
        QVERIFY(QDir().mkpath(top + "/inner"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(existingMode)) == 0);
    }
    bool ok = false;
    QStringList files { path };
    if (kind == "sqlite") {
        HistoryTarget target;
        target.path = path;
        HistoryDb db(target);
        ok = db.open() && db.write(sampleRecord("Plover", "completed", "2026-12-01T10:00:00.000Z"));
        // Looked at while open, when SQLite's own files are there.
        for (const char *suffix : { "-wal", "-shm" })
            if (QFile::exists(path + suffix))
                files << path + suffix;
        for (const QString &f : files)
            QCOMPARE(modeOf(f), fileMode);
    } else {
        HistorySpool spool(path);
        ok = spool.append(sampleRecord("Plover", "failed", "2026-12-01T10:00:00.000Z"), "x.sqlite");
        QCOMPARE(modeOf(path), fileMode);
    }
    QVERIFY(ok);
    QVERIFY2(kind != "sqlite" || files.size() == 3, qPrintable(files.join(' ')));
    const int folderMode = existingMode ? 0755 : 0700;
    QCOMPARE(modeOf(top), folderMode);
    QCOMPARE(modeOf(top + "/inner"), folderMode);
}

// The tool's own history, left readable to all by an older version, is closed at the next
// write; a file chosen elsewhere is not (privateFiles).
void TstHistory::olderHistoryMadePrivate()
{
    const QByteArray oldHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath("older-data")));
    const QString path = HistoryDb::defaultPath();
    const QString folder = HistoryDb::dataFolder();
    QVERIFY(path.startsWith(m_dir.filePath("older-data")));
    QVERIFY(QDir().mkpath(folder));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
    bool ok;
    {
        HistoryTarget target;
        target.path = path;
        HistoryDb db(target);
        ok = db.open();
    }
    if (oldHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldHome);
    QVERIFY(ok);
    QCOMPARE(modeOf(folder), 0700);
    QCOMPARE(modeOf(path), 0600);
}

void TstHistory::sinceParsed_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("utc"); // empty: refused

    QTest::newRow("date") << "2026-12-17"
                          << "2026-12-17T00:00:00.000Z";
    QTest::newRow("time and zone") << "2026-12-17T07:25:01+01:00"
                                   << "2026-12-17T06:25:01.000Z";
    QTest::newRow("zone without colon") << "2026-12-17T07:25:01-0530"
                                        << "2026-12-17T12:55:01.000Z";
    QTest::newRow("zone in hours") << "2026-12-17T07:25:01+02"
                                   << "2026-12-17T05:25:01.000Z";
    QTest::newRow("Z") << "2026-12-17T07:25:01Z"
                       << "2026-12-17T07:25:01.000Z";
    QTest::newRow("no zone is UTC") << "2026-12-17T07:25:01"
                                    << "2026-12-17T07:25:01.000Z";
    QTest::newRow("minutes only") << "2026-12-17T07:25"
                                  << "2026-12-17T07:25:00.000Z";
    QTest::newRow("fraction") << "2026-12-17T07:25:01.5Z"
                              << "2026-12-17T07:25:01.500Z";
    QTest::newRow("space for T") << "2026-12-17 07:25:01Z"
                                 << "2026-12-17T07:25:01.000Z";

    QTest::newRow("junk after the zone") << "2026-12-17T07:25:01+01:00xyz"
                                         << "";
    QTest::newRow("junk after Z") << "2026-12-17T07:25:01Zjunk"
                                  << "";
    QTest::newRow("junk after the time") << "2026-12-17T07:25:01xyz"
                                         << "";
    QTest::newRow("junk after the date") << "2026-12-17xyz"
                                         << "";
    QTest::newRow("seconds in the zone") << "2026-12-17T07:25:01+01:00:00"
                                         << "";
    QTest::newRow("one-digit zone") << "2026-12-17T07:25:01+1"
                                    << "";
    QTest::newRow("trailing space") << "2026-12-17T07:25:01Z "
                                    << "";
    QTest::newRow("leading space") << " 2026-12-17"
                                   << "";
    QTest::newRow("T alone") << "2026-12-17T"
                             << "";
    QTest::newRow("month 13") << "2026-13-01"
                              << "";
    QTest::newRow("hour 25") << "2026-12-17T25:00:00Z"
                             << "";
    QTest::newRow("zone hour 25") << "2026-12-17T07:25:01+25:00"
                                  << "";
    QTest::newRow("other digits") << QString::fromUtf8("\u0662\u0660\u0662\u0666-12-17") << "";
    QTest::newRow("word") << "yesterday"
                          << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TstHistory::sinceParsed()
{
    QFETCH(QString, text);
    QFETCH(QString, utc);
    const QDateTime before = QDateTime::fromSecsSinceEpoch(1, Qt::UTC);
    QDateTime since = before;
    QCOMPARE(HistoryFilter::parseSince(text, &since), !utc.isEmpty());
    if (utc.isEmpty())
        QCOMPARE(since, before);
    else
        QCOMPARE(since.toUTC().toString(Qt::ISODateWithMs), utc);
}

namespace {

// Runs openssl in dir; the reason it failed, or empty.
QString openssl(const QString &dir, const QStringList &args)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        return QStringLiteral("openssl did not end: ") + args.join(' ');
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("openssl %1: %2")
            .arg(args.join(' '), QString::fromLocal8Bit(p.readAll()));
    return QString();
}

// A CA (name.pem, name.key) in dir.
QString makeCa(const QString &dir, const QString &name)
{
    return openssl(dir,
                   { "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                     "-nodes", "-days", "2", "-subj", "/CN=" + name, "-keyout", name + ".key",
                     "-out", name + ".pem" });
}

} // namespace

void TstHistory::tlsFromTheUrl()
{
    if (!m_pgProblem.isEmpty())
        QSKIP(qPrintable(m_pgProblem));
    QVERIFY2(!QStandardPaths::findExecutable("openssl").isEmpty(),
             "openssl is missing (scripts/deps installs it)");
    // A CA, a server certificate for localhost and 127.0.0.1 signed by it, and a CA that
    // signed nothing here.
    const QString dir = m_dir.path() + QStringLiteral("/tls");
    QVERIFY(QDir().mkpath(dir));
    QString problem = makeCa(dir, "ca");
    if (problem.isEmpty())
        problem = makeCa(dir, "other-ca");
    if (problem.isEmpty())
        problem = openssl(dir,
                          { "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                            "-nodes", "-subj", "/CN=localhost", "-keyout", "server.key", "-out",
                            "server.csr" });
    QFile ext(dir + "/san.ext");
    QVERIFY(ext.open(QIODevice::WriteOnly));
    QVERIFY(ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n") > 0 && ext.flush());
    ext.close();
    if (problem.isEmpty())
        problem = openssl(dir,
                          { "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey",
                            "ca.key", "-CAcreateserial", "-days", "2", "-extfile", "san.ext",
                            "-out", "server.pem" });
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    PgCluster pg;
    QVERIFY(pg.useTls(dir + "/server.pem", dir + "/server.key"));
    problem = pg.start();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(pg.createDb("tls"));
    const QByteArray ownPassword = qgetenv("PGPASSWORD");
    qputenv("PGPASSWORD", pg.password().toUtf8());
    auto reach = [&](const QString &query, QString *error) {
        const QString url = QStringLiteral("postgresql://%1@localhost:%2/tls?%3")
                                .arg(pg.user())
                                .arg(pg.tcpPort())
                                .arg(query);
        HistoryTarget target;
        if (!HistoryTarget::parse(url, &target, error))
            return false;
        HistoryDb db(target);
        if (!db.open() || !db.write(sampleRecord("Plover", "completed", "2026-12-01T08:00:00Z"))) {
            *error = db.error();
            return false;
        }
        return true;
    };
    QString error;
    const bool verified = reach("sslmode=verify-full&sslrootcert=" + dir + "/ca.pem", &error);
    QVERIFY2(verified, qPrintable(error));
    // The server takes TCP only over TLS: a connection without it is turned away.
    QVERIFY(!reach("sslmode=disable", &error));
    QVERIFY2(error.contains("no encryption"), qPrintable(error));
    // A server whose certificate the CA given did not sign is not trusted, and says why.
    QVERIFY(!reach("sslmode=verify-full&sslrootcert=" + dir + "/other-ca.pem", &error));
    QVERIFY2(error.contains("certificate verify failed"), qPrintable(error));
    QVERIFY2(error.startsWith("Cannot reach the history database postgresql://"),
             qPrintable(error));
    QVERIFY2(!error.contains(pg.password()), qPrintable(error));
    qputenv("PGPASSWORD", ownPassword);
    pg.stop();
}

QTEST_GUILESS_MAIN(TstHistory)
#include "tst_history.moc"
