// SPDX-License-Identifier: Apache-2.0
// The line's releases through quorflash-cli, in SQLite and in a private PostgreSQL cluster:
// add, list, retire, get; a station role that reads but cannot release; flashing the current
// release onto the virtual board; a station that flashes only releases; the cache's hash
// check; the database down; eight fetches at once.

#include "historydb.h"
#include "historyspool.h"
#include "pgcluster.h"
#include "simrig.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <sys/stat.h>

namespace {

QString sha256Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Keeps only the permission bits, mode & 0777, so a file made 0600 compares as 0600 whatever its
// type bits; -1 means stat failed, which never equals 0600 or 0700.
int modeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

} // namespace

// QtTest runs each private slot in turn, calling init before and cleanup after every test function
// and every data row, and feeding each _data slot's rows to the test of the same name.
class TstRelease : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void addListRetireGet_data();
    void addListRetireGet();
    void refusedAdds();
    void ambiguousPrefixRefused();
    void stationRole();
    void flashReleased_data();
    void flashReleased();
    void releasedOnly_data();
    void releasedOnly();
    void databaseDown();
    void eightFetchesAtOnce();
    void summary();

private:
    // exitCode stays -1 for a run that did not end normally, such as one killed after its timeout,
    // so no case expecting 0, 2, 3, 5 or 9 passes by accident.
    struct Result
    {
        int exitCode = -1;
        QByteArray out, err;
    };
    // Starts the tool without waiting, so several can run at once as in eightFetchesAtOnce; each
    // process it returns must go through finish, which deletes it.
    QProcess *startCli(const QStringList &args, const QString &password = QString());
    Result finish(QProcess *p, int timeoutMs = 120000);
    // Synchronous form: start, wait up to the default two minutes, collect output.
    Result cli(const QStringList &args, const QString &password = QString())
    {
        return finish(startCli(args, password));
    }
    // Gives a database named rel plus m_count, so every test and data row gets its own; an empty
    // result means PostgreSQL is unavailable or the database could not be made.
    QString freshUrl(const QString &backend);
    // Reads every run record straight through HistoryDb rather than the tool, so assertions see
    // what was actually stored.
    QList<RunRecord> stored(const QString &url);
    // On failure the output does not parse as a JSON array and an empty array comes back, which
    // then fails the caller's size check after the warning.
    QJsonArray listJson(const QString &url, const QStringList &more = {});
    // Follows XDG_CACHE_HOME as startCli sets it, so it names the cache of the current test only.
    QString cacheDir() const { return m_cache + QStringLiteral("/quorvane/releases"); }

    // Virtual board and demo-container builder; also locates the built tool.
    SimRig m_rig;
    PgCluster m_pg;
    // Empty when the private cluster started; otherwise the reason, reused as the QSKIP message.
    QString m_pgProblem;
    QTemporaryDir m_home;
    // Per-test XDG directories, reassigned by init before every case.
    QString m_data, m_cache, m_config;
    // Paths of the two demo containers built once in initTestCase.
    QString m_v1, m_v2;
    // Bumped by init, so it numbers directories and databases per test function and per data row.
    int m_count = 0;
};

void TstRelease::initTestCase()
{
    // Every per-test path lives under this temporary directory, removed when the test object is
    // destroyed.
    QVERIFY(m_home.isValid());
    // Two containers of one board that differ in their version only.
    m_v1 = m_rig.makeDemo(
        "v1", { "--mcu-size", "2048", "--image-size", "9000,4000", "--version", "2.51" });
    m_v2 = m_rig.makeDemo(
        "v2", { "--mcu-size", "2048", "--image-size", "9000,4000", "--version", "2.52" });
    QVERIFY(!m_v1.isEmpty() && !m_v2.isEmpty());
    // A failed start does not stop the run: SQLite cases go on and PostgreSQL cases skip with this
    // reason.
    m_pgProblem = m_pg.start();
    if (!m_pgProblem.isEmpty())
        qWarning("PostgreSQL cases skipped: %s", qPrintable(m_pgProblem));
}

