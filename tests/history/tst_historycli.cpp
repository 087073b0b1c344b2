// SPDX-License-Identifier: Apache-2.0
// quorflash-cli against the virtual board, recording its runs: each outcome on record with
// its fields in SQLite and in a private PostgreSQL cluster, three writers at once, a database
// that goes away in a series, the history listing, and a password that stays out of sight.

#include "historydb.h"
#include "historyspool.h"
#include "pgcluster.h"
#include "simrig.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSysInfo>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

class TstHistoryCli : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void recordsEachOutcome_data();
    void recordsEachOutcome();
    void threeWritersAtOnce_data();
    void threeWritersAtOnce();
    void databaseGoneMidSeries();
    void listing_data();
    void listing();
    void passwordStaysHidden();
    void badUrlsRefused_data();
    void badUrlsRefused();
    void runsThatCannotBeginOnRecord_data();
    void runsThatCannotBeginOnRecord();
    void acknowledgedPagesRecorded();
    void recordEvents();
    void readOnlyDataFolder();
    void portWithComma();
    void recordTextEscaped_data();
    void recordTextEscaped();
    void exportKeepsItsBytes_data();
    void exportKeepsItsBytes();
    void exportStopsWhenOutputFails_data();
    void exportStopsWhenOutputFails();

private:
    struct Result
    {
        int exitCode = -1;
        QByteArray out, err;
    };
    QProcess *startCli(const QStringList &args, const QByteArray &password = QByteArray(),
                       const QString &cwd = QString(), const QString &outFile = QString());
    Result finish(QProcess *p, int timeoutMs = 90000);
    Result runCli(const QStringList &args) { return finish(startCli(args)); }
    QString freshUrl(const QString &backend);
    // What the history schema the package ships finds wrong in a history --json document:
    // empty when nothing.
    QString schemaProblems(const QByteArray &json);
    QList<RunRecord> stored(const QString &url);
    QString spoolPath() const
    {
        return m_data + QStringLiteral("/quorvane/quorflash/history-spool.jsonl");
    }

    SimRig m_rig;
    PgCluster m_pg;
    QString m_pgProblem;
    QTemporaryDir m_home;
    QString m_data; // the data folder of this test function's runs
    QString m_demo, m_slotsOnly;
    int m_count = 0;
};

void TstHistoryCli::initTestCase()
{
    QVERIFY(m_home.isValid());
    m_demo = m_rig.makeDemo("demo", { "--mcu-size", "4096", "--image-size", "20000,9000" });
    m_slotsOnly = m_rig.makeDemo("slots-only", { "--mcu-size", "0" });
    QVERIFY(!m_demo.isEmpty() && !m_slotsOnly.isEmpty());
    m_pgProblem = m_pg.start();
    if (m_pgProblem.isEmpty())
        qputenv("PGPASSWORD", m_pg.password().toUtf8());
    else
        qWarning("PostgreSQL cases skipped: %s", qPrintable(m_pgProblem));
}

void TstHistoryCli::init()
{
    m_data = m_home.path() + QStringLiteral("/data%1").arg(++m_count);
}

void TstHistoryCli::cleanup()
{
    m_rig.stop();
}

void TstHistoryCli::cleanupTestCase()
{
    m_pg.stop();
}

QProcess *TstHistoryCli::startCli(const QStringList &args, const QByteArray &password,
                                  const QString &cwd, const QString &outFile)
{
    auto *p = new QProcess(this);
    if (!cwd.isEmpty())
        p->setWorkingDirectory(cwd);
    if (!outFile.isEmpty())
        p->setStandardOutputFile(outFile);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", m_home.path() + "/config");
    env.insert("XDG_DATA_HOME", m_data);
    env.insert("HOME", m_home.path());
    env.insert("QUORFLASH_TICK_MS", "100");
    env.insert("QUORFLASH_RTS_MS", "50");
    if (!password.isNull())
        env.insert("PGPASSWORD", QString::fromUtf8(password));
    p->setProcessEnvironment(env);
    p->start(m_rig.tool("tools/quorflash-cli/quorflash-cli"), args);
    return p;
}

TstHistoryCli::Result TstHistoryCli::finish(QProcess *p, int timeoutMs)
{
    Result r;
    if (p->state() != QProcess::NotRunning && !p->waitForFinished(timeoutMs)) {
        p->kill();
        p->waitForFinished(2000);
        qWarning("quorflash-cli did not end; stderr: %s", p->readAllStandardError().constData());
    }
    r.exitCode = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    r.out = p->readAllStandardOutput();
    r.err = p->readAllStandardError();
    delete p;
    return r;
}

QString TstHistoryCli::freshUrl(const QString &backend)
{
    const QString name = QStringLiteral("cli%1").arg(++m_count);
    if (backend == QLatin1String("sqlite"))
        return m_home.path() + QLatin1Char('/') + name + QStringLiteral(".sqlite");
    if (!m_pgProblem.isEmpty())
        return QString();
    return m_pg.createDb(name) ? m_pg.url(name) : QString();
}

QString TstHistoryCli::schemaProblems(const QByteArray &json)
{
    QTemporaryFile file;
    if (!file.open() || file.write(json) != json.size() || !file.flush())
        return QStringLiteral("cannot write %1").arg(file.fileName());
    const QString source = qEnvironmentVariable("QUOR_SOURCE_DIR");
    QProcess py;
    py.start("python3",
             { source + "/tests/history/validate_history.py",
               source + "/tools/quorflash-cli/history.schema.json", file.fileName() });
    if (!py.waitForFinished(60000))
        return QStringLiteral("the validator did not end");
    const QString said = QString::fromUtf8(py.readAllStandardError());
    if (py.exitStatus() != QProcess::NormalExit || py.exitCode() != 0)
        return said.isEmpty() ? QStringLiteral("the validator failed") : said.left(3000);
    return QString();
}

QList<RunRecord> TstHistoryCli::stored(const QString &url)
{
    HistoryTarget target;
    QString error;
    if (!HistoryTarget::parse(url, &target, &error))
        return {};
    HistoryDb db(target);
    QList<RunRecord> records;
    if (!db.read(HistoryFilter(), &records))
        qWarning("%s", qPrintable(db.error()));
    return records;
}

void TstHistoryCli::recordsEachOutcome_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("resets"); // --retries for a failed run
    for (const char *backend : { "sqlite", "postgresql" }) {
        for (const char *outcome : { "completed", "failed", "aborted" })
            QTest::addRow("%s %s", backend, outcome) << backend << outcome << 0;
        QTest::addRow("%s failed after resets", backend) << backend << "failed" << 2;
    }
}

