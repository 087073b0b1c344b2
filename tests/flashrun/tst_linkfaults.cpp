// quorflash-cli against the virtual board through a relay that breaks the line the ways real
// boards and cables do: each fault ends in a board that is flashed after all (byte for byte),
// or in the exit code and the words that name it, within a bound. Also the port: one device
// is one user whatever its name, and a relative path works.

#include "ptyrelay.h"
#include "simrig.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QtTest>

#include <csignal>

class TstLinkFaults : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void faults_data();
    void faults();
    void abortPutsTheBoardBack();
    void oneDeviceTwoNames();
    void relativePath();
    void probeNamesTheReply();

private:
    // Outcome of one CLI run: exitCode stays -1 unless the process exited normally, out and err
    // are everything it wrote, and ms is the wall time measured by run().
    struct Result
    {
        int exitCode = -1;
        QByteArray out, err;
        qint64 ms = 0;
    };
    // Points XDG_CONFIG_HOME and HOME at m_config so that every run reads the settings file
    // written in initTestCase. The process is parented to the test object, and callers delete it
    // themselves once they are done with it.
    QProcess *startCli(const QStringList &args, const QString &workDir = QString());
    // Runs the CLI with the test's event loop going (the relay lives in it).
    Result run(const QStringList &args, int timeoutMs, const QString &workDir = QString());

    SimRig m_rig;
    // Stands in as the user's config home for every CLI run, and holds the settings file made once
    // in initTestCase.
    QTemporaryDir m_config;
    // Maps each demo key from initTestCase to the image path that makeDemo returned, and test rows
    // pick their demo by key.
    QMap<QString, QString> m_demos;
};

void TstLinkFaults::initTestCase()
{
    QVERIFY(QFile::exists(m_rig.tool("tools/quorflash-cli/quorflash-cli")));
    // Only "mcu" has a nonzero MCU size. The others are slot images alone, from 4096 bytes ("4k")
    // up to 8388608 bytes ("8m").
    const QMap<QString, QStringList> demos {
        { "slots", { "--mcu-size", "0", "--image-size", "20000" } },
        { "mcu", { "--mcu-size", "4096", "--image-size", "3000" } },
        { "4k", { "--mcu-size", "0", "--image-size", "4096" } },
        { "8m", { "--mcu-size", "0", "--image-size", "8388608" } },
        { "big", { "--mcu-size", "0", "--image-size", "600000" } },
    };
    for (auto it = demos.cbegin(); it != demos.cend(); ++it) {
        const QString path = m_rig.makeDemo(it.key(), it.value());
        // An empty path means makeDemo failed, and the message names the demo key.
        QVERIFY2(!path.isEmpty(), qPrintable(it.key()));
        m_demos.insert(it.key(), path);
    }
    // Short stall bounds, as a user would set them in the settings file.
    QDir().mkpath(m_config.path() + "/quorvane");
    QFile conf(m_config.path() + "/quorvane/quorflash.conf");
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("[General]\nerasestall=2\ninfostall=2\n");
    conf.close();
}

void TstLinkFaults::cleanup()
{
    m_rig.stop();
}

QProcess *TstLinkFaults::startCli(const QStringList &args, const QString &workDir)
{
    auto *p = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", m_config.path());
    env.insert("HOME", m_config.path());
    env.insert("QUORFLASH_TICK_MS", "200");
    env.insert("QUORFLASH_RTS_MS", "100");
    p->setProcessEnvironment(env);
    if (!workDir.isEmpty())
        p->setWorkingDirectory(workDir);
    p->start(m_rig.tool("tools/quorflash-cli/quorflash-cli"), args);
    return p;
}

TstLinkFaults::Result TstLinkFaults::run(const QStringList &args, int timeoutMs,
                                         const QString &workDir)
{
    // The timer starts before the process does, so r.ms includes the tool's start-up.
    QElapsedTimer t;
    t.start();
    QProcess *p = startCli(args, workDir);
    // Closing stdin makes any prompt read end of input at once instead of waiting.
    p->closeWriteChannel();
    // The state is polled every 20 ms, so r.ms can overshoot the real end by about that much.
    while (p->state() != QProcess::NotRunning && t.elapsed() < timeoutMs)
        QTest::qWait(20);
    Result r;
    r.ms = t.elapsed();
    // Killing the process makes exitStatus report a crash, so exitCode becomes -1 and matches no
    // expected code in the rows.
    if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(2000);
        qWarning("quorflash-cli did not end within %d ms", timeoutMs);
    }
    r.exitCode = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    r.out = p->readAllStandardOutput();
    r.err = p->readAllStandardError();
    delete p;
    return r;
}