void TstRelease::init()
{
    // For example the third case run gets data3, cache3 and config3, so the spool, the release
    // cache and any quorflash.conf from earlier cases are never seen.
    ++m_count;
    m_data = m_home.path() + QStringLiteral("/data%1").arg(m_count);
    m_cache = m_home.path() + QStringLiteral("/cache%1").arg(m_count);
    m_config = m_home.path() + QStringLiteral("/config%1").arg(m_count);
}

void TstRelease::cleanup()
{
    // Runs even when a QVERIFY returned early, so no board is left running into the next case.
    m_rig.stop();
}

void TstRelease::cleanupTestCase()
{
    m_pg.stop();
}

QProcess *TstRelease::startCli(const QStringList &args, const QString &password)
{
    // Parented to the test object as a fallback owner; finish normally deletes it.
    auto *p = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Points the tool's config, data and cache at this case's directories, which the cache and
    // spool assertions read back.
    env.insert("XDG_CONFIG_HOME", m_config);
    env.insert("XDG_DATA_HOME", m_data);
    env.insert("XDG_CACHE_HOME", m_cache);
    env.insert("HOME", m_home.path());
    env.insert("QUORFLASH_TICK_MS", "100");
    env.insert("QUORFLASH_RTS_MS", "50");
    // A role's own password when given, else the cluster owner's; set even for SQLite URLs, where
    // it goes unused.
    env.insert("PGPASSWORD", password.isEmpty() ? m_pg.password() : password);
    p->setProcessEnvironment(env);
    p->start(m_rig.tool("tools/quorflash-cli/quorflash-cli"), args);
    return p;
}

TstRelease::Result TstRelease::finish(QProcess *p, int timeoutMs)
{
    Result r;
    // Waits only while running; on timeout the process is killed and given two more seconds so its
    // output can still be read.
    if (p->state() != QProcess::NotRunning && !p->waitForFinished(timeoutMs)) {
        p->kill();
        p->waitForFinished(2000);
    }
    // A killed or crashed process reports CrashExit, so it is recorded as -1 rather than a stray
    // exit code.
    r.exitCode = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    r.out = p->readAllStandardOutput();
    r.err = p->readAllStandardError();
    // Owned here from startCli onward; the pointer is invalid after this returns.
    delete p;
    return r;
}

QString TstRelease::freshUrl(const QString &backend)
{
    const QString name = QStringLiteral("rel%1").arg(m_count);
    // For SQLite the URL is just a file path under the temporary home, which the tool accepts as
    // --db.
    if (backend == QLatin1String("sqlite"))
        return m_home.path() + QLatin1Char('/') + name + QStringLiteral(".sqlite");
    if (!m_pgProblem.isEmpty())
        return QString();
    return m_pg.createDb(name) ? m_pg.url(name) : QString();
}

QList<RunRecord> TstRelease::stored(const QString &url)
{
    HistoryTarget target;
    QString error;
    if (!HistoryTarget::parse(url, &target, &error))
        return {};
    // Sets the cluster password in this process's own environment, as startCli does for the child,
    // before opening a PostgreSQL target.
    qputenv("PGPASSWORD", m_pg.password().toUtf8());
    HistoryDb db(target, HistoryDb::Read);
    QList<RunRecord> records;
    // A failed read is only logged; the caller's count comparison then reports it.
    if (!db.read(HistoryFilter(), &records))
        qWarning("%s", qPrintable(db.error()));
    return records;
}

QJsonArray TstRelease::listJson(const QString &url, const QStringList &more)
{
    const Result r = cli(QStringList { "release", "list", "--json", "--db", url } + more);
    if (r.exitCode != 0)
        qWarning("release list: %s", r.err.constData());
    return QJsonDocument::fromJson(r.out).array();
}

void TstRelease::addListRetireGet_data()
{
    // Shared by flashReleased_data, so both tests run against both backends.
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << "sqlite";
    QTest::newRow("postgresql") << "postgresql";
}

