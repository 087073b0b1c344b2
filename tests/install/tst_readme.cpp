// SPDX-License-Identifier: Apache-2.0
// The README's commands, taken from the README itself and run as written against this build
// with a private HOME: the quick start, packing a container and looking into it, the history
// listing, and the grants a station's database role needs. When the README and the programs
// drift apart, this fails. Only the placeholders the README spells in capitals (FILE.qfw,
// HEX32, NAME, N, URL) are filled in, each with the value named here.

#include "historydb.h"
#include "packfixture.h"
#include "pgcluster.h"
#include "runrecord.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace PackFixture;

namespace {

struct Block
{
    QString heading; // the nearest heading above, without its #s
    QString language;
    QStringList lines;
};

QList<Block> readmeBlocks()
{
    QFile f(qEnvironmentVariable("QUOR_SOURCE_DIR") + "/README.md");
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<Block> blocks;
    QString heading;
    bool inBlock = false;
    for (const QString &line : QString::fromUtf8(f.readAll()).split('\n')) {
        if (line.startsWith(QLatin1String("```"))) {
            if (!inBlock)
                blocks.append({ heading, line.mid(3).trimmed(), {} });
            inBlock = !inBlock;
        } else if (inBlock) {
            blocks.last().lines << line;
        } else if (line.startsWith('#')) {
            heading = line.section(' ', 1).trimmed();
        }
    }
    return blocks;
}

// The shell commands of the first block of that language under `heading`: continued lines
// joined, the comments after them dropped.
QStringList commandsUnder(const QString &heading, const QString &language = "sh")
{
    for (const Block &b : readmeBlocks()) {
        if (b.heading != heading || b.language != language)
            continue;
        QStringList commands;
        QString pending;
        for (QString line : b.lines) {
            if (language == QLatin1String("sh")) {
                static const QRegularExpression comment(QStringLiteral("\\s+#\\s.*$"));
                line.remove(comment);
            }
            if (line.endsWith('\\')) {
                pending += line.chopped(1);
                continue;
            }
            const QString command = (pending + line).simplified();
            pending.clear();
            if (!command.isEmpty())
                commands << command;
        }
        return commands;
    }
    return {};
}

struct Result
{
    int code = -1;
    QByteArray out;
    QByteArray err;
};

QString buildDir()
{
    return qEnvironmentVariable("QUOR_BINARY_DIR");
}

// Runs a command line through sh, as a reader would type it, with this build's programs
// first on PATH and HOME and the XDG folders in `home`.
Result shell(const QString &command, const QString &workDir, const QString &home,
             const QMap<QString, QString> &extraEnv = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QStringList path;
    for (const char *p : { "tools/quorflash-cli", "tools/qfwtool", "tools/quorsim" })
        path << buildDir() + "/" + QLatin1String(p);
    env.insert("PATH", path.join(':') + ':' + env.value("PATH"));
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("XDG_RUNTIME_DIR", home + "/run");
    QDir().mkpath(home + "/run");
    QFile::setPermissions(home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it)
        env.insert(it.key(), it.value());
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(workDir);
    p.start("sh", { "-c", command });
    Result r;
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// A run on record: a failed one on a Plover in December 2026.
RunRecord fixtureRun(const QString &id)
{
    RunRecord r = RunRecord::begin(QStringLiteral("2.33.0+git20261201.1.abcdef0"));
    r.runId = id;
    r.started = QDateTime(QDate(2026, 12, 5), QTime(10, 0), Qt::UTC);
    r.ended = r.started.addSecs(60);
    r.boardName = QStringLiteral("Plover");
    r.boardId = 3;
    r.port = QStringLiteral("ttyUSB0");
    r.containerFile = QStringLiteral("fw.qfw");
    r.result = QStringLiteral("failed");
    r.failureCode = QStringLiteral("board-silent");
    r.failureText = QStringLiteral("Retry limit reached");
    return r;
}

bool writeRecord(const QString &url, const RunRecord &r, QString *error)
{
    HistoryTarget target;
    if (!HistoryTarget::parse(url, &target, error))
        return false;
    HistoryDb db(target);
    if (db.write(r))
        return true;
    *error = db.error();
    return false;
}

} // namespace

class TstReadme : public QObject
{
    Q_OBJECT
private slots:
    void quickStart();
    void containerCommands();
    void historyListing_data();
    void historyListing();
    void databaseGrants();

private:
    QTemporaryDir m_home;
};

// Not run here (scripts/test is what runs this test): each command is the tree's own script.
void TstReadme::quickStart()
{
    const QStringList commands = commandsUnder("quorflash");
    QCOMPARE(commands.size(), 2);
    for (const QString &command : commands) {
        const QFileInfo script(qEnvironmentVariable("QUOR_SOURCE_DIR") + "/"
                               + command.section(' ', 0, 0));
        QVERIFY2(script.isFile() && script.isExecutable(), qPrintable(command));
    }
}

// "The same from a script": pack, info and extract, then quorflash-cli info on the container.
void TstReadme::containerCommands()
{
    QStringList commands = commandsUnder("Creating a container");
    QCOMPARE(commands.size(), 3);
    QVERIFY2(commands.first().startsWith("qfwtool pack "), qPrintable(commands.first()));
    // The inputs the pack line names: an S-record file, a binary and a ready image.
    QTemporaryDir work;
    QVERIFY(QDir(work.path()).mkpath("firmware"));
    QVERIFY(makeSRecords(work.filePath("firmware/app.mhx"), McuData()));
    QVERIFY(writeFile(work.filePath("fpga.bin"), pattern(3000, 7)));
    QVERIFY(writeFile(work.filePath("ready.img"), readyImage(pattern(800, 9))));
    // HEX32 is the key the pack line gave.
    const QString key
        = QRegularExpression("key=([0-9a-fA-F]{32})").match(commands.first()).captured(1);
    QVERIFY(!key.isEmpty());
    commands.replaceInStrings("HEX32", key);
    // The quorflash-cli block's "info FILE.qfw", on the container just packed.
    const QStringList cli
        = commandsUnder("quorflash-cli").filter(QRegularExpression("^quorflash-cli info "));
    QCOMPARE(cli.size(), 1);
    commands << QString(cli.first()).replace("FILE.qfw", "out.qfw");

    for (const QString &command : commands) {
        const Result r = shell(command, work.path(), m_home.path());
        QVERIFY2(r.code == 0, qPrintable(command + "\n" + r.out + r.err));
    }
    QVERIFY(QFile::exists(work.filePath("out.qfw")));
    QVERIFY2(!QDir(work.filePath("dir")).entryList(QDir::Files).isEmpty(), "extract wrote nothing");
}

void TstReadme::historyListing_data()
{
    QTest::addColumn<bool>("options"); // every option of the usage line, or none
    QTest::newRow("every option, the first of each choice") << true;
    QTest::newRow("no option: the default database") << false;
}

// The usage line of "Run history": with its options filled in, and without any.
void TstReadme::historyListing()
{
    QFETCH(bool, options);
    QStringList lines
        = commandsUnder("Run history").filter(QRegularExpression("^quorflash-cli history "));
    QCOMPARE(lines.size(), 1);
    QString command = lines.first();
    const QString db = m_home.filePath(".local/share/quorvane/quorflash/history.sqlite");
    static const QRegularExpression optional(QStringLiteral("\\[([^\\]]*)\\]"));
    if (options) {
        // "[--limit N|--all]" takes "--limit N"; then the placeholders.
        QRegularExpressionMatch m;
        while ((m = optional.match(command)).hasMatch())
            command.replace(m.capturedStart(), m.capturedLength(),
                            m.captured(1).section('|', 0, 0));
        command.replace(QRegularExpression("\\bNAME\\b"), "Plover")
            .replace(QRegularExpression("\\bN\\b"), "5")
            .replace(QRegularExpression("\\bURL\\b"), db);
    } else {
        command.remove(optional);
    }
    QVERIFY2(!command.contains('[') && !command.contains('|'), qPrintable(command));
    if (!QFile::exists(db)) {
        QVERIFY(QDir().mkpath(QFileInfo(db).path()));
        QString error;
        QVERIFY2(writeRecord(db, fixtureRun("readme-1"), &error), qPrintable(error));
    }
    const Result r = shell(command, m_home.path(), m_home.path());
    QVERIFY2(r.code == 0, qPrintable(command + "\n" + r.err));
    QVERIFY2(r.out.contains("readme-1") || r.out.contains("Plover"), r.out.constData());
}

// The schema made by the administrator's first run, then the README's grants as written:
// a station's role records a run and lists the history with nothing more.
void TstReadme::databaseGrants()
{
    QStringList grants = commandsUnder("Run history", "sql");
    QVERIFY(!grants.isEmpty());
    if (QStandardPaths::findExecutable("psql").isEmpty())
        QSKIP("psql is missing (run scripts/deps)");
    PgCluster pg;
    const QString why = pg.start();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QVERIFY(pg.createDb("flash"));
    qputenv("PGPASSWORD", pg.password().toUtf8());
    QString error;
    QVERIFY2(writeRecord(pg.url("flash"), fixtureRun("admin-1"), &error), qPrintable(error));

    const QString station = "quorflash_station";
    const QString stationPassword = "station-pw-1";
    auto psql = [&](const QString &sql) {
        return shell(QStringLiteral("psql -v ON_ERROR_STOP=1 -q -h '%1' -U '%2' -d flash")
                             .arg(pg.socketDir(), pg.user())
                         + " -c \"" + QString(sql).replace('"', "\\\"") + "\"",
                     m_home.path(), m_home.path(), { { "PGPASSWORD", pg.password() } });
    };
    Result r
        = psql(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(station, stationPassword));
    QVERIFY2(r.code == 0, r.err.constData());
    for (const QString &grant : grants) {
        r = psql(grant);
        QVERIFY2(r.code == 0, qPrintable(grant + "\n" + r.err));
    }

    // As the station: a run on record, and the listing of both.
    const QString stationUrl
        = QStringLiteral("postgresql://%1@/flash?host=%2").arg(station, pg.socketDir());
    qputenv("PGPASSWORD", stationPassword.toUtf8());
    const bool written = writeRecord(stationUrl, fixtureRun("station-1"), &error);
    qputenv("PGPASSWORD", pg.password().toUtf8());
    QVERIFY2(written, qPrintable(error));
    r = shell("quorflash-cli history --csv --db '" + stationUrl + "'", m_home.path(), m_home.path(),
              { { "PGPASSWORD", stationPassword } });
    QVERIFY2(r.code == 0, r.err.constData());
    QVERIFY2(r.out.contains("station-1") && r.out.contains("admin-1"), r.out.constData());
}

QTEST_GUILESS_MAIN(TstReadme)
#include "tst_readme.moc"