void TstHistoryCli::recordsEachOutcome()
{
    QFETCH(QString, backend);
    QFETCH(QString, outcome);
    QFETCH(int, resets);
    const QString url = freshUrl(backend);
    if (url.isEmpty())
        QSKIP(qPrintable(m_pgProblem));

    const bool completed = outcome == QLatin1String("completed");
    // A bootloader that falls silent after three requests: a failure once the one reset
    // allowed is used up, or an abort while the upload waits.
    const QString dev = completed ? m_rig.start() : m_rig.start({ "--silent-after", "3" });
    QVERIFY(!dev.isEmpty());
    const QString demo = completed ? m_demo : m_slotsOnly;
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    Result r;
    if (outcome == QLatin1String("aborted")) {
        QProcess *p = startCli({ "--port", dev, "--yes", "--db", url, demo });
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT(
            (out += p->readAllStandardOutput()).contains("Reading flash slot information"), 30000);
        ::kill(pid_t(p->processId()), SIGINT);
        r = finish(p);
    } else {
        QStringList args { "--port", dev, "--yes", "--db", url, demo };
        if (!completed)
            args << "--retries" << QString::number(resets);
        r = runCli(args);
    }
    // Completed, board silent, interrupted.
    QCOMPARE(r.exitCode, completed ? 0 : outcome == QLatin1String("failed") ? 6 : 130);
    QVERIFY2(!r.err.contains("Run not recorded") && !r.err.contains("lost"), r.err.constData());
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);

    const QList<RunRecord> records = stored(url);
    QCOMPARE(records.size(), 1);
    const RunRecord &rec = records.first();
    QCOMPARE(rec.result, outcome);
    QVERIFY(rec.started >= before && rec.started <= rec.ended && rec.ended <= after);
    QCOMPARE(rec.station, QSysInfo::machineHostName());
    QVERIFY(!rec.user.isEmpty());
    // The build that flashed, exactly as its --version names it.
    const Result version = runCli({ "--version" });
    QCOMPARE(version.exitCode, 0);
    QCOMPARE(rec.toolVersion, QString::fromUtf8(version.out).trimmed().section(' ', 1));
    QVERIFY2(rec.toolVersion.contains('+'), qPrintable(rec.toolVersion));
    QCOMPARE(rec.port, dev);
    QCOMPARE(rec.boardName, QStringLiteral("Plover"));
    QCOMPARE(rec.boardId, getBoardIdFromName("Plover"));

    // The container as it is on disk, hashed here and by sha256sum.
    const QByteArray bytes = SimRig::readAll(demo);
    QCOMPARE(rec.containerFile, QStringLiteral("demo.qfw"));
    QCOMPARE(rec.containerSize, qint64(bytes.size()));
    QCOMPARE(
        rec.containerSha256,
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    QProcess sum;
    sum.start("sha256sum", { demo });
    if (sum.waitForFinished(10000) && sum.exitCode() == 0)
        QCOMPARE(rec.containerSha256, QString::fromLatin1(sum.readAllStandardOutput().left(64)));
    QVERIFY(rec.firmwareVersion.startsWith('v'));
    QVERIFY(!rec.firmwareCode.isEmpty());

    if (completed) {
        QVERIFY(rec.failureCode.isEmpty() && rec.failureText.isEmpty());
        QVERIFY(rec.mcuRan);
        QVERIFY(rec.mcuPagesWritten > 0 && rec.mcuPagesSkipped > 0);
        const BoardInfo board = getBoard(getBoardIdFromName("Plover"));
        QCOMPARE(qint64(rec.mcuPagesWritten) + rec.mcuPagesSkipped,
                 (qint64(board.flashEnd) - board.flashStart + 1 + 511) / 512);
        QCOMPARE(rec.slotPhases.size(), 2);
        for (int i = 0; i < 2; ++i) {
            const RunRecord::SlotPhase &p = rec.slotPhases.at(i);
            QCOMPARE(p.image, i + 1);
            QVERIFY(p.done);
            // The demo board: slot n holds image type n.
            QCOMPARE(p.slot, qint64(i + 1));
            QCOMPARE(p.type, qint64(i + 1));
            QVERIFY(p.bytes > 0);
            QVERIFY(p.rate >= 115200);
            QCOMPARE(p.retries, 0);
        }
    } else {
        QVERIFY(!rec.mcuRan);
        QVERIFY(!rec.slotPhases.isEmpty());
        QVERIFY(!rec.slotPhases.first().done);
        if (outcome == QLatin1String("failed")) {
            // The name the CLI reported, the engine's beside it, and the resets asked.
            QCOMPARE(rec.failureCode, QStringLiteral("board-silent"));
            QVERIFY2(r.out.contains("board-silent") || r.err.contains("Retry limit"),
                     r.out.constData());
            QCOMPARE(rec.failureDetail, QStringLiteral("RetryLimit"));
            QVERIFY2(rec.failureText.startsWith("Retry limit reached"),
                     qPrintable(rec.failureText));
            if (resets > 1)
                QVERIFY2(rec.failureText.contains(QStringLiteral("after %1 resets").arg(resets)),
                         qPrintable(rec.failureText));
            QCOMPARE(rec.slotPhases.first().retries, resets);
        } else {
            QCOMPARE(rec.failureCode, QStringLiteral("interrupted"));
            QCOMPARE(rec.failureDetail, QStringLiteral("Aborted"));
            QVERIFY2(rec.failureText.startsWith(
                         "Aborted: The flash process was cancelled by the user while "),
                     qPrintable(rec.failureText));
        }
    }
    QVERIFY(HistorySpool(spoolPath()).records().isEmpty());

    // The listing names the fields as the CSV does, and the schema takes it.
    const Result listing = runCli({ "history", "--json", "--db", url });
    QCOMPARE(listing.exitCode, 0);
    const QString problems = schemaProblems(listing.out);
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
    const QJsonObject o = QJsonDocument::fromJson(listing.out).array().first().toObject();
    QCOMPARE(o.value("run_id").toString(), rec.runId);
    QCOMPARE(o.value("tool_version").toString(), rec.toolVersion);
    QCOMPARE(o.value("container_sha256").toString(), rec.containerSha256);
    QCOMPARE(o.value("failure_code").toString(), rec.failureCode);
    QCOMPARE(o.value("failure_detail").toString(), rec.failureDetail);
    QCOMPARE(o.value("images").toArray().size(), rec.slotPhases.size());
    QCOMPARE(o.value("images").toArray().first().toObject().value("done").toBool(),
             rec.slotPhases.first().done);
}