void TstRelease::addListRetireGet()
{
    QFETCH(QString, backend);
    const QString url = freshUrl(backend);
    // Only the PostgreSQL row can come back empty, so the cluster's problem is the skip reason.
    if (url.isEmpty())
        QSKIP(qPrintable(m_pgProblem));
    const QByteArray v1 = SimRig::readAll(m_v1), v2 = SimRig::readAll(m_v2);

    Result r = cli({ "release", "add", m_v1, "--note", "first build", "--db", url });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY(r.out.contains("Released"));
    // The same bytes again are the same release, not a second one.
    r = cli({ "release", "add", m_v1, "--db", url });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // Adding identical bytes still exits 0, but says it was already released.
    QVERIFY(r.out.contains("already"));
    r = cli({ "release", "add", m_v2, "--note", "fixes the tuner", "--db", url });
    QVERIFY2(r.exitCode == 0, r.err.constData());

    // The newest is current and listed first; the SHA-256 is that of the file's bytes.
    QJsonArray list = listJson(url);
    // Two releases: the duplicate add at the second step created none.
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0)["sha256"].toString(), sha256Of(v2));
    QCOMPARE(list.at(0)["state"].toString(), QStringLiteral("current"));
    // The "2.52" given to makeDemo is listed with a leading "v".
    QCOMPARE(list.at(0)["version"].toString(), QStringLiteral("v2.52"));
    QCOMPARE(list.at(0)["board"].toString(), QStringLiteral("Plover"));
    // size is the container file's byte count, the same bytes the SHA-256 covers.
    QCOMPARE(list.at(0)["size"].toInt(), v2.size());
    QCOMPARE(list.at(1)["sha256"].toString(), sha256Of(v1));
    QCOMPARE(list.at(1)["state"].toString(), QStringLiteral("released"));
    QCOMPARE(list.at(1)["note"].toString(), QStringLiteral("first build"));

    // Retired by a prefix of its SHA-256: the older one is current again, the retired one
    // only under --all, with who, when and why.
    r = cli(
        { "release", "retire", sha256Of(v2).left(10), "--note", "tuner regression", "--db", url });
    // The first 10 hex digits of the SHA-256 are enough to name the release.
    QVERIFY2(r.exitCode == 0, r.err.constData());
    r = cli({ "release", "retire", sha256Of(v2).left(10), "--note", "again", "--db", url });
    // The same prefix a second time exits 2, since the release is already retired.
    QCOMPARE(r.exitCode, 2);
    list = listJson(url);
    // Without --all the retired release is hidden, leaving one.
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.at(0)["sha256"].toString(), sha256Of(v1));
    QCOMPARE(list.at(0)["state"].toString(), QStringLiteral("current"));
    list = listJson(url, { "--all", "--board", "Plover" });
    QCOMPARE(list.size(), 2);
    // Under --all the current release stays first even though the retired one was added later.
    QCOMPARE(list.at(1)["state"].toString(), QStringLiteral("retired"));
    QCOMPARE(list.at(1)["retire_note"].toString(), QStringLiteral("tuner regression"));
    QVERIFY(!list.at(1)["retired_by"].toString().isEmpty());
    // The retirement time must parse as ISO 8601 with milliseconds.
    QVERIFY(QDateTime::fromString(list.at(1)["retired"].toString(), Qt::ISODateWithMs).isValid());
    // A retired container is not released a second time.
    r = cli({ "release", "add", m_v2, "--db", url });
    // Retired bytes are refused with exit 3 rather than silently released again.
    QCOMPARE(r.exitCode, 3);
    QVERIFY(r.err.contains("retired"));

    // get writes the current release's bytes, replacing what was there.
    const QString out = m_home.path() + QStringLiteral("/got-%1.qfw").arg(backend);
    QFile old(out);
    // A three-byte placeholder, so the comparison below proves get replaced the file instead of
    // leaving it.
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
    old.close();
    r = cli({ "release", "get", "--board", "Plover", "-o", out, "--db", url });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // v1 is written because v2 was retired and v1 became current again.
    QCOMPARE(SimRig::readAll(out), v1);
    r = cli({ "release", "get", "--board", "Plover", "--db", url });
    // The same get without -o exits 2.
    QCOMPARE(r.exitCode, 2);

    // CSV: a header, then one line per release.
    r = cli({ "release", "list", "--csv", "--all", "--db", url });
    QCOMPARE(r.exitCode, 0);
    const QList<QByteArray> lines = r.out.split('\n');
    QVERIFY(lines.first().startsWith("id,state,board,board_id,version,code,size,sha256"));
    // CRLF line ends: one header plus two releases, the retired one included by --all, gives 3.
    QCOMPARE(r.out.count("\r\n"), 3);
}

