// SPDX-License-Identifier: Apache-2.0
#include "debuglogger.h"
#include "logcategories.h"
#include "toollogging.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Standard error into a file while alive.
class StderrCapture
{
public:
    // Flushes standard error first so output buffered earlier still reaches the old target, then
    // keeps a duplicate of descriptor 2 to restore later. The capture file is opened with "w", so
    // each capture starts empty. If it cannot be opened, standard error stays where it was and
    // nothing is captured.
    explicit StderrCapture(const QString &path)
    {
        std::fflush(stderr);
        m_saved = ::dup(2);
        m_file = std::fopen(QFile::encodeName(path).constData(), "w");
        if (m_file)
            ::dup2(::fileno(m_file), 2);
    }
    // Flushes again before putting descriptor 2 back, so everything written while the capture
    // lived lands in the file, then closes the saved duplicate.
    ~StderrCapture()
    {
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        if (m_file)
            std::fclose(m_file);
    }

private:
    int m_saved = -1;
    FILE *m_file = nullptr;
};

// Returns an empty array when the file cannot be opened, which the checks below read as nothing
// written.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TstToolLogging : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void sinks_data();
    void sinks();
    void unopenableFile();
    void fileThatCannotGrow();

private:
    QTemporaryDir m_dir;
};

void TstToolLogging::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Logging rules from the environment would change which categories print, so every expectation
    // below assumes they are unset.
    QVERIFY2(qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"), "run without QT_LOGGING_RULES");
}

void TstToolLogging::sinks_data()
{
    // Four rows cover each mix of -v (debug output on standard error) and --log (a log file).
    QTest::addColumn<bool>("verbose");
    QTest::addColumn<bool>("toFile");
    QTest::newRow("quiet") << false << false;
    QTest::newRow("-v") << true << false;
    QTest::newRow("--log") << false << true;
    QTest::newRow("-v --log") << true << true;
}

void TstToolLogging::sinks()
{
    QFETCH(bool, verbose);
    QFETCH(bool, toFile);
    // The data tag names the per-row log and error files, so rows never share a file.
    const QString tag = QTest::currentDataTag();
    const QString logPath = m_dir.filePath(tag + ".log");
    const QString errPath = m_dir.filePath(tag + ".err");
    {
        // An existing log is appended to.
        QFile old(logPath);
        // WriteOnly truncates, so the file holds exactly one line before setUp runs.
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("earlier run\n");
    }
    {
        StderrCapture capture(errPath);
        QString error;
        // With an empty path setUp opens no file, so the rows without --log must leave the old
        // file untouched.
        QVERIFY(ToolLogging::setUp(verbose, toFile ? logPath : QString(), &error));
        qCDebug(lcLink, "link line %d", 7);
        DebugLogger::log(lcMcu(), DebugLogger::Warning, QStringLiteral("mcu line"));
        qDebug("plain line");
        qWarning("a warning");
        // The reset runs inside the capture's scope so anything it prints is still captured, and
        // it closes the log before its contents are read.
        QVERIFY(ToolLogging::setUp(false, QString(), &error)); // closes the file
    }
    const QByteArray err = contents(errPath);
    // Debug lines reach standard error only with -v, as "category: message"; warnings reach it in
    // every row with a "Warning: " prefix.
    QCOMPARE(err.contains("quorflash.link: link line 7\n"), verbose);
    QCOMPARE(err.contains("quorflash.mcu: mcu line\n"), verbose);
    QCOMPARE(err.contains("plain line"), verbose);
    QVERIFY2(err.contains("Warning: a warning\n"), err.constData());

    // The file ends with a newline, so split yields an empty last element: "earlier run\n" alone
    // gives two elements.
    const QList<QByteArray> lines = contents(logPath).split('\n');
    QCOMPARE(lines.first(), QByteArray("earlier run"));
    if (!toFile) {
        QCOMPARE(lines.size(), 2);
        return;
    }
    // The prefix is 24 characters (10 for the date, a space, 12 for the time, a space), which is
    // cut off below once it matches.
    const QRegularExpression stamp("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} ");
    QStringList rest;
    // Skips the earlier run's line and the empty element after the final newline.
    for (const QByteArray &l : lines.mid(1, lines.size() - 2)) {
        const QString line = QString::fromUtf8(l);
        QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
        rest << line.mid(24);
    }
    // Category debug lines reach the file even without -v; only the uncategorized qDebug line
    // depends on it. The order follows the calls.
    QStringList want { "quorflash.link: link line 7", "quorflash.mcu: mcu line" };
    if (verbose)
        want << "plain line";
    want << "Warning: a warning";
    QCOMPARE(rest, want);
}

void TstToolLogging::unopenableFile()
{
    QString error;
    const QString path = m_dir.filePath("no-such-dir/x.log");
    // The parent folder does not exist, so opening fails; setUp must return false and name the
    // path in its error.
    QVERIFY(!ToolLogging::setUp(true, path, &error));
    QVERIFY2(error.contains(path), qPrintable(error));
}

// A log that cannot grow (a file size limit) is reported once, and the tool lives on.
void TstToolLogging::fileThatCannotGrow()
{
    const QString logPath = m_dir.filePath("limited.log");
    const QString errPath = m_dir.filePath("limited.err");
    rlimit saved {};
    // The saved limits are put back afterwards, since a lowered limit would hold for the rest of
    // this process.
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    {
        StderrCapture capture(errPath);
        QString error;
        QVERIFY(ToolLogging::setUp(false, logPath, &error));
        rlimit low = saved;
        // Only the soft limit drops to 200 bytes; every timestamped line is longer than 24 bytes,
        // so 20 lines pass the limit well before the loop ends.
        low.rlim_cur = 200;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &low), 0);
        for (int i = 0; i < 20; ++i)
            qCDebug(lcRun, "line %d of a run", i);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &saved), 0);
        QVERIFY(ToolLogging::setUp(false, QString(), &error));
    }
    const QByteArray err = contents(errPath);
    // Twenty failing writes must produce a single report.
    QCOMPARE(err.count("cannot write the log file"), 1);
    QVERIFY(err.contains(logPath.toLocal8Bit()));
    QVERIFY(!err.contains("line 19 of a run")); // debug lines stay off standard error
    // The log keeps no more than the 200 bytes the limit allowed.
    QVERIFY(contents(logPath).size() <= 200);
}

QTEST_GUILESS_MAIN(TstToolLogging)
#include "tst_toollogging.moc"