void TstHistoryCli::threeWritersAtOnce_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << "sqlite";
    QTest::newRow("postgresql") << "postgresql";
}

void TstHistoryCli::threeWritersAtOnce()
{
    QFETCH(QString, backend);
    const QString url = freshUrl(backend);
    if (url.isEmpty())
        QSKIP(qPrintable(m_pgProblem));
    // Three boards, three processes, one database nobody has made yet.
    SimRig more[2];
    QStringList devs { m_rig.start(), more[0].start(), more[1].start() };
    for (const QString &dev : devs)
        QVERIFY(!dev.isEmpty());
    QList<QProcess *> procs;
    for (const QString &dev : devs)
        procs << startCli({ "--port", dev, "--yes", "--db", url, m_demo });
    for (QProcess *p : procs) {
        const Result r = finish(p, 180000);
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(!r.err.contains("Run not recorded"), r.err.constData());
    }
    const QList<RunRecord> records = stored(url);
    QCOMPARE(records.size(), 3);
    QStringList ports;
    for (const RunRecord &r : records) {
        QCOMPARE(r.result, QStringLiteral("completed"));
        QCOMPARE(r.slotPhases.size(), 2);
        ports << r.port;
    }
    ports.sort();
    devs.sort();
    QCOMPARE(ports, devs);
    QVERIFY(HistorySpool(spoolPath()).records().isEmpty());
}

void TstHistoryCli::databaseGoneMidSeries()
{
    const QString url = freshUrl(QStringLiteral("postgresql"));
    if (url.isEmpty())
        QSKIP(qPrintable(m_pgProblem));
    auto flash = [this, &url] {
        const QString dev = m_rig.start();
        return dev.isEmpty() ? Result() : runCli({ "--port", dev, "--yes", "--db", url, m_demo });
    };
    Result r = flash();
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(stored(url).size(), 1);

    m_pg.stop();
    for (int i = 0; i < 2; ++i) {
        r = flash();
        QCOMPARE(r.exitCode, 0); // the flash itself does not care
        const QList<QByteArray> lines = r.err.trimmed().split('\n');
        QByteArrayList told;
        for (const QByteArray &line : lines) {
            if (line.startsWith("Run not recorded in the history database"))
                told << line;
        }
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(spoolPath().toLocal8Bit()), told.first().constData());
    }
    const QList<RunRecord> waiting = HistorySpool(spoolPath()).records();
    QCOMPARE(waiting.size(), 2);

    // The listing says what it cannot show while the database is away.
    Result listing = runCli({ "history", "--db", url });
    QCOMPARE(listing.exitCode, 9);
    QVERIFY2(listing.err.contains("Cannot reach the history database"), listing.err.constData());

    QCOMPARE(m_pg.start(), QString());
    r = flash();
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(!r.err.contains("Run not recorded"), r.err.constData());
    const QList<RunRecord> records = stored(url);
    QCOMPARE(records.size(), 4);
    // Newest first.
    QCOMPARE(records.at(2).runId, waiting.at(0).runId);
    QCOMPARE(records.at(1).runId, waiting.at(1).runId);
    QVERIFY(HistorySpool(spoolPath()).records().isEmpty());
}

namespace {

RunRecord fixtureRun(const QString &id, const QString &board, const QString &result,
                     const QString &started)
{
    RunRecord r;
    r.runId = id;
    r.started = QDateTime::fromString(started, Qt::ISODateWithMs).toUTC();
    r.ended = r.started.addMSecs(61500);
    r.station = QStringLiteral("bench-2");
    r.user = QStringLiteral("tech");
    r.toolVersion = QStringLiteral("V2.33");
    r.port = QStringLiteral("ttyUSB0");
    r.usbVendor = QStringLiteral("0403");
    r.usbProduct = QStringLiteral("6001");
    r.usbSerial = QStringLiteral("FT1");
    r.boardName = board;
    r.boardId = 3;
    r.containerFile = QStringLiteral("fw.qfw");
    r.containerSize = 1000;
    r.containerSha256 = QStringLiteral("ab");
    r.firmwareVersion = QStringLiteral("v1.02");
    r.firmwareCode = QStringLiteral("PROD");
    RunRecord::SlotPhase p;
    p.image = 1;
    p.slot = 1;
    p.type = 2;
    p.version = 3;
    p.bytes = 4096;
    p.rate = 921600;
    p.ms = 1500;
    p.retries = 1;
    p.done = result == QLatin1String("completed");
    r.slotPhases << p;
    r.result = result;
    if (result == QLatin1String("failed")) {
        r.failureCode = QStringLiteral("not-for-board");
        r.failureDetail = QStringLiteral("UploadFailed/SlotTooSmall");
        r.failureText = QStringLiteral("Update failed (Error: -9): slot \"A\", too small");
    }
    return r;
}

} // namespace

void TstHistoryCli::listing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected"); // the run ids listed, or a part of the error

    // Newest first.
    QTest::newRow("all") << QStringList() << 0 << "r4 r3 r2 r1";
    QTest::newRow("board") << QStringList { "--board", "Wren V4" } << 0 << "r4 r2";
    QTest::newRow("failed") << QStringList { "--result", "failed" } << 0 << "r3 r2";
    QTest::newRow("since a date") << QStringList { "--since", "2026-12-02" } << 0 << "r4 r3";
    QTest::newRow("since a time") << QStringList { "--since", "2026-12-02T10:00:00Z" } << 0 << "r4";
    // No zone: UTC, even where the local zone skips that hour.
    QTest::newRow("since a time without zone")
        << QStringList { "--since", "2026-12-02T00:00:00" } << 0 << "r4 r3";
    // In Santiago's zone (set below) this hour is skipped; as UTC it is a time like any other.
    QTest::newRow("since a time the local zone skips")
        << QStringList { "--since", "2026-09-06T00:30:00" } << 0 << "r4 r3 r2 r1";
    QTest::newRow("limit") << QStringList { "--limit", "2" } << 0 << "r4 r3";
    QTest::newRow("limit one") << QStringList { "--limit", "1" } << 0 << "r4";
    QTest::newRow("all runs") << QStringList { "--all" } << 0 << "r4 r3 r2 r1";
    QTest::newRow("bad limit") << QStringList { "--limit", "0" } << 2 << "--limit needs a count";
    QTest::newRow("limit and all") << QStringList { "--limit", "2", "--all" } << 2 << "exclude";
    QTest::newRow("all filters") << QStringList { "--board", "Wren V4", "--result",
                                                  "failed",  "--since", "2026-11-30" }
                                 << 0 << "r2";
    QTest::newRow("no match") << QStringList { "--board", "Kestrel" } << 0 << "";
    QTest::newRow("bad result") << QStringList { "--result", "ok" } << 2
                                << "--result needs completed, failed, aborted or lost";
    QTest::newRow("bad date") << QStringList { "--since", "yesterday" } << 2
                              << "--since needs a date";
    QTest::newRow("since a time with a zone")
        << QStringList { "--since", "2026-12-02T11:00:00+01:00" } << 0 << "r4";
    // Qt's parser stops at the zone and would take the rest for nothing.
    QTest::newRow("junk after the zone")
        << QStringList { "--since", "2026-12-02T11:00:00+01:00xyz" } << 2 << "--since needs a date";
    QTest::newRow("csv and json") << QStringList { "--csv", "--json" } << 2 << "exclude";
}