void TstRelease::refusedAdds()
{
    const QString url = freshUrl("sqlite");
    // Cut short: it does not read whole, so it is not released.
    const QByteArray v1 = SimRig::readAll(m_v1);
    const QString cut = m_home.path() + QStringLiteral("/cut.qfw");
    QFile f(cut);
    // Drops the last 100 bytes, leaving a file that is present but not whole.
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(v1.left(v1.size() - 100)) > 0);
    f.close();
    Result r = cli({ "release", "add", cut, "--db", url });
    QCOMPARE(r.exitCode, 3);
    // A missing file is refused with the same exit code 3 as a cut one.
    r = cli({ "release", "add", m_home.path() + "/missing.qfw", "--db", url });
    QCOMPARE(r.exitCode, 3);
    r = cli({ "release", "retire", "1", "--db", url });
    QCOMPARE(r.exitCode, 2); // no --note
    QVERIFY(r.err.contains("--note"));
}

void TstRelease::ambiguousPrefixRefused()
{
    const QString url = freshUrl("sqlite");
    QVERIFY2(cli({ "release", "add", m_v1, "--db", url }).exitCode == 0, "add");
    // Two releases whose SHA-256s share their start, put in beside it.
    {
        // A separately named connection, scoped by the braces so db and every query are gone
        // before removeDatabase below, which would otherwise find the connection still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "raw");
        db.setDatabaseName(url);
        QVERIFY(db.open());
        // Each value is "abcd1" or "abcd2" followed by 59 zeros, 5 + 59 = 64 characters, the hex
        // length of a SHA-256; these rows skip every check that add makes.
        for (const char *sha : { "abcd1", "abcd2" }) {
            QSqlQuery q(db);
            QVERIFY2(q.exec(QStringLiteral("INSERT INTO releases (sha256, board, board_id, size, "
                                           "released, content) VALUES ('%1%2', 'Plover', 1, 1, "
                                           "'2020-01-01T00:00:00.000Z', X'00')")
                                .arg(QLatin1String(sha), QString(59, QLatin1Char('0')))),
                     qPrintable(q.lastError().text()));
        }
    }
    QSqlDatabase::removeDatabase("raw");
    // "abcd" matches both inserted rows, so the tool refuses and reports how many it names.
    Result r = cli({ "release", "retire", "abcd", "--note", "x", "--db", url });
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("names 2 releases"), r.err.constData());
    // One more digit makes the prefix unique and the retire goes through.
    r = cli({ "release", "retire", "abcd1", "--note", "x", "--db", url });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // A prefix matching nothing exits 2 as well.
    r = cli({ "release", "retire", "ffff", "--note", "x", "--db", url });
    QCOMPARE(r.exitCode, 2);
}

