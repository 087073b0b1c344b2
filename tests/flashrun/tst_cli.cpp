// quorflash-cli against the virtual board: a whole run with exit 0 and the board holding the
// inputs byte for byte, and each kind of failure with its exit code and text.

#include "simrig.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A line with no board behind it, or a 465 boot ROM that answers the first sync byte and
// then nothing. Reads whatever the tool sends, so that its writes never block; needs the
// test's event loop.
class SilentLine
{
public:
    explicit SilentLine(bool answerOneSync)
        : m_answer(answerOneSync)
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        m_path = QString::fromLocal8Bit(::ptsname(m_master));
        // Held open so that the tool's own close and reopen see no hang-up.
        m_slave = ::open(m_path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        termios t;
        if (m_slave < 0 || ::tcgetattr(m_slave, &t) != 0) {
            m_path.clear();
            return;
        }
        ::cfmakeraw(&t);
        ::tcsetattr(m_slave, TCSANOW, &t);
        m_notifier = new QSocketNotifier(m_master, QSocketNotifier::Read);
        QObject::connect(m_notifier, &QSocketNotifier::activated, [this] { drain(); });
    }
    ~SilentLine()
    {
        delete m_notifier;
        if (m_slave >= 0)
            ::close(m_slave);
        if (m_master >= 0)
            ::close(m_master);
    }
    QString path() const { return m_path; }

private:
    void drain()
    {
        char buf[512];
        ssize_t n;
        while ((n = ::read(m_master, buf, sizeof buf)) > 0) {
            if (m_answer && QByteArray(buf, int(n)).contains('\x56')) {
                m_answer = false;
                const char ack = '\x46';
                if (::write(m_master, &ack, 1) != 1)
                    qWarning("SilentLine: answer not written");
            }
        }
    }

    bool m_answer;
    int m_master = -1;
    int m_slave = -1;
    QString m_path;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace

class TstCli : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void wholeRunWithJsonStream();
    void secondRunOnTheSameBoard();
    void creatorPackedContainer();
    void failures_data();
    void failures();
    void silentBootloaderIsResetOnTheTerminal();
    void unattendedRunEnds_data();
    void unattendedRunEnds();
    void interruptAborts_data();
    void interruptAborts();
    void noConfirmationStartsNothing();

private:
    struct Result
    {
        int exitCode = -1;
        QByteArray out, err;
    };
    Result runCli(const QStringList &args, const QByteArray &input = QByteArray(),
                  int timeoutMs = 60000);
    // As runCli, with the event loop running while it waits (for a SilentLine).
    Result runCliInLoop(const QStringList &args, int timeoutMs);
    QProcess *startCli(const QStringList &args);

    SimRig m_rig;
    QString m_demo;
    QTemporaryDir m_config;
};

void TstCli::initTestCase()
{
    QVERIFY(QFile::exists(m_rig.tool("tools/quorflash-cli/quorflash-cli")));
    m_demo = m_rig.makeDemo("demo", { "--mcu-size", "4096", "--image-size", "20000,9000" });
    QVERIFY(!m_demo.isEmpty());
}

void TstCli::cleanup()
{
    m_rig.stop();
}

QProcess *TstCli::startCli(const QStringList &args)
{
    auto *p = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Settings of a fresh user; short pauses between the steps of the run.
    env.insert("XDG_CONFIG_HOME", m_config.path());
    env.insert("HOME", m_config.path());
    env.insert("QUORFLASH_TICK_MS", "200");
    env.insert("QUORFLASH_RTS_MS", "100");
    p->setProcessEnvironment(env);
    p->start(m_rig.tool("tools/quorflash-cli/quorflash-cli"), args);
    return p;
}