void TstHistoryCli::listing()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);
    const QString url = m_home.path() + QStringLiteral("/fixture.sqlite");
    if (!QFile::exists(url)) {
        HistoryTarget target;
        QString error;
        QVERIFY(HistoryTarget::parse(url, &target, &error));
        HistoryDb db(target);
        for (const RunRecord &r :
             { fixtureRun("r1", "Plover", "completed", "2026-12-01T08:00:00.000Z"),
               fixtureRun("r2", "Wren V4", "failed", "2026-12-01T09:00:00.000Z"),
               fixtureRun("r3", "Plover", "failed", "2026-12-02T00:00:00.000Z"),
               fixtureRun("r4", "Wren V4", "aborted", "2026-12-02T10:00:00.000Z") })
            QVERIFY2(db.write(r), qPrintable(db.error()));
    }
    // A zone with a skipped hour at that time: local time must play no part.
    qputenv("TZ", "America/Santiago");
    const Result r = runCli(QStringList { "history", "--db", url, "--csv" } + args);
    qunsetenv("TZ");
    QCOMPARE(r.exitCode, exitCode);
    if (exitCode != 0) {
        QVERIFY2(r.err.contains(expected.toUtf8()), r.err.constData());
        return;
    }
    const QList<QByteArray> lines = r.out.split('\n');
    QCOMPARE(lines.first(),
             QByteArray("run_id,started,ended,station,user,tool_version,port,usb_vendor,"
                        "usb_product,usb_serial,board,board_id,container_file,container_size,"
                        "container_sha256,firmware_version,firmware_code,mcu_pages_written,"
                        "mcu_pages_skipped,mcu_ms,images,result,failure_code,failure_text,"
                        "failure_detail,release_id,release_source\r"));
    QStringList listed;
    for (const QByteArray &line : lines.mid(1)) {
        if (!line.isEmpty())
            listed << QString::fromUtf8(line.left(line.indexOf(',')));
    }
    QCOMPARE(listed.join(' '), expected);
    // The note under a cut list, in words that fit the count.
    if (args.value(0) == QLatin1String("--limit")) {
        const QByteArray note = args.at(1) == QLatin1String("1")
            ? QByteArray("The newest run is listed;")
            : "The newest " + args.at(1).toUtf8() + " runs are listed;";
        QVERIFY2(r.err.contains(note), r.err.constData());
    }
    if (listed.contains("r2")) {
        // One row in full, quoting as RFC 4180 has it.
        const QByteArray row = lines.at(1 + listed.indexOf("r2"));
        QCOMPARE(row,
                 QByteArray("r2,2026-12-01T09:00:00.000Z,2026-12-01T09:01:01.500Z,bench-2,tech,"
                            "V2.33,ttyUSB0,0403,6001,FT1,Wren V4,3,fw.qfw,1000,ab,v1.02,PROD,,,,"
                            "1:slot=1 type=2 version=3 bytes=4096 rate=921600 ms=1500 retries=1 "
                            "unfinished,failed,not-for-board,"
                            "\"Update failed (Error: -9): slot \"\"A\"\", too small\","
                            "UploadFailed/SlotTooSmall,,\r"));
    }
}

void TstHistoryCli::passwordStaysHidden()
{
    const QString url = freshUrl(QStringLiteral("postgresql"));
    if (url.isEmpty())
        QSKIP(qPrintable(m_pgProblem));
    const QByteArray password = m_pg.password().toUtf8();
    const QString dev = m_rig.start();
    QVERIFY(!dev.isEmpty());
    QProcess *p
        = startCli({ "--port", dev, "--yes", "-v", "--json", "--db", url, m_demo }, password);
    QVERIFY(p->waitForStarted(5000));
    QByteArray cmdlines;
    const QString proc = QStringLiteral("/proc/%1/cmdline").arg(p->processId());
    while (p->state() == QProcess::Running) {
        cmdlines += SimRig::readAll(proc);
        p->waitForFinished(50);
    }
    const Result r = finish(p);
    QCOMPARE(r.exitCode, 0);
    QVERIFY(cmdlines.contains("--db"));
    QVERIFY(!cmdlines.contains(password));
    QVERIFY(!r.out.contains(password) && !r.err.contains(password));

    const Result listing = runCli({ "history", "--json", "--db", url });
    QCOMPARE(listing.exitCode, 0);
    QCOMPARE(QJsonDocument::fromJson(listing.out).array().size(), 1);
    QVERIFY(!listing.out.contains(password));

    // A wrong password is told as such, and neither password is shown.
    const QByteArray wrong = "not-" + QUuid::createUuid().toByteArray(QUuid::Id128);
    const Result refused
        = finish(startCli({ "--port", m_rig.start(), "--yes", "--db", url, m_demo }, wrong));
    QCOMPARE(refused.exitCode, 0);
    QVERIFY2(refused.err.contains("password authentication failed"), refused.err.constData());
    QVERIFY(!refused.err.contains(wrong) && !refused.err.contains(password));
    const QByteArray spool = SimRig::readAll(spoolPath());
    QVERIFY(!spool.isEmpty());
    QVERIFY(!spool.contains(wrong) && !spool.contains(password));
}