void TstRelease::stationRole()
{
    if (!m_pgProblem.isEmpty())
        QSKIP(qPrintable(m_pgProblem));
    const QString owner = freshUrl("postgresql");
    QVERIFY(!owner.isEmpty());
    // Same name freshUrl just used, so the raw connection below reaches that database.
    const QString db = QStringLiteral("rel%1").arg(m_count);
    // The owner makes the schema; the roles get the grants of the shipped file.
    {
        HistoryTarget t;
        QString e;
        QVERIFY(HistoryTarget::parse(owner, &t, &e));
        qputenv("PGPASSWORD", m_pg.password().toUtf8());
        // Opening as the owner creates the schema the GRANTs below refer to.
        HistoryDb make(t);
        QVERIFY2(make.open(), qPrintable(make.error()));
    }
    QFile sqlFile(QStringLiteral(QUOR_SOURCE_DIR "/history/history-postgresql.sql"));
    QVERIFY(sqlFile.open(QIODevice::ReadOnly));
    // Two login roles; revoking CREATE on public keeps them from making their own tables, so they
    // hold only what the GRANTs give.
    QStringList setup { QStringLiteral("CREATE ROLE st LOGIN PASSWORD 'st-pw'"),
                        QStringLiteral("CREATE ROLE rel LOGIN PASSWORD 'rel-pw'"),
                        QStringLiteral("REVOKE CREATE ON SCHEMA public FROM PUBLIC") };
    // Splits the shipped SQL at each ';', drops "--" comment lines, joins the rest into one
    // simplified line and keeps only GRANTs, renaming the shipped roles, so a GRANT to
    // quorflash_station becomes a GRANT to st.
    for (const QByteArray &statement : sqlFile.readAll().split(';')) {
        QString text;
        for (const QByteArray &line : statement.split('\n'))
            if (!line.trimmed().startsWith("--"))
                text += QString::fromUtf8(line) + QLatin1Char(' ');
        text = text.simplified();
        if (text.startsWith(QLatin1String("GRANT")))
            setup << text.replace("quorflash_station", "st").replace("quorflash_release", "rel");
    }
    {
        QSqlDatabase raw = QSqlDatabase::addDatabase("QPSQL", "raw");
        // The socket directory is passed as the host name, so the connection goes over the
        // cluster's local socket.
        raw.setHostName(m_pg.socketDir());
        raw.setUserName(m_pg.user());
        raw.setPassword(m_pg.password());
        raw.setDatabaseName(db);
        QVERIFY(raw.open());
        for (const QString &s : qAsConst(setup)) {
            QSqlQuery q(raw);
            QVERIFY2(q.exec(s), qPrintable(s + ": " + q.lastError().text()));
        }
    }
    QSqlDatabase::removeDatabase("raw");
    // Neither URL carries a password; cli passes each role's through PGPASSWORD.
    const QString asStation
        = QStringLiteral("postgresql://st@/%1?host=%2").arg(db, m_pg.socketDir());
    const QString asRelease
        = QStringLiteral("postgresql://rel@/%1?host=%2").arg(db, m_pg.socketDir());

    Result r = cli({ "release", "add", m_v1, "--db", asRelease }, "rel-pw");
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // The station reads the releases and flashes the current one, on record.
    r = cli({ "release", "list", "--json", "--db", asStation }, "st-pw");
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(QJsonDocument::fromJson(r.out).array().size(), 1);
    const QString dev = m_rig.start();
    QVERIFY(!dev.isEmpty());
    // With no subcommand the tool flashes, here the current release of Plover.
    r = cli({ "--released", "--board", "Plover", "--port", dev, "--yes", "--db", asStation },
            "st-pw");
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // The station role must be able to write its run record, not just flash.
    QVERIFY2(!r.err.contains("not recorded"), r.err.constData());
    const QList<RunRecord> runs = stored(owner);
    QCOMPARE(runs.size(), 1);
    // The run names release 1, the only one added.
    QCOMPARE(runs.first().releaseId, qint64(1));
    // ... but it can neither release nor retire.
    r = cli({ "release", "add", m_v2, "--db", asStation }, "st-pw");
    // Exit 9 with the server's "permission denied": the station may read but not insert or update
    // releases.
    QCOMPARE(r.exitCode, 9);
    QVERIFY2(r.err.contains("permission denied"), r.err.constData());
    r = cli({ "release", "retire", "1", "--note", "no", "--db", asStation }, "st-pw");
    QCOMPARE(r.exitCode, 9);
    QVERIFY2(r.err.contains("permission denied"), r.err.constData());
    // The release role retires; nobody deletes.
    r = cli({ "release", "retire", "1", "--note", "done", "--db", asRelease }, "rel-pw");
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // Retiring keeps the row, so --all still lists exactly one.
    QCOMPARE(listJson(owner, { "--all" }).size(), 1);
}

void TstRelease::flashReleased_data()
{
    addListRetireGet_data();
}