// Each row pairs a relay fault, and the extra arguments for the virtual board, with the exit code,
// words and time bound the CLI must show. holds=0 skips the content check, and maxFrames=0 skips
// the frame limit.
void TstLinkFaults::faults_data()
{
    QTest::addColumn<int>("fault"); // PtyRelay::Fault
    QTest::addColumn<int>("param");
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QString>("demo");
    QTest::addColumn<QStringList>("cliArgs");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("words"); // each somewhere in the output
    QTest::addColumn<int>("boundSec");
    QTest::addColumn<int>("holds"); // slot images the board must hold afterwards; -1: and MCU
    QTest::addColumn<int>("maxFrames"); // frames the tool may send (0: any)

    const QStringList none;
    // This row passes only if the tool's JSON text reports the failed rate change and the board
    // still ends up holding the slot image.
    QTest::newRow("rate not confirmed: falls back and flashes")
        << int(PtyRelay::HoldRate) << 0 << none << "slots"
        << QStringList { "--json", "--max-baud", "921600" } << 0
        << QStringList { "\"text\":\"Changing rate to 921600... failed, staying at 115200\"" } << 40
        << 1 << 0;
    QTest::newRow("rate not confirmed: the summary and -v say so")
        << int(PtyRelay::HoldRate) << 0 << none << "slots"
        << QStringList { "-v", "--max-baud", "921600" } << 0
        << QStringList { "Slot image 1: Changing rate to 921600... failed, staying at 115200, ",
                         "quorflash.master: Changing rate to 921600... failed, staying at 115200" }
        << 40 << 1 << 0;
    QTest::newRow("board restarts behind the open port")
        << int(PtyRelay::Restart) << 40 << none << "slots" << QStringList { "--retries", "2" } << 0
        << QStringList { "MCU Reset wait... try(1)" } << 40 << 1 << 0;
    QTest::newRow("reply with another function")
        << int(PtyRelay::SwapFunction) << 0 << none << "slots" << none << 7
        << QStringList { "unexpected reply to node information (function 2, expected 1)" } << 20
        << 0 << 0;
    QTest::newRow("noise during the boot-ROM catch")
        << int(PtyRelay::Noise) << 700 << none << "mcu" << QStringList { "--retries", "1" } << 0
        << QStringList() << 60 << -1 << 0;
    // A board that reports busy forever must fail with code 7 within 20 s. The limit of 200 frames
    // also bounds how often the tool may poll it.
    QTest::newRow("busy erase, 4 KB container")
        << int(PtyRelay::Pass) << 0 << QStringList { "--erase-busy-always" } << "4k" << none << 7
        << QStringList { "the board kept reporting busy during erase", "Board busy, waiting" } << 20
        << 0 << 200;
    // The slot is 0x10000 bytes at offset 0x1000000, so the 8 MB image cannot be erased faster
    // than the 4 KB one. The bound is raised to 25 s for that.
    QTest::newRow("busy erase, 8 MB container")
        << int(PtyRelay::Pass) << 0
        << QStringList { "--erase-busy-always", "--slot", "1:1:0x1000000:0x10000" } << "8m" << none
        << 7 << QStringList { "the board kept reporting busy during erase" } << 25 << 0 << 200;
    QTest::newRow("busy node information")
        << int(PtyRelay::Pass) << 0 << QStringList { "--info-busy", "1000000000" } << "4k" << none
        << 7 << QStringList { "the board kept reporting busy during node information" } << 20 << 0
        << 200;
    QTest::newRow("unknown erase status")
        << int(PtyRelay::Pass) << 0 << QStringList { "--erase-fault", "bad-status" } << "4k" << none
        << 7
        << QStringList { "Flash slot protocol error: unknown erase status 9 (expected 0, 1 or 2)" }
        << 20 << 0 << 0;
    // With StrictRate, the tool's bytes reach the board only while both sides agree on the rate.
    // The failure must still be followed by the board's return to 115200.
    QTest::newRow("failure at 921600: the board is asked back to 115200")
        << int(PtyRelay::StrictRate) << 0 << QStringList { "--erase-fault", "bad-status" } << "4k"
        << QStringList { "-v", "--max-baud", "921600" } << 7
        << QStringList { "BLM: board back at 115200", "unknown erase status 9" } << 20 << 0 << 0;
    QTest::newRow("malformed erase reply")
        << int(PtyRelay::Pass) << 0 << QStringList { "--erase-fault", "wrong-form" } << "4k" << none
        << 8 << QStringList { "Flash slot erase failed: malformed reply to erase" } << 20 << 0 << 0;
    QTest::newRow("MCU page unanswered")
        << int(PtyRelay::Pass) << 0 << QStringList { "--mcu-page-silent", "2" } << "mcu" << none
        << 6 << QStringList { "board did not answer MCU page 2 of" } << 40 << 0 << 0;
}