void TstHistoryCli::badUrlsRefused_data()
{
    QTest::addColumn<QString>("verb");
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected");
    for (const char *verb : { "flash", "history" }) {
        QTest::addRow("%s space in password", verb)
            << verb << "postgresql://line:Pass Word@dbhost/series" << 2 << "not valid";
        QTest::addRow("%s mistyped scheme", verb)
            << verb << "postgresq://line:PassWord@dbhost/series" << 2 << "neither";
        QTest::addRow("%s one slash missing", verb)
            << verb << "postgresql:/line:PassWord@dbhost/series" << 2 << "neither";
        QTest::addRow("%s password held", verb)
            << verb << "postgresql://line:PassWord@dbhost/series" << 2 << "must not hold";
    }
    // A mistyped file is read, not made.
    QTest::newRow("history typo") << "history"
                                  << "typo-dir/histroy.sqlite" << 9 << "no such file";
}

void TstHistoryCli::badUrlsRefused()
{
    QFETCH(QString, verb);
    QFETCH(QString, url);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);
    const QString cwd = m_home.path() + QStringLiteral("/cwd%1").arg(m_count);
    QVERIFY(QDir().mkpath(cwd));
    QStringList args { "--db", url };
    if (verb == QLatin1String("history"))
        args.prepend("history");
    else
        args << "--port"
             << "/dev/null-none"
             << "--yes" << m_demo;
    const Result r = finish(startCli(args, QByteArray(), cwd));
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(expected.toUtf8()), r.err.constData());
    QVERIFY2(!r.err.contains("PassWord") && !r.err.contains("Pass Word"), r.err.constData());
    if (url.contains("Pass"))
        QVERIFY2(r.err.contains("***"), r.err.constData());
    // Nothing named after the URL, no record anywhere.
    QCOMPARE(QDir(cwd).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    QVERIFY(!QFileInfo::exists(spoolPath()));
}

void TstHistoryCli::runsThatCannotBeginOnRecord_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("code");
    QTest::newRow("missing port") << "port" << 5 << "port-unavailable";
    QTest::newRow("unreadable container") << "container" << 3 << "container-unreadable";
    QTest::newRow("container for another board") << "board" << 3 << "wrong-board";
}