void TstRelease::flashReleased()
{
    QFETCH(QString, backend);
    const QString url = freshUrl(backend);
    if (url.isEmpty())
        QSKIP(qPrintable(m_pgProblem));
    const QByteArray v1 = SimRig::readAll(m_v1);
    QVERIFY(cli({ "release", "add", m_v1, "--db", url }).exitCode == 0);
    // A fresh board each time: the pty it is on may change.
    auto flash = [this, &url] {
        const QString dev = m_rig.start();
        return dev.isEmpty() ? Result()
                             : cli({ "flash", "--released", "--board", "Plover", "--port", dev,
                                     "--yes", "--db", url });
    };
    Result r = flash();
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // The first run has an empty cache and must fetch release 1 from the database.
    QVERIFY(r.err.contains("fetched release 1"));
    m_rig.stop();
    QVERIFY(m_rig.boardHolds(QFileInfo(m_v1).path(), true, 2));

    // In the cache by its SHA-256, for the user alone.
    const QString cached = cacheDir() + QLatin1Char('/') + sha256Of(v1) + QStringLiteral(".qfw");
    QCOMPARE(SimRig::readAll(cached), v1);
    // Owner read and write only, inside a directory only the owner may enter.
    QCOMPARE(modeOf(cached), 0600);
    QCOMPARE(modeOf(cacheDir()), 0700);

    // The second run uses the cache; a corrupted cached file is fetched again.
    QFile c(cached);
    QVERIFY(c.open(QIODevice::ReadWrite));
    // Overwrites four bytes in the middle: the size is unchanged, so only a hash check can tell
    // the copy is bad.
    QVERIFY(c.seek(v1.size() / 2) && c.write("XXXX") == 4);
    c.close();
    r = flash();
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // The corrupt copy is noticed, fetched again and the cache repaired.
    QVERIFY2(r.err.contains("fetched release 1"), r.err.constData());
    QCOMPARE(SimRig::readAll(cached), v1);
    r = flash();
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // Third run: the cached copy now matches, so nothing is fetched.
    QVERIFY(!r.err.contains("fetched"));

    // Every run names the release, seen in the database.
    const QList<RunRecord> runs = stored(url);
    // Three runs, the cached and refetched ones alike, each on record.
    QCOMPARE(runs.size(), 3);
    for (const RunRecord &run : runs) {
        QCOMPARE(run.result, QStringLiteral("completed"));
        QCOMPARE(run.releaseId, qint64(1));
        QCOMPARE(run.releaseSource, QStringLiteral("database"));
        QCOMPARE(run.containerSha256, sha256Of(v1));
    }
    // history shows them by release, in CSV too.
    r = cli({ "history", "--release", sha256Of(v1).left(8), "--csv", "--db", url });
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.startsWith("run_id,"));
    QVERIFY(r.out.split('\n').first().trimmed().endsWith("release_id,release_source"));
    // Each row ends with release_id 1 and release_source database, one row per run, 3 in all.
    QCOMPARE(r.out.count(",1,database\r\n"), 3);
    r = cli({ "history", "--release", "999", "--db", url });
    // A release number that does not exist exits 9.
    QCOMPARE(r.exitCode, 9);
}

void TstRelease::releasedOnly_data()
{
    // Four rows: --released-only on the command line or releasedonly in the config file, each with
    // the release and with v2, never added.
    QTest::addColumn<bool>("bySetting");
    QTest::addColumn<bool>("released"); // the file flashed is the current release
    QTest::newRow("--released-only, plain file") << false << false;
    QTest::newRow("--released-only, the release") << false << true;
    QTest::newRow("setting, plain file") << true << false;
    QTest::newRow("setting, the release") << true << true;
}

void TstRelease::releasedOnly()
{
    QFETCH(bool, bySetting);
    QFETCH(bool, released);
    const QString url = freshUrl("sqlite");
    QVERIFY(cli({ "release", "add", m_v1, "--db", url }).exitCode == 0);
    // The empty port argument is a placeholder, filled at index 1 once the board is started below.
    QStringList args { "--port", "", "--yes", "--db", url, released ? m_v1 : m_v2 };
    if (bySetting) {
        // quorflash.conf under the case's own XDG_CONFIG_HOME, so only this row sees the setting;
        // the QFile closes at the end of its block, before the tool runs.
        QDir().mkpath(m_config + "/quorvane");
        QFile ini(m_config + "/quorvane/quorflash.conf");
        QVERIFY(ini.open(QIODevice::WriteOnly) && ini.write("[General]\nreleasedonly=true\n") > 0);
    } else {
        args << "--released-only";
    }
    const QString dev = m_rig.start();
    QVERIFY(!dev.isEmpty());
    args[1] = dev;
    const Result r = cli(args);
    const QList<RunRecord> runs = stored(url);
    // A refused flash is still recorded, so there is one run either way.
    QCOMPARE(runs.size(), 1);
    if (released) {
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QCOMPARE(runs.first().releaseId, qint64(1));
    } else {
        QCOMPARE(r.exitCode, 3);
        QVERIFY2(r.err.contains("not released for this line"), r.err.constData());
        QCOMPARE(runs.first().result, QStringLiteral("failed"));
        QCOMPARE(runs.first().failureCode, QStringLiteral("not-released"));
        // Release id 0 stands for a run that names no release.
        QCOMPARE(runs.first().releaseId, qint64(0));
    }
}