TstCli::Result TstCli::runCli(const QStringList &args, const QByteArray &input, int timeoutMs)
{
    QProcess *p = startCli(args);
    if (!input.isEmpty())
        p->write(input);
    p->closeWriteChannel();
    Result r;
    if (!p->waitForFinished(timeoutMs)) {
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

TstCli::Result TstCli::runCliInLoop(const QStringList &args, int timeoutMs)
{
    QProcess *p = startCli(args);
    p->closeWriteChannel();
    QElapsedTimer t;
    t.start();
    while (p->state() != QProcess::NotRunning && t.elapsed() < timeoutMs)
        QTest::qWait(50);
    Result r;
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

void TstCli::wholeRunWithJsonStream()
{
    const QString dev = m_rig.start();
    QVERIFY(!dev.isEmpty());
    const Result r
        = runCli({ "--port", dev, "--yes", "--json", "-v", "--max-baud", "921600", m_demo });
    QCOMPARE(r.exitCode, 0);

    QList<QJsonObject> events;
    for (const QByteArray &line : r.out.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        QJsonParseError e;
        const QJsonDocument d = QJsonDocument::fromJson(line, &e);
        QVERIFY2(e.error == QJsonParseError::NoError, line.constData());
        events << d.object();
    }
    QVERIFY(events.size() > 10);
    QCOMPARE(events.last().value("event").toString(), QStringLiteral("result"));
    QCOMPARE(events.last().value("ok").toBool(), true);

    // Each engine's codes arrive in order, with the display as it stands after each one.
    QStringList sources;
    QList<int> images;
    for (const QJsonObject &o : events.mid(0, events.size() - 1)) {
        QCOMPARE(o.value("event").toString(), QStringLiteral("progress"));
        const QString s = o.value("source").toString();
        if (sources.isEmpty() || sources.last() != s)
            sources << s;
        if (s == "master" && o.value("code").toInt() == 7) {
            images << o.value("image").toInt();
            QCOMPARE(o.value("name").toString(), QStringLiteral("prDone"));
        }
        if (s == "flasher" && o.value("code").toInt() == 4) {
            QCOMPARE(o.value("mcu").toInt(), 100);
            QCOMPARE(o.value("name").toString(), QStringLiteral("Complete"));
        }
        if (s == "loader" && o.value("code").toInt() == 3)
            QCOMPARE(o.value("name").toString(), QStringLiteral("FlasherRunning"));
        QVERIFY(o.contains("colour"));
    }
    QCOMPARE(sources, QStringList({ "loader", "flasher", "master" }));
    QCOMPARE(images, QList<int>({ 1, 2 }));
    const QJsonObject last = events.at(events.size() - 2);
    QCOMPARE(last.value("job").toString(), QStringLiteral("Upload completed"));
    QVERIFY(r.err.contains("Successfully flashed!"));
    // -v: what the board link counted; a clean line damages nothing.
    const QRegularExpression summary(
        "Board link: frames sent (\\d+), received (\\d+), repeated \\d+, damaged (\\d+); "
        "stray bytes \\d+");
    const QRegularExpressionMatch m = summary.match(QString::fromLocal8Bit(r.err));
    QVERIFY2(m.hasMatch(), r.err.right(400).constData());
    QVERIFY(m.captured(1).toInt() > 10);
    QVERIFY(m.captured(2).toInt() > 10);
    QCOMPARE(m.captured(3).toInt(), 0);

    m_rig.stop();
    QVERIFY(m_rig.boardHolds(QFileInfo(m_demo).path(), true, 2));
}

void TstCli::secondRunOnTheSameBoard()
{
    // After a run the board sits in its bootloader; the next run resets it into the boot
    // ROM again and goes through both phases once more.
    const QString dev = m_rig.start();
    QVERIFY(!dev.isEmpty());
    for (int run = 0; run < 2; ++run) {
        const Result r = runCli({ "--port", dev, "--yes", m_demo });
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.contains("Flash process complete"));
    }
    m_rig.stop();
    QVERIFY(m_rig.boardHolds(QFileInfo(m_demo).path(), true, 2));
}

void TstCli::creatorPackedContainer()
{
    // A container packed with the creator's code (qfwtool pack gives the dialog's bytes):
    // the board ends up holding the S-record sectors and both original binaries.
    const QString qfwtool = m_rig.tool("tools/qfwtool/qfwtool");
    if (!QFile::exists(qfwtool))
        QSKIP("qfwtool is not built");
    const QString demoDir = QFileInfo(m_demo).path();
    const QString out = m_rig.dir() + "/packed.qfw";
    const QString flasher = m_rig.dir() + "/q_flash.467D";
    QFile f(flasher);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(924, '\x11'));
    f.close();
    const QString key = "00112233445566778899aabbccddeeff";
    QProcess pack;
    pack.start(qfwtool, { "pack", "-o", out, "--board", "Plover", "--version", "1.05", "--srec",
                          demoDir + "/mcu.mhx", "--flasher", flasher, "--info", "packed",
                          "--image", "file=" + demoDir + "/image1.bin,board-type=1,image-type=1,version=7,compress,slot-header,key-id=3,key=" + key,
                          "--image", "file=" + demoDir + "/image2.bin,board-type=1,image-type=2,version=8,slot-header" });
    QVERIFY(pack.waitForFinished(30000));
    QVERIFY2(pack.exitCode() == 0, pack.readAllStandardError().constData());

    QFile keys(m_rig.dir() + "/keys.txt");
    QVERIFY(keys.open(QIODevice::WriteOnly));
    keys.write("3 " + key.toLatin1() + "\n");
    keys.close();
    const QString dev = m_rig.start({ "--keys", keys.fileName() });
    QVERIFY(!dev.isEmpty());
    const Result r = runCli({ "--port", dev, "--yes", out });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    m_rig.stop();
    QVERIFY(m_rig.boardHolds(demoDir, true, 2));
}

void TstCli::failures_data()
{
    QTest::addColumn<QStringList>("simArgs"); // empty first entry: no board at all
    QTest::addColumn<QString>("demoOptions");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error"); // the name the JSON gives an upload's error

    QTest::newRow("flasher fails")
        << QStringList { "--mcu-page-nak", "2" } << QString() << 1
        << "Flashing failed\nThe flash process aborted with a fatal error" << QString();
    QTest::newRow("upload refused") << QStringList { "--erase-fault", "bad-status" } << QString()
                                    << 1 << "Update failed (Error: -7)\nFlash slot protocol error"
                                    << "EraseProtocol";
    QTest::newRow("slot too small") << QStringList { "--slot", "3:3:0x1000:0x1000" }
                                    << QString("--mcu-size,0,--image-size,12000") << 1
                                    << "Update failed (Error: -5)\nFlash slot too small"
                                    << "SlotTooSmall";
    QTest::newRow("version 3")
        << QStringList() << QString("--require,3") << 1
        << "quorvane Flash Tool - Error\nFlash Tool Version >= v3.0 required." << QString();
    QTest::newRow("no port")
        << QStringList { "" } << QString() << 1
        << "could not be opened.\nPlease make sure that no other program blocks the device."
        << QString();
}

void TstCli::failures()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QString, demoOptions);
    QString demo = m_demo;
    if (!demoOptions.isEmpty()) {
        demo = m_rig.makeDemo(QTest::currentDataTag(), demoOptions.split(','));
        QVERIFY(!demo.isEmpty());
    }
    QString dev = m_rig.dir() + "/no-such-port";
    if (simArgs.value(0) != "") {
        dev = m_rig.start(simArgs);
        QVERIFY(!dev.isEmpty());
    }
    const Result r = runCli({ "--port", dev, "--yes", "--json", demo });
    QTEST(r.exitCode, "exitCode");
    QFETCH(QString, text);
    QVERIFY2(QString::fromLocal8Bit(r.err).contains(text), r.err.right(600).constData());
    QFETCH(QString, error);
    QStringList errors;
    for (const QByteArray &line : r.out.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value("source") == "master" && o.value("code").toInt() == 9)
            errors << o.value("error").toString();
    }
    QCOMPARE(errors, error.isEmpty() ? QStringList() : QStringList { error });
}