void TstLinkFaults::faults()
{
    QFETCH(int, fault);
    QFETCH(int, param);
    QFETCH(QStringList, simArgs);
    QFETCH(QString, demo);
    QFETCH(QStringList, cliArgs);
    QFETCH(int, boundSec);
    QFETCH(int, holds);
    QFETCH(int, maxFrames);

    // The board starts with the row's arguments, and the relay sits between its device and the
    // port that the CLI is given.
    const QString board = m_rig.start(simArgs);
    QVERIFY(!board.isEmpty());
    PtyRelay relay(PtyRelay::Fault(fault), param);
    QVERIFY(!relay.path().isEmpty());
    QVERIFY(relay.connectBoard(board));
    // The Restart fault relaunches the board through this callback with the same simArgs, so the
    // restarted board behaves like the first one.
    relay.setRestarter([this, simArgs] { return m_rig.start(simArgs); });

    // The kill timeout is 30 s past the bound, so an overrun is measured and reported at the bound
    // check below. For example, boundSec 20 only kills the tool at 50000 ms, yet it still has to
    // end before 20000.
    const Result r = run(QStringList { "--port", relay.path(), "--yes" } + cliArgs
                             + QStringList { m_demos.value(demo) },
                         boundSec * 1000 + 30000);
    // The expected words may appear on either stream, so both are searched together.
    const QByteArray all = r.out + r.err;
    QTEST(r.exitCode, "exitCode");
    QVERIFY2(r.ms < boundSec * 1000, qPrintable(QString("%1 ms").arg(r.ms)));
    QFETCH(QStringList, words);
    for (const QString &w : words)
        QVERIFY2(all.contains(w.toUtf8()), all.right(3000).constData());
    // No reason is a bare number: the failure line says more than its code.
    if (r.exitCode != 0)
        QVERIFY2(!r.err.contains("Unknown local error") && !r.err.contains("(Error: 512)"),
                 r.err.constData());
    if (maxFrames > 0)
        QVERIFY2(relay.framesFromTool() <= maxFrames,
                 qPrintable(QString::number(relay.framesFromTool())));
    // Each fault must actually have happened once, or the row would pass without exercising it.
    if (fault == PtyRelay::SwapFunction)
        QCOMPARE(relay.swapped(), 1);
    if (fault == PtyRelay::Restart)
        QCOMPARE(relay.restarts(), 1);
    if (fault == PtyRelay::Noise)
        QVERIFY(relay.noiseBytes() > 50);
    // The board is stopped first so that its final contents can be read. For example, holds -1
    // calls boardHolds(dir, true, 1), meaning MCU plus one slot image, and holds 1 calls
    // boardHolds(dir, false, 1).
    if (holds != 0) {
        m_rig.stop();
        QVERIFY(m_rig.boardHolds(QFileInfo(m_demos.value(demo)).path(), holds < 0,
                                 holds < 0 ? 1 : holds));
    }
}