void TstRelease::databaseDown()
{
    const QString url = freshUrl("sqlite");
    QVERIFY(cli({ "release", "add", m_v1, "--db", url }).exitCode == 0);
    // The socket directory does not exist, so every connection to this database fails.
    const QString down
        = QStringLiteral("postgresql://st@/line?host=%1/nosuchdir").arg(m_home.path());
    // Each flash gets a fresh board and the port and --yes arguments in front of the case's own.
    auto flash = [this](const QStringList &args) {
        const QString dev = m_rig.start();
        return dev.isEmpty() ? Result() : cli(QStringList { "--port", dev, "--yes" } + args);
    };

    // Nothing cached yet: refused, with the reason.
    Result r = flash({ "--released", "--board", "Plover", "--db", down });
    // With the database down and an empty cache there is nothing to flash: exit 3.
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.err.contains("no release of Plover is cached"), r.err.constData());

    // Once seen, the station flashes the release it last saw as current, and says so.
    r = flash({ "--released", "--board", "Plover", "--db", url });
    // Flashing against the reachable SQLite database fills this case's cache.
    QVERIFY2(r.exitCode == 0, r.err.constData());
    r = flash({ "--released", "--board", "Plover", "--db", down });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // The database is down again; the release last seen as current comes from the cache.
    QVERIFY2(r.err.contains("used from the cache"), r.err.constData());
    // Its record waits in the spool and names the release, seen in the cache.
    const QList<RunRecord> spooled
        = HistorySpool(m_data + "/quorvane/quorflash/history-spool.jsonl").records();
    // Two spooled records: the refused first run and this one; the middle run went to the SQLite
    // database.
    QCOMPARE(spooled.size(), 2);
    QCOMPARE(spooled.last().result, QStringLiteral("completed"));
    QCOMPARE(spooled.last().releaseId, qint64(1));
    QCOMPARE(spooled.last().releaseSource, QStringLiteral("cache"));

    // A plain file that is not that release is refused off the database as well.
    r = flash({ "--released-only", "--db", down, m_v2 });
    QCOMPARE(r.exitCode, 3);
    // Even off the database, a file that is not the cached current release is refused.
    QVERIFY2(r.err.contains("not released for this line"), r.err.constData());
}

void TstRelease::eightFetchesAtOnce()
{
    // PostgreSQL when the cluster is up, SQLite otherwise.
    const QString url = m_pgProblem.isEmpty() ? freshUrl("postgresql") : freshUrl("sqlite");
    // 16 MiB of slot images.
    const QString big = m_rig.makeDemo(
        "big", { "--mcu-size", "2048", "--image-size", "8388608,8388608", "--version", "3.1" });
    QVERIFY(!big.isEmpty());
    QVERIFY(cli({ "release", "add", big, "--db", url }).exitCode == 0);
    const QByteArray bytes = SimRig::readAll(big);
    QList<QProcess *> procs;
    // Eight concurrent runs sharing one cache; each port is a path that does not exist.
    for (int i = 0; i < 8; ++i)
        procs << startCli({ "--released", "--board", "Plover", "--port",
                            m_home.path() + QStringLiteral("/no-port-%1").arg(i), "--yes", "--db",
                            url });
    int fetches = 0;
    for (QProcess *p : qAsConst(procs)) {
        const Result r = finish(p);
        // Each got the release whole and went on to its port (which is not there).
        QVERIFY2(r.exitCode == 5, r.err.constData());
        // One fetch in total means exactly one process went to the database and the other seven
        // took its cached copy.
        fetches += r.err.count("fetched release");
    }
    QCOMPARE(fetches, 1);
    QCOMPARE(sha256Of(SimRig::readAll(cacheDir() + '/' + sha256Of(bytes) + ".qfw")),
             sha256Of(bytes));
    // A single .qfw file: no second copy, even with eight writers.
    QCOMPARE(QDir(cacheDir()).entryList({ "*.qfw" }, QDir::Files).size(), 1);
}