void TstCli::silentBootloaderIsResetOnTheTerminal()
{
    const QString demo = m_rig.makeDemo("slots", { "--mcu-size", "0", "--image-size", "30000" });
    const QString dev = m_rig.start({ "--silent-once", "40" });
    QVERIFY(!dev.isEmpty());
    // Enter starts the run, the second Enter confirms the reset.
    QProcess *p = startCli({ "--port", dev, demo });
    p->write("\n");
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += p->readAllStandardOutput()).contains("Press Enter when done."),
                             20000);
    QVERIFY(out.contains("Please perform MCU-Reset!"));
    QVERIFY(p->state() == QProcess::Running);
    p->write("\n");
    QVERIFY(p->waitForFinished(30000));
    QCOMPARE(p->exitCode(), 0);
    out += p->readAllStandardOutput();
    QVERIFY(out.contains("MCU Reset wait... try(1)"));
    delete p;
    m_rig.stop();
    QVERIFY(m_rig.boardHolds(QFileInfo(demo).path(), false, 1));
}

void TstCli::unattendedRunEnds_data()
{
    // With --yes nobody resets the board: the run gives up at its limit with exit 1.
    QTest::addColumn<QString>("board"); // quorsim options, "silent" or "one sync"
    QTest::addColumn<QString>("demo"); // quorflash-mkdemo options; empty: the MCU demo
    QTest::addColumn<QStringList>("limits");
    QTest::addColumn<QString>("reason");
    const QString resets = "Retry limit reached\nboard did not answer after 1 reset";
    QTest::newRow("bootloader silent after 3 requests")
        << "--silent-after 3"
        << "--mcu-size 0" << QStringList { "--retries", "1" } << resets;
    QTest::newRow("silent from the start, slot images")
        << "silent"
        << "--mcu-size 0" << QStringList { "--retries", "1" } << resets;
    QTest::newRow("silent from the start, MCU")
        << "silent" << QString() << QStringList { "--retries", "1" } << resets;
    QTest::newRow("465 that answers one sync")
        << "one sync"
        << "--board MB91F465 --image-size 2000" << QStringList { "--timeout", "4" }
        << "Time limit reached\nrun did not end within 4 s";
}