void TstHistoryCli::runsThatCannotBeginOnRecord()
{
    QFETCH(QString, what);
    QFETCH(int, exitCode);
    QFETCH(QString, code);
    const QString url = freshUrl(QStringLiteral("sqlite"));
    const QString port = m_home.path() + QStringLiteral("/no-such-tty");
    QString container = m_demo;
    if (what == QLatin1String("container")) {
        container = m_home.path() + QStringLiteral("/broken.qfw");
        QFile f(container);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a container");
    }
    QStringList args { "--port", port, "--yes", "--db", url, container };
    if (what == QLatin1String("board"))
        args << "--board"
             << "Egret"; // the demo is for Plover
    const Result r = runCli(args);
    QCOMPARE(r.exitCode, exitCode);
    const QList<RunRecord> records = stored(url);
    QCOMPARE(records.size(), 1);
    const RunRecord &rec = records.first();
    QCOMPARE(rec.result, QStringLiteral("failed"));
    QCOMPARE(rec.failureCode, code);
    QVERIFY(!rec.failureText.isEmpty());
    QCOMPARE(rec.port, port);
    QVERIFY(rec.slotPhases.isEmpty() && !rec.mcuRan);
    QCOMPARE(rec.containerFile, QFileInfo(container).fileName());
    if (what != QLatin1String("container")) {
        // What would have been flashed: the bytes read, hashed here independently.
        const QByteArray bytes = SimRig::readAll(container);
        QCOMPARE(rec.containerSha256,
                 QString::fromLatin1(
                     QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(rec.boardName, QStringLiteral("Plover"));
    }
}

void TstHistoryCli::acknowledgedPagesRecorded()
{
    const QString url = freshUrl(QStringLiteral("sqlite"));
    // The board refuses the fifth page: four are on it.
    const QString dev = m_rig.start({ "--mcu-page-nak", "5" });
    QVERIFY(!dev.isEmpty());
    const Result r = runCli({ "--port", dev, "--yes", "--retries", "0", "--db", url, m_demo });
    QCOMPARE(r.exitCode, 8);
    const QList<RunRecord> records = stored(url);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().failureCode, QStringLiteral("flash-failed"));
    QVERIFY(records.first().mcuRan);
    QCOMPARE(records.first().mcuPagesWritten, 4);
}

void TstHistoryCli::recordEvents()
{
    // A database below a plain file cannot be made; it can once the file makes way.
    const QString blocker = m_home.path() + QStringLiteral("/blocked%1").arg(m_count);
    {
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QString url = blocker + QStringLiteral("/history.sqlite");
    const QString log = m_home.path() + QStringLiteral("/run%1.log").arg(m_count);
    auto events = [](const QByteArray &out, const QString &status) {
        QList<QJsonObject> found;
        for (const QByteArray &line : out.split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value("event") == "record" && o.value("status") == status)
                found << o;
        }
        return found;
    };
    QString dev = m_rig.start();
    QVERIFY(!dev.isEmpty());
    Result r = runCli({ "--port", dev, "--yes", "--json", "--log", log, "--db", url, m_demo });
    QCOMPARE(r.exitCode, 0);
    const QList<QJsonObject> notRecorded = events(r.out, "not-recorded");
    QCOMPARE(notRecorded.size(), 1);
    QCOMPARE(notRecorded.first().value("db").toString(), url);
    const QString runId = notRecorded.first().value("run_id").toString();
    QVERIFY(!runId.isEmpty());
    // The record event names the board's port and the run its start and result told of.
    QCOMPARE(notRecorded.first().value("port").toString(), dev);
    QStringList told;
    for (const QByteArray &line : r.out.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value("event") == "start" || o.value("event") == "result")
            told << o.value("event").toString() + " " + o.value("run_id").toString();
    }
    QCOMPARE(told, QStringList({ "start " + runId, "result " + runId }));
    QVERIFY2(!r.err.contains("Run not recorded"), r.err.constData()); // JSON says it all
    QVERIFY2(SimRig::readAll(log).contains("Run not recorded"), SimRig::readAll(log).constData());
    const QByteArray first = r.out;

    QVERIFY(QFile::remove(blocker));
    QVERIFY(QDir().mkpath(blocker));
    dev = m_rig.start();
    r = runCli({ "--port", dev, "--yes", "--json", "--log", log, "--db", url, m_demo });
    QCOMPARE(r.exitCode, 0);
    const QList<QJsonObject> late = events(r.out, "recorded-late");
    QCOMPARE(late.size(), 1);
    QCOMPARE(late.first().value("run_id").toString(), runId);
    QCOMPARE(late.first().value("port").toString(), dev);
    QVERIFY(SimRig::readAll(log).contains("recorded late"));
    QCOMPARE(stored(url).size(), 2);

    // In text mode the late arrival is a line on standard error, as the README says.
    QVERIFY(QDir(blocker).removeRecursively());
    {
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QString textUrl = blocker + QStringLiteral("/text.sqlite");
    dev = m_rig.start();
    Result text = runCli({ "--port", dev, "--yes", "--db", textUrl, m_demo });
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(text.err.contains("Run not recorded"), text.err.constData());
    QVERIFY(QFile::remove(blocker));
    QVERIFY(QDir().mkpath(blocker));
    dev = m_rig.start();
    text = runCli({ "--port", dev, "--yes", "--db", textUrl, m_demo });
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(QRegularExpression(QStringLiteral("^Run \\S+ recorded late in the history database "),
                                QRegularExpression::MultilineOption)
                 .match(QString::fromLocal8Bit(text.err))
                 .hasMatch(),
             text.err.constData());

    // Both runs' lines, the record events among them, against the schema the package ships.
    QTemporaryFile lines;
    QVERIFY(lines.open());
    lines.write(first + r.out);
    lines.flush();
    const QString source = qEnvironmentVariable("QUOR_SOURCE_DIR");
    QProcess py;
    py.start("python3",
             { source + "/tests/flashrun/validate_events.py",
               source + "/tools/quorflash-cli/events.schema.json", lines.fileName() });
    QVERIFY(py.waitForFinished(60000));
    // Two plain runs hold no reset wait, which the validator also asks for: only a line
    // that breaks the schema counts here.
    const QString said = QString::fromUtf8(py.readAllStandardError());
    QVERIFY2(py.exitStatus() == QProcess::NormalExit
                 && !said.contains(QRegularExpression(QStringLiteral("^line \\d+:"),
                                                      QRegularExpression::MultilineOption))
                 && !said.contains(QLatin1String("Traceback")),
             qPrintable(said.left(3000)));
}

void TstHistoryCli::readOnlyDataFolder()
{
    // A data folder this user may read but not write: as root, the commands run as nobody.
    const QString folder = m_data + QStringLiteral("/quorvane/quorflash");
    const QString url = folder + QStringLiteral("/history.sqlite");
    {
        HistoryTarget target;
        QString error;
        QVERIFY(HistoryTarget::parse(url, &target, &error));
        HistoryDb db(target);
        RunRecord r = RunRecord::begin(QStringLiteral("V2.33"));
        r.result = QStringLiteral("completed");
        r.boardName = QStringLiteral("Plover");
        QVERIFY2(db.write(r), qPrintable(db.error()));
    }
    for (const QString &dir : { m_home.path(), m_data, m_data + "/quorvane", folder })
        QVERIFY(QFile::setPermissions(dir,
                                      QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                          | QFileDevice::ReadOther | QFileDevice::ExeOther));
    for (const QString &file : QDir(folder).entryList(QDir::Files))
        QFile::setPermissions(folder + "/" + file,
                              QFileDevice::ReadOwner | QFileDevice::ReadGroup
                                  | QFileDevice::ReadOther);
    auto runAs = [&](const QStringList &args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", m_home.path() + "/config-none");
        env.insert("XDG_DATA_HOME", m_data);
        env.insert("HOME", m_home.path());
        p.setProcessEnvironment(env);
        const QString cli = m_rig.tool("tools/quorflash-cli/quorflash-cli");
        if (geteuid() == 0)
            p.start("/usr/bin/setpriv",
                    QStringList { "--reuid=65534", "--regid=65534", "--clear-groups", "--", cli }
                        + args);
        else
            p.start(cli, args);
        Result r;
        if (!p.waitForFinished(60000))
            p.kill();
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    };
    // The container where that user can read it.
    const QString demo = m_home.path() + QStringLiteral("/readable.qfw");
    QFile::remove(demo);
    QVERIFY(QFile::copy(m_demo, demo));
    QFile::setPermissions(demo,
                          QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    const QStringList before = QDir(folder).entryList(QDir::Files);
    const Result listing = runAs({ "history", "--db", url });
    QCOMPARE(listing.exitCode, 0);
    QVERIFY2(listing.out.contains("Plover"), listing.out.constData());
    QCOMPARE(QDir(folder).entryList(QDir::Files), before);

    // A record that cannot go anywhere is lost, and the reason is the folder, not a lock.
    const Result flash = runAs({ "--port", m_home.path() + "/no-tty", "--yes", "--db", url, demo });
    QCOMPARE(flash.exitCode, 5);
    QVERIFY2(flash.err.contains("Run record lost")
                 && flash.err.contains("cannot create the lock file")
                 && !flash.err.contains("locked by another process"),
             flash.err.constData());
    for (const QString &dir : { m_home.path(), m_data, m_data + "/quorvane", folder })
        QFile::setPermissions(
            dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void TstHistoryCli::portWithComma()
{
    const QString url = freshUrl(QStringLiteral("sqlite"));
    const QString dev = m_rig.start();
    QVERIFY(!dev.isEmpty());
    const QString link = m_home.path() + QStringLiteral("/tty,bench-1");
    QFile::remove(link);
    QVERIFY(QFile::link(dev, link));
    const Result r = runCli({ "--port", link, "--yes", "--db", url, m_demo });
    QCOMPARE(r.exitCode, 0);
    const QList<RunRecord> records = stored(url);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().port, link);
}

void TstHistoryCli::recordTextEscaped_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("terminal"); // standard output on a pseudo-terminal, else a pipe
    QTest::addColumn<QByteArray>("port"); // the port as it must stand in the output
    QTest::addColumn<QByteArray>("text"); // the failure text likewise

    const QByteArray escapedPort = "tty\\x1b]0;owned\\x07USB0";
    const QByteArray escapedText = "slot \\u202eA\\x1b[2J";
    QTest::newRow("table") << QStringList() << false << escapedPort << escapedText;
    QTest::newRow("table on a terminal") << QStringList() << true << escapedPort << escapedText;
    QTest::newRow("csv on a terminal")
        << QStringList { "--csv" } << true << escapedPort << escapedText;
    // To a file or a pipe the bytes stay as recorded, for the program that reads them.
    QTest::newRow("csv to a pipe")
        << QStringList { "--csv" } << false << QByteArray("tty\x1b]0;owned\x07USB0")
        << QByteArray("slot \xe2\x80\xae"
                      "A\x1b[2J");
    QTest::newRow("json") << QStringList { "--json" } << false
                          << QByteArray("tty\\u001b]0;owned\\u0007USB0")
                          << QByteArray("slot \\u202eA\\u001b[2J");
}

void TstHistoryCli::recordTextEscaped()
{
    QFETCH(QStringList, args);
    QFETCH(bool, terminal);
    QFETCH(QByteArray, port);
    QFETCH(QByteArray, text);
    // A record whose port names a window title and whose text reverses and clears the screen.
    const QString url = m_home.path() + QStringLiteral("/escapes.sqlite");
    RunRecord record = fixtureRun("r1", "Plover", "failed", "2026-12-01T08:00:00.000Z");
    record.port = QStringLiteral("tty\x1b]0;owned\aUSB0");
    record.failureText = QString::fromUtf8("slot \u202e"
                                           "A\x1b[2J");
    if (!QFile::exists(url)) {
        HistoryTarget target;
        QString error;
        QVERIFY(HistoryTarget::parse(url, &target, &error));
        HistoryDb db(target);
        QVERIFY2(db.write(record), qPrintable(db.error()));
    }
    args = QStringList { "history", "--db", url } + args;

    QByteArray out;
    if (!terminal) {
        const Result r = runCli(args);
        QCOMPARE(r.exitCode, 0);
        out = r.out;
    } else {
        // Standard output on a pseudo-terminal, read here once the command has ended.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        auto *p = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", m_home.path() + "/config");
        env.insert("XDG_DATA_HOME", m_data);
        env.insert("HOME", m_home.path());
        p->setProcessEnvironment(env);
        p->setStandardOutputFile(QString::fromLocal8Bit(::ptsname(master)));
        p->start(m_rig.tool("tools/quorflash-cli/quorflash-cli"), args);
        const Result r = finish(p, 30000);
        QCOMPARE(r.exitCode, 0);
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        char buf[4096];
        ssize_t n;
        while ((n = ::read(master, buf, sizeof buf)) > 0)
            out.append(buf, int(n));
        ::close(master);
    }
    QVERIFY2(out.contains(port), out.constData());
    QVERIFY2(out.contains(text), out.constData());
    if (port.contains('\x1b'))
        return;
    QVERIFY2(!out.contains('\x1b') && !out.contains('\x07'), out.constData());
    QVERIFY2(!out.contains("\xe2\x80\xae"), out.constData());
    if (args.contains("--json")) {
        const QJsonObject o = QJsonDocument::fromJson(out).array().first().toObject();
        QCOMPARE(o.value("port").toString(), record.port);
        QCOMPARE(o.value("failure_text").toString(), record.failureText);
    }
}

namespace {

// Runs that take every path of the CSV and JSON writers: quoting, the spreadsheet guard,
// escapes, text beyond ASCII and beyond the BMP, NULL beside '', a run without the MCU and
// without phases, unfinished phases, numbers past 32 bits, equal starts (ordered by id).
QList<RunRecord> exportRuns()
{
    QList<RunRecord> runs;
    RunRecord full = fixtureRun("e1", "Plover", "completed", "2026-12-01T08:00:00.000Z");
    full.mcuRan = true;
    full.mcuPagesWritten = 16;
    full.mcuPagesSkipped = 2160;
    full.mcuMs = 4471;
    RunRecord::SlotPhase second = full.slotPhases.first();
    second.image = 2;
    second.slot = 7;
    second.bytes = 1099511627776; // 2^40
    second.ms = 5000000000;
    full.slotPhases << second;
    runs << full;

    RunRecord odd = fixtureRun("e2", "Wren, \"V4\"", "failed", "2026-12-01T09:00:00.123Z");
    odd.station = QStringLiteral("=SUM(A1)");
    odd.user = QStringLiteral("-x");
    odd.toolVersion = QStringLiteral("@v");
    odd.port = QStringLiteral("\ttty");
    odd.usbSerial = QStringLiteral("\rFT");
    odd.containerFile = QString::fromUtf8("f\xc3\xbcr \xe2\x82\xac \xf0\x9f\x98\x80.qfw");
    odd.firmwareCode = QStringLiteral("back\\slash/and \"quote\"");
    odd.failureText = QString::fromUtf8("line one\nline two\r\nbell \x07 esc \x1b del \x7f "
                                        "c1 \xc2\x85 rlo \xe2\x80\xae ls \xe2\x80\xa8 nul ")
        + QChar(0) + QStringLiteral(" end");
    odd.failureDetail = QStringLiteral("+1");
    runs << odd;

    RunRecord bare; // texts never set stay NULL; these are ''
    bare.runId = QStringLiteral("e3");
    bare.started = QDateTime::fromString("2026-12-01T09:00:00.123Z", Qt::ISODateWithMs).toUTC();
    bare.station = QStringLiteral("");
    bare.failureText = QStringLiteral("");
    bare.result = QStringLiteral("lost");
    bare.failureCode = QStringLiteral("lost");
    runs << bare;

    RunRecord partial = fixtureRun("e4", "Kestrel", "aborted", "2026-12-02T10:00:00.000Z");
    partial.slotPhases.first().slot = -1;
    partial.slotPhases.first().type = -1;
    partial.slotPhases.first().version = -1;
    RunRecord::SlotPhase next = partial.slotPhases.first();
    next.image = 2;
    next.retries = 0;
    partial.slotPhases << next;
    runs << partial;
    return runs;
}

// The records of a fixture file by run id: CSV rows (a quoted cell may hold line breaks) or
// the JSON array's lines.
QMap<QString, QByteArray> fixtureRecords(const QByteArray &file, bool json, QByteArray *head)
{
    QMap<QString, QByteArray> records;
    const QRegularExpression start(json ? QStringLiteral("\n  \\{.*?\"run_id\":\"(e\\d)\".*\\}")
                                        : QStringLiteral("\r\n(e\\d),"));
    const QString text = QString::fromUtf8(file);
    if (json) {
        *head = "[";
        for (auto it = start.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            records.insert(m.captured(1), m.captured(0).mid(1).toUtf8());
        }
        return records;
    }
    QList<QRegularExpressionMatch> starts;
    for (auto it = start.globalMatch(text); it.hasNext();)
        starts << it.next();
    *head = text.left(starts.first().capturedStart() + 2).toUtf8();
    for (int i = 0; i < starts.size(); ++i) {
        const int from = starts.at(i).capturedStart() + 2;
        const int to = i + 1 < starts.size() ? starts.at(i + 1).capturedStart() + 2 : text.size();
        records.insert(starts.at(i).captured(1), text.mid(from, to - from).toUtf8());
    }
    return records;
}

} // namespace

void TstHistoryCli::exportKeepsItsBytes_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("ids"); // the runs listed, in this order

    // Newest first; equal starts by run id, the highest first.
    const QStringList all { "e4", "e5", "e3", "e2", "e1", "e6" };
    for (const char *backend : { "sqlite", "postgresql" }) {
        for (const char *format : { "csv", "json" }) {
            const QString f = QLatin1String(format);
            QTest::addRow("%s %s all", backend, format)
                << backend << f << QStringList { "--" + f, "--all" } << all;
            QTest::addRow("%s %s limit", backend, format)
                << backend << f << QStringList { "--" + f, "--limit", "2" }
                << QStringList(all.mid(0, 2));
        }
    }
    QTest::newRow("filtered") << "sqlite"
                              << "csv" << QStringList { "--csv", "--result", "failed" }
                              << QStringList { "e2", "e6" };
    QTest::newRow("all filters") << "sqlite"
                                 << "json"
                                 << QStringList { "--json",  "--board", "Kestrel",   "--result",
                                                  "aborted", "--since", "2026-12-02" }
                                 << QStringList { "e4" };
    // Quotes and a ? in a value that goes into PostgreSQL's cursor as a literal.
    QTest::newRow("quoted board") << "postgresql"
                                  << "csv"
                                  << QStringList { "--csv", "--board", "Wren, \"V4\"", "--result",
                                                   "failed" }
                                  << QStringList { "e2" };
    QTest::newRow("question mark")
        << "postgresql"
        << "csv" << QStringList { "--csv", "--board", "Wren?' OR ''='", "--result", "failed" }
        << QStringList();
    QTest::newRow("none") << "postgresql"
                          << "json" << QStringList { "--json", "--board", "Gannet" }
                          << QStringList();
}

void TstHistoryCli::exportKeepsItsBytes()
{
    QFETCH(QString, backend);
    QFETCH(QString, format);
    QFETCH(QStringList, args);
    QFETCH(QStringList, ids);
    if (backend == QLatin1String("postgresql") && !m_pgProblem.isEmpty())
        QSKIP(qPrintable(m_pgProblem));
    const QString url = freshUrl(backend);
    QVERIFY(!url.isEmpty());
    HistoryTarget target;
    QString error;
    QVERIFY(HistoryTarget::parse(url, &target, &error));
    {
        HistoryDb db(target);
        for (const RunRecord &r : exportRuns())
            QVERIFY2(db.write(r), qPrintable(db.error()));
    }
    {
        // Times that another writer stored in other forms: read as the same instant, or as
        // nothing at all when they are not times; and runs with nothing but the required.
        const bool pg = target.kind == HistoryTarget::PostgreSQL;
        QSqlDatabase db = QSqlDatabase::addDatabase(pg ? "QPSQL" : "QSQLITE", "odd-times");
        db.setDatabaseName(pg ? target.database : target.path);
        db.setHostName(target.host);
        db.setUserName(target.user);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec("UPDATE runs SET ended = '2026-12-02T11:01:01+01:00' WHERE run_id = 'e4'"));
        QVERIFY(q.exec("UPDATE runs SET ended = '2026-13-01T00:00:00.000Z' WHERE run_id = 'e1'"));
        QVERIFY(q.exec("INSERT INTO runs (run_id, started, result) VALUES "
                       "('e5', '2026-12-01T09:00:00.123Z', 'completed'), "
                       "('e6', '2026-11-30T23:59:59.999999Z', 'failed')"));
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase("odd-times");

    // The fixture files hold what the listing wrote before it was made fast (the JSON with
    // the CSV's names): the same bytes, whichever database they come from.
    QFile file(qEnvironmentVariable("QUOR_SOURCE_DIR") + "/tests/history/export-fixture." + format);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const bool json = format == QLatin1String("json");
    QByteArray expected;
    const QMap<QString, QByteArray> records = fixtureRecords(file.readAll(), json, &expected);
    QCOMPARE(records.size(), 6);
    for (int i = 0; i < ids.size(); ++i)
        expected += (json ? (i == 0 ? "\n" : ",\n") : "") + records.value(ids.at(i));
    if (json)
        expected += ids.isEmpty() ? "]\n" : "\n]\n";

    const Result r = runCli(QStringList { "history", "--db", url } + args);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, expected);
    QCOMPARE(r.err.contains("--limit N or --all lists more"), args.contains("--limit"));
    if (json) {
        const QString problems = schemaProblems(r.out);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        // The schema knows the names: the old one of a field is refused.
        QVERIFY(
            ids.isEmpty()
            || !schemaProblems(QByteArray(r.out).replace("\"run_id\":", "\"runId\":")).isEmpty());
    }
}

void TstHistoryCli::exportStopsWhenOutputFails_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("csv") << "--csv";
    QTest::newRow("json") << "--json";
}

void TstHistoryCli::exportStopsWhenOutputFails()
{
    QFETCH(QString, format);
    // More rows than one block of output, onto a device that takes none of them.
    const QString url = freshUrl("sqlite");
    HistoryTarget target;
    QString error;
    QVERIFY(HistoryTarget::parse(url, &target, &error));
    {
        HistoryDb db(target);
        RunRecord r = exportRuns().first();
        for (int i = 0; i < 1500; ++i) {
            r.runId = QStringLiteral("run-%1").arg(i, 5, 10, QLatin1Char('0'));
            QVERIFY2(db.write(r), qPrintable(db.error()));
        }
    }
    const Result r = finish(startCli({ "history", "--db", url, format, "--all" }, QByteArray(),
                                     QString(), QStringLiteral("/dev/full")),
                            60000);
    QCOMPARE(r.exitCode, 9);
}

QTEST_GUILESS_MAIN(TstHistoryCli)
#include "tst_historycli.moc"