void TstRelease::summary()
{
    // Runs put on record directly: two releases' yields and medians worked out by hand.
    const QString url = freshUrl("sqlite");
    QVERIFY(cli({ "release", "add", m_v1, "--db", url }).exitCode == 0);
    const QString s1 = sha256Of(SimRig::readAll(m_v1));
    HistoryTarget t;
    QString e;
    QVERIFY(HistoryTarget::parse(url, &t, &e));
    HistoryDb db(t);
    // Fixed start time; each run below starts 100 s after the one before.
    const QDateTime base(QDate(2026, 12, 1), QTime(8, 0), Qt::UTC);
    struct Run
    {
        const char *sha;
        const char *result;
        int seconds;
    };
    // 64 'e's: a well-formed SHA-256 that is not the hash of any release.
    const QString other(64, QLatin1Char('e'));
    // Release runs: completed in 40, 10 and 20 s, one failed, one aborted; the other container:
    // completed in 30 and 50 s, one lost.
    const QList<Run> runs { { "1", "completed", 40 }, { "1", "completed", 10 },
                            { "1", "completed", 20 }, { "1", "failed", 5 },
                            { "1", "aborted", 1 },    { "2", "completed", 30 },
                            { "2", "completed", 50 }, { "2", "lost", 3 } };
    int n = 0;
    for (const Run &run : runs) {
        RunRecord r = RunRecord::begin("test");
        r.started = base.addSecs(100 * n++);
        // Duration is ended minus started, the seconds given in each entry.
        r.ended = r.started.addSecs(run.seconds);
        r.boardName = "Plover";
        r.containerSha256 = QLatin1String(run.sha) == QLatin1String("1") ? s1 : other;
        r.result = run.result;
        QVERIFY2(db.write(r), qPrintable(db.error()));
    }
    // Closed before the tool opens the same SQLite file.
    db.close();
    const Result r = cli({ "history", "--summary", "--json", "--db", url });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QJsonArray rows = QJsonDocument::fromJson(r.out).array();
    // One summary row per container: the release and the other.
    QCOMPARE(rows.size(), 2);
    // The release first: 3 of 5 completed, median of 10, 20, 40 s.
    QCOMPARE(rows.at(0)["release_id"].toInt(), 1);
    QCOMPARE(rows.at(0)["runs"].toInt(), 5);
    QCOMPARE(rows.at(0)["completed"].toInt(), 3);
    QCOMPARE(rows.at(0)["failed"].toInt(), 1);
    QCOMPARE(rows.at(0)["aborted"].toInt(), 1);
    // Yield is completed over runs: 3 / 5 = 0.6.
    QCOMPARE(rows.at(0)["yield"].toDouble(), 0.6);
    // The median takes completed runs only: sorted 10, 20, 40 gives 20 s, 20000 ms; with the
    // failed and aborted durations of 5 and 1 s it would have been 10 s.
    QCOMPARE(rows.at(0)["median_ms"].toInt(), 20000);
    // A container that is no release: lost counts as failed; the median of two is their mean.
    QVERIFY(rows.at(1)["release_id"].isNull());
    QCOMPARE(rows.at(1)["failed"].toInt(), 1);
    // Completed 30 and 50 s, an even count, so the median is (30 + 50) / 2 = 40 s, 40000 ms.
    QCOMPARE(rows.at(1)["median_ms"].toInt(), 40000);
    const Result csv = cli({ "history", "--summary", "--csv", "--release", "1", "--db", url });
    QCOMPARE(csv.exitCode, 0);
    // Filtered to release 1: a header line plus one row, 2 CRLFs.
    QCOMPARE(csv.out.count("\r\n"), 2);
    // The same counts as the JSON, with the yield printed to four decimals.
    QVERIFY(csv.out.contains(",5,3,1,1,0.6000,20000\r\n"));
}

// Runs the tests under a QCoreApplication with no GUI.
QTEST_GUILESS_MAIN(TstRelease)
#include "tst_release.moc"