void TstCli::unattendedRunEnds()
{
    QFETCH(QString, board);
    QFETCH(QString, demo);
    QFETCH(QStringList, limits);
    QFETCH(QString, reason);
    QString container = m_demo;
    if (!demo.isEmpty()) {
        container = m_rig.makeDemo(QTest::currentDataTag(), demo.split(' '));
        QVERIFY(!container.isEmpty());
    }
    QScopedPointer<SilentLine> line;
    QString dev;
    if (board == "silent" || board == "one sync") {
        line.reset(new SilentLine(board == "one sync"));
        dev = line->path();
    } else {
        dev = m_rig.start(board.split(' '));
    }
    QVERIFY(!dev.isEmpty());
    const Result r = runCliInLoop(
        QStringList { "--port", dev, "--yes" } + limits + QStringList { container }, 60000);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(QString::fromLocal8Bit(r.err).contains(reason), r.err.right(600).constData());
}

void TstCli::interruptAborts_data()
{
    QTest::addColumn<bool>("connecting");
    QTest::addColumn<int>("signal");
    QTest::newRow("connected, Ctrl+C") << false << int(SIGINT);
    QTest::newRow("connecting, SIGTERM") << true << int(SIGTERM);
}

void TstCli::interruptAborts()
{
    QFETCH(bool, connecting);
    QFETCH(int, signal);
    // A silent line keeps the slot upload connecting; the virtual board answers a few
    // requests and then keeps the upload reading slot information.
    QScopedPointer<SilentLine> line;
    QString dev;
    if (connecting) {
        line.reset(new SilentLine(false));
        dev = line->path();
    } else {
        dev = m_rig.start({ "--silent-after", "3" });
    }
    QVERIFY(!dev.isEmpty());
    const QString demo = m_rig.makeDemo("slots-only", { "--mcu-size", "0" });
    QProcess *p = startCli({ "--port", dev, "--yes", demo });
    const QByteArray step = connecting ? "MCU Connecting..." : "Reading flash slot information";
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += p->readAllStandardOutput()).contains(step), 20000);
    ::kill(pid_t(p->processId()), signal);
    QTRY_VERIFY_WITH_TIMEOUT(p->state() == QProcess::NotRunning, 10000);
    QCOMPARE(p->exitCode(), 1);
    out += p->readAllStandardOutput();
    const QByteArray err = p->readAllStandardError();
    QVERIFY(err.contains("Abort\nFlash process has been cancelled."));
    // An abort, not an upload failure.
    QVERIFY2(!out.contains("Update failed") && !err.contains("Update failed"), out.constData());
    delete p;
}

void TstCli::noConfirmationStartsNothing()
{
    // Without --yes the run waits for Enter; input that ends first cancels it.
    const QString dev = m_rig.start();
    QVERIFY(!dev.isEmpty());
    const Result r = runCli({ "--port", dev, m_demo });
    QCOMPARE(r.exitCode, 4);
    QVERIFY(r.out.contains("Press Enter to start"));
    QVERIFY(r.out.contains("Cancelled."));
    QVERIFY(!r.out.contains("Upload MCU Firmware"));
}

QTEST_GUILESS_MAIN(TstCli)
#include "tst_cli.moc"