void TstLinkFaults::abortPutsTheBoardBack()
{
    // The board's line and the tool's must agree for the tool's bytes to arrive. An abort at
    // 921600 leaves the board at 115200 again, so the next run finds it.
    const QStringList sim { "--slot", "1:1:0x100000:0x8000" };
    const QString board = m_rig.start(sim);
    QVERIFY(!board.isEmpty());
    PtyRelay relay(PtyRelay::StrictRate);
    QVERIFY(relay.connectBoard(board));
    const QString demo = m_demos.value("big");
    // The "big" 600000-byte image keeps the upload running long enough to interrupt it.
    QProcess *p = startCli({ "--port", relay.path(), "--yes", "--max-baud", "921600", "-v", demo });
    QByteArray out;
    // Each call to readAllStandardOutput consumes what it returns, so the output is gathered in
    // out until the upload line appears.
    QTRY_VERIFY2_WITH_TIMEOUT((out += p->readAllStandardOutput()).contains("Uploading flash image"),
                              (out + p->readAllStandardError().right(3000)).constData(), 20000);
    ::kill(pid_t(p->processId()), SIGINT);
    QTRY_VERIFY_WITH_TIMEOUT(p->state() == QProcess::NotRunning, 10000);
    // Exit code 130 is the tool's answer to SIGINT, which shows the abort went through its own
    // handler.
    QCOMPARE(p->exitCode(), 130);
    const QByteArray err = p->readAllStandardError();
    QVERIFY2(err.contains("BLM: board back at 115200"), err.right(2000).constData());
    delete p;

    // Without --max-baud and with no retries, this run succeeds only if the board is already back
    // at 115200.
    const Result r = run({ "--port", relay.path(), "--yes", "--retries", "0", demo }, 60000);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    m_rig.stop();
    QVERIFY(m_rig.boardHolds(QFileInfo(demo).path(), false, 1));
}

void TstLinkFaults::oneDeviceTwoNames()
{
    // A board that never answers keeps the first run on its port through a symlink; the
    // device's own name is refused all the same.
    const QString link = m_rig.dir() + "/board-link";
    // With --silent-after 0 the board never answers, so the holder stays connected and keeps the
    // port busy.
    const QString board = m_rig.start({ "--silent-after", "0", "--link", link });
    QVERIFY(!board.isEmpty());
    QVERIFY(QFileInfo(link).isSymLink());
    const QString demo = m_demos.value("4k");
    // One hundred retries keep the holder on the port for the whole test. SIGINT ends it at the
    // close.
    QProcess *holder = startCli({ "--port", link, "--yes", "--retries", "100", demo });
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += holder->readAllStandardOutput()).contains("MCU Connecting"),
                             20000);
    // Both names lead to the same device: the board's own path, and the symlink reached through
    // "../<dir name>", a spelling different from the holder's.
    for (const QString &name :
         { board, m_rig.dir() + "/../" + QDir(m_rig.dir()).dirName() + "/board-link" }) {
        const Result r = run({ "--port", name, "--yes", demo }, 20000);
        // Exit code 5 with "could not be opened" is how the tool refuses a port already in use.
        QCOMPARE(r.exitCode, 5);
        QVERIFY2(r.err.contains("could not be opened"), r.err.constData());
    }
    ::kill(pid_t(holder->processId()), SIGINT);
    QVERIFY(holder->waitForFinished(10000));
    QCOMPARE(holder->exitCode(), 130);
    delete holder;
}

void TstLinkFaults::relativePath()
{
    QVERIFY(QDir().mkpath(m_rig.dir() + "/links"));
    const QString board = m_rig.start({ "--link", m_rig.dir() + "/links/board" });
    QVERIFY(!board.isEmpty());
    const QString demo = m_demos.value("4k");
    // "./links/board" resolves against the working directory m_rig.dir(), where the symlink was
    // made.
    const Result r = run({ "--port", "./links/board", "--yes", demo }, 30000, m_rig.dir());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    m_rig.stop();
    QVERIFY(m_rig.boardHolds(QFileInfo(demo).path(), false, 1));
}

void TstLinkFaults::probeNamesTheReply()
{
    const QString board = m_rig.start();
    QVERIFY(!board.isEmpty());
    PtyRelay relay(PtyRelay::SwapFunction);
    QVERIFY(relay.connectBoard(board));
    // The probe subcommand must fail with code 7, and its stderr must be exactly one line naming
    // the swapped function.
    const Result r = run({ "probe", "--port", relay.path() }, 20000);
    QCOMPARE(r.exitCode, 7);
    QCOMPARE(QString::fromLocal8Bit(r.err),
             QStringLiteral("Probe failed: unexpected reply to node information (function 2, "
                            "expected 1)\n"));
}

QTEST_GUILESS_MAIN(TstLinkFaults)
#include "tst_linkfaults.moc"
