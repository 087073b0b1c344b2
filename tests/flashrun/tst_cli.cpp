// SPDX-License-Identifier: Apache-2.0
// quorflash-cli against the virtual board: a whole run with exit 0 and the board holding the
// inputs byte for byte, each kind of failure with its exit code from its real cause, the JSON
// stream (every line of it checked against the shipped schema by an outside validator), the
// verbs, several boards at once, the continuous mode with swapped boards, the endings by
// signal or closed pipe, and the terminal display in tmux.

#include "craftedcontainer.h"
#include "qfwheader.h"
#include "qfwwriter.h"
#include "simrig.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <pwd.h>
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
        // Not inherited by the tool: closing the line here must be a hang-up there.
        ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
        m_path = QString::fromLocal8Bit(::ptsname(m_master));
        // Held open so that the tool's own close and reopen see no hang-up.
        m_slave = ::open(m_path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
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
    void exitCodes_data();
    void exitCodes();
    void brokenContainerWritesNothing_data();
    void brokenContainerWritesNothing();
    void busyPort();
    void verbs_data();
    void verbs();
    void probeAsksTheBootloader();
    void quietUnlessVerbose();
    void threeBoardsOneSilent();
    void continuousCountsBoards();
    void silentBootloaderIsResetOnTheTerminal();
    void otherMcuGetsAHint();
    void resetWaitIsNoPhaseTime();
    void unattendedRunEnds_data();
    void unattendedRunEnds();
    void interruptAborts_data();
    void interruptAborts();
    void noConfirmationStartsNothing_data();
    void noConfirmationStartsNothing();
    void failureBeforeAnyRun_data();
    void failureBeforeAnyRun();
    void swappedBoardIsFlashed_data();
    void swappedBoardIsFlashed();
    void silentBoardRemovedIsNotCounted();
    void closedPipeEndsTheOutputOnly();
    void hangUpAbortsAndRecords();
    void terminalFitsItsWidth_data();
    void terminalFitsItsWidth();
    void everyEventMatchesTheSchema();
    void outsideTextEscaped_data();
    void outsideTextEscaped();
    void userBoard();
    void maxBaudOverStoredSwitches_data();
    void maxBaudOverStoredSwitches();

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
    // The JSON lines of a stream, each checked to parse with the common fields. Every line
    // seen goes to the schema check at the end.
    static QList<QJsonObject> events(const QByteArray &out);
    static QSet<QByteArray> s_lines;
    // The records in a history database, as the history verb lists them.
    QJsonArray records(const QString &db);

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

QSet<QByteArray> TstCli::s_lines;

QProcess *TstCli::startCli(const QStringList &args)
{
    auto *p = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Settings of a fresh user; short pauses between the steps of the run.
    env.insert("XDG_CONFIG_HOME", m_config.path());
    env.insert("XDG_DATA_HOME", m_config.path() + "/.local/share");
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
    if (args.contains("--json") && args.value(0) != "history")
        events(r.out);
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
    if (args.contains("--json") && args.value(0) != "history")
        events(r.out);
    return r;
}

QJsonArray TstCli::records(const QString &db)
{
    const Result r = runCli({ "history", "--json", "--db", db });
    if (r.exitCode != 0)
        qWarning("history: %s", r.err.constData());
    return QJsonDocument::fromJson(r.out).array();
}

QList<QJsonObject> TstCli::events(const QByteArray &out)
{
    static const QStringList kinds
        = { "start", "phase", "progress", "rate", "reset-wait", "result" };
    QList<QJsonObject> list;
    QList<QByteArray> lines = out.split('\n');
    lines.removeLast(); // empty, or a line still being written
    for (const QByteArray &line : qAsConst(lines)) {
        if (line.trimmed().isEmpty())
            continue;
        s_lines.insert(line);
        QJsonParseError e;
        const QJsonDocument d = QJsonDocument::fromJson(line, &e);
        if (e.error != QJsonParseError::NoError || !d.isObject()) {
            qWarning("not a JSON object: %s", line.constData());
            return {};
        }
        const QJsonObject o = d.object();
        if (o.value("v").toInt() != 1 || !kinds.contains(o.value("event").toString())
            || o.contains("colour") || o.contains("source")) {
            qWarning("not a v1 event: %s", line.constData());
            return {};
        }
        list << o;
    }
    return list;
}

void TstCli::wholeRunWithJsonStream()
{
    const QString dev = m_rig.start();
    QVERIFY(!dev.isEmpty());
    const Result r = runCli({ "--port", dev, "--yes", "--json", "--max-baud", "921600", m_demo });
    QCOMPARE(r.exitCode, 0);
    // Standard error stays empty: no trace lines, no failure.
    QVERIFY2(r.err.isEmpty(), r.err.constData());

    const QList<QJsonObject> list = events(r.out);
    QVERIFY(list.size() > 10);
    QCOMPARE(list.first().value("event").toString(), QStringLiteral("start"));
    const QJsonObject result = list.last();
    QCOMPARE(result.value("event").toString(), QStringLiteral("result"));
    QCOMPARE(result.value("ok").toBool(), true);
    QCOMPARE(result.value("exit").toInt(), 0);
    QVERIFY(result.value("code").isNull());

    // The phases in order, each with its size: 4096 MCU bytes (the demo's option), then the
    // two slot images; the slots at the rate asked for, the MCU at the boot ROM path's.
    QStringList phases;
    QList<int> rates;
    QMap<QString, QStringList> stages; // per phase, in order, each change once
    for (const QJsonObject &o : list) {
        QCOMPARE(o.value("port").toString(), dev);
        const QString kind = o.value("event").toString();
        QVERIFY(o.contains("elapsed_ms"));
        if (kind == "phase") {
            const QString name = o.value("phase").toString()
                + (o.value("image").isNull() ? QString()
                                             : QString::number(o.value("image").toInt()));
            phases << name;
            if (name == "mcu")
                QCOMPARE(o.value("bytes").toInt(), 4096);
            else
                QVERIFY(o.value("bytes").toInt() > 9000);
        } else if (kind == "progress") {
            QVERIFY(o.contains("step") && o.contains("percent") && o.contains("phase"));
            QVERIFY(o.value("percent").toInt() >= 0 && o.value("percent").toInt() <= 100);
            const QString stage = o.value("stage").toString();
            static const QRegularExpression name("^(loader|flasher|master)(-[a-z]+)+$");
            QVERIFY2(name.match(stage).hasMatch(), qPrintable(stage));
            QStringList &seen = stages[phases.last()];
            if (seen.isEmpty() || seen.last() != stage)
                seen << stage;
        } else if (kind == "rate") {
            rates << o.value("baud").toInt();
        }
    }
    QCOMPARE(phases, QStringList({ "mcu", "slot1", "slot2" }));
    // Every step of the engines is told by its stage, in the order the protocols go.
    const QStringList mcuStages { "loader-reset-begins", "loader-catching",
                                  "loader-uploading",    "loader-flasher-running",
                                  "flasher-greeting",    "flasher-erasing",
                                  "flasher-blank-check", "flasher-programming",
                                  "flasher-complete" };
    const QStringList slotStages { "master-connecting",   "master-slot-info", "master-erase",
                                   "master-upload-start", "master-upload",    "master-verify",
                                   "master-done" };
    QCOMPARE(stages.value("mcu"), mcuStages);
    QCOMPARE(stages.value("slot1"), slotStages);
    QCOMPARE(stages.value("slot2"), slotStages);
    QCOMPARE(rates, QList<int>({ 115200, 921600, 921600 }));
    const QJsonArray done = result.value("phases").toArray();
    QCOMPARE(done.size(), 3);
    QCOMPARE(done.at(1).toObject().value("baud").toInt(), 921600);
    QCOMPARE(done.at(1).toObject().value("baud_asked").toInt(), 921600);
    // Each slot image ends at 100 % with its upload completed.
    QList<int> completed;
    for (const QJsonObject &o : list) {
        if (o.value("event") == "progress" && o.value("step") == "Upload completed"
            && o.value("percent").toInt() == 100)
            completed << o.value("image").toInt();
    }
    QCOMPARE(completed, QList<int>({ 1, 2 }));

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
    const QString flasher = m_rig.dir() + "/flasher-467.bin";
    QFile f(flasher);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(924, '\x11'));
    f.close();
    const QString key = "00112233445566778899aabbccddeeff";
    QProcess pack;
    pack.start(
        qfwtool,
        { "pack", "-o", out, "--board", "Plover", "--firmware-version", "1.05", "--srec",
          demoDir + "/mcu.mhx", "--flasher", flasher, "--info", "packed", "--image",
          "file=" + demoDir
              + "/image1.bin,board-type=1,image-type=1,version=7,compress,slot-header,key-id=3,key="
              + key,
          "--image",
          "file=" + demoDir + "/image2.bin,board-type=1,image-type=2,version=8,slot-header" });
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

void TstCli::exitCodes_data()
{
    // Each exit code from its real cause: the one line on standard error, and the stable
    // name of the JSON's result event (none for a bad option: no run, no stream).
    QTest::addColumn<QStringList>("simArgs"); // empty: no board; "-": a port that does not exist
    QTest::addColumn<QString>("demoOptions");
    QTest::addColumn<QStringList>("cliArgs");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("code");

    QTest::newRow("bad option") << QStringList() << QString() << QStringList { "--bogus" } << 2
                                << "quorflash-cli: Unknown option 'bogus'."
                                << "usage";
    QTest::newRow("wrong board") << QStringList() << QString() << QStringList { "--board", "Wren" }
                                 << 3 << "quorflash-cli: The firmware is for Plover, not for Wren."
                                 << "wrong-board";
    QTest::newRow("container too new")
        << QStringList() << QString("--require,3") << QStringList() << 3
        << "quorvane Flash Tool - Error: Flash Tool Version >= v3.0 required. Please update to "
           "a newer version to flash this firmware."
        << "container-too-new";
    QTest::newRow("slot too small")
        << QStringList { "--slot", "3:3:0x1000:0x1000" }
        << QString("--mcu-size,0,--image-size,12000") << QStringList() << 3
        << "Update failed (Error: -5): The board refused while reading the slot information "
           "(slot image 1 of 1): Flash slot too small: the slot holds 4096 bytes, the image "
           "needs 12048"
        << "not-for-board";
    QTest::newRow("missing port") << QStringList { "-" } << QString() << QStringList() << 5
                                  << "no-such-port does not exist."
                                  << "port-unavailable";
    QTest::newRow("silent board") << QStringList { "--silent-after", "3" }
                                  << QString("--mcu-size,0") << QStringList { "--retries", "1" }
                                  << 6 << "Retry limit reached: board did not answer after 1 reset"
                                  << "board-silent";
    QTest::newRow("refused connection")
        << QStringList { "--refuse-connect" } << QString("--mcu-size,0") << QStringList() << 7
        << "Connection rejected by the board"
        << "board-refused";
    QTest::newRow("upload refused")
        << QStringList { "--erase-fault", "bad-status" } << QString() << QStringList() << 7
        << "Flash slot protocol error: unknown erase status 9 (expected 0, 1 or 2)"
        << "board-error";
    QTest::newRow("failed page") << QStringList { "--mcu-page-nak", "2" } << QString()
                                 << QStringList() << 8
                                 << "Flashing failed: The MCU refused: unexpected answer \"45\" to "
                                    "MCU page 2 of 8 (address 0x00040200)."
                                 << "flash-failed";
}

void TstCli::exitCodes()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QString, demoOptions);
    QFETCH(QStringList, cliArgs);
    QString demo = m_demo;
    if (!demoOptions.isEmpty()) {
        demo = m_rig.makeDemo(QTest::currentDataTag(), demoOptions.split(','));
        QVERIFY(!demo.isEmpty());
    }
    QString dev = m_rig.dir() + "/no-such-port";
    if (simArgs.value(0) != "-") {
        dev = m_rig.start(simArgs);
        QVERIFY(!dev.isEmpty());
    }
    const Result r
        = runCli(QStringList { "--port", dev, "--yes", "--json" } + cliArgs + QStringList { demo });
    QTEST(r.exitCode, "exitCode");
    // One line, the title and the text, and nothing around it.
    QFETCH(QString, line);
    const QString err = QString::fromLocal8Bit(r.err);
    QVERIFY2(err.contains(line) && err.endsWith("\n") && err.count('\n') == 1, r.err.constData());
    QFETCH(QString, code);
    const QList<QJsonObject> list = events(r.out);
    if (code.isEmpty()) {
        QVERIFY(list.isEmpty());
        return;
    }
    QVERIFY(!list.isEmpty());
    const QJsonObject result = list.last();
    QCOMPARE(result.value("event").toString(), QStringLiteral("result"));
    QCOMPARE(result.value("ok").toBool(), false);
    QCOMPARE(result.value("code").toString(), code);
    QTEST(result.value("exit").toInt(), "exitCode");
    QVERIFY(err.startsWith(result.value("title").toString() + ": "));
    // Before the command line is understood there is no port; after, the port's own.
    QCOMPARE(result.value("port"), code == "usage" ? QJsonValue() : QJsonValue(dev));
}

void TstCli::brokenContainerWritesNothing_data()
{
    // Containers that do not describe firmware whole: refused with the reason before the
    // port sees a byte, by info and by flash alike.
    using namespace Crafted;
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    const QByteArray list = sixteenSectors(0x40000);
    QTest::newRow("sector list cut short")
        << mcuContainer(list.left(list.size() - 100))
        << "INVALID CONTENT: sector list: sector 0x00041e00 claims 512 bytes, 412 left";
    QTest::newRow("garbled sector list")
        << header(3) + flasher() + block(2, u32be(8192) + QByteArray(60, '\x33'))
        << "INVALID CONTENT: block 2 (type 2) does not decompress";
    QTest::newRow("duplicate sector")
        << mcuContainer(list + sectorRecord(0x40000, QByteArray(512, 'z')))
        << "sector 0x00040000 listed twice";
    QTest::newRow("outside the flash")
        << mcuContainer(sectorRecord(0x150000, QByteArray(512, 'a')))
        << "sector 0x00150000 of 512 bytes lies outside the flash of the Plover";
    QTest::newRow("flasher without sectors") << mcuContainer(QByteArray()) << "holds no sector";
    QTest::newRow("bomb") << header(3) + block(3, packed(QByteArray(32 << 20, '\0'), 64))
                          << "LENGTH MISMATCH: block 1 decodes to another length";
}

void TstCli::brokenContainerWritesNothing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    const QString path = m_rig.dir() + "/broken.qfw";
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();

    Result r = runCli({ "info", path });
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(QString::fromLocal8Bit(r.err).contains(reason), r.err.constData());
    QVERIFY(r.out.isEmpty());

    const QString dev = m_rig.start();
    QVERIFY(!dev.isEmpty());
    r = runCli({ "--port", dev, "--yes", "--json", path });
    QCOMPARE(r.exitCode, 3);
    const QString err = QString::fromLocal8Bit(r.err);
    QVERIFY2(err.contains(reason) && err.count('\n') == 1, r.err.constData());
    const QList<QJsonObject> list = events(r.out);
    QVERIFY(!list.isEmpty());
    QCOMPARE(list.last().value("code").toString(), QStringLiteral("container-unreadable"));
    m_rig.stop();
    QFile host(m_rig.simOut() + "/host.json");
    QVERIFY(host.open(QIODevice::ReadOnly));
    const QJsonArray devices
        = QJsonDocument::fromJson(host.readAll()).object()["devices"].toArray();
    QVERIFY(!devices.isEmpty());
    for (const QJsonValue &d : devices)
        QCOMPARE(d.toObject().value("bytesToBoard").toInt(-1), 0);
}

void TstCli::busyPort()
{
    // A board that never answers keeps the first run retrying, and its port taken.
    const QString dev = m_rig.start({ "--silent-after", "0" });
    QVERIFY(!dev.isEmpty());
    const QString demo = m_rig.makeDemo("busy", { "--mcu-size", "0" });
    QProcess *holder = startCli({ "--port", dev, "--yes", "--retries", "100", demo });
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += holder->readAllStandardOutput()).contains("MCU Connecting"),
                             20000);
    const Result r = runCli({ "--port", dev, "--yes", demo });
    QCOMPARE(r.exitCode, 5);
    QVERIFY2(r.err.contains("could not be opened"), r.err.constData());
    // Whom to ask: the run that has the port, by name, pid and user.
    const passwd *pw = ::getpwuid(::geteuid());
    QVERIFY(pw);
    const QString named = QString("%1 is in use by quorflash-cli (pid %2, user %3).")
                              .arg(dev)
                              .arg(holder->processId())
                              .arg(QString::fromLocal8Bit(pw->pw_name));
    QVERIFY2(QString::fromUtf8(r.err).contains(named), r.err.constData());
    ::kill(pid_t(holder->processId()), SIGINT);
    QVERIFY(holder->waitForFinished(10000));
    QCOMPARE(holder->exitCode(), 130);
    delete holder;
}

void TstCli::verbs_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("shows"); // lines or parts of lines on standard output

    QTest::newRow("boards") << QStringList { "boards" } << 0
                            << QStringList { "Plover", "MB91F467", "flasher-467.bin (924 bytes)" };
    QTest::newRow("info") << QStringList { "info", "DEMO" } << 0
                          << QStringList { "Board: Plover (id 3), MCU MB91F467",
                                           "flash 4096 bytes in 8 sectors",
                                           "Slot image 1/2:", "Slot image 2/2:" };
    QTest::newRow("info, no file")
        << QStringList { "info", "/nonexistent.qfw" } << 3 << QStringList();
    QTest::newRow("ports") << QStringList { "ports" } << 0 << QStringList();
    QTest::newRow("help lists verbs and codes")
        << QStringList { "--help" } << 0
        << QStringList { "probe", "info", "130  interrupted by SIGINT", "-p, --port" };
    QTest::newRow("verb help") << QStringList { "probe", "--help" } << 0
                               << QStringList { "--timeout" };
    QTest::newRow("verb, bad option") << QStringList { "boards", "--bogus" } << 2 << QStringList();
    QTest::newRow("flash without a port") << QStringList { "DEMO" } << 2 << QStringList();
}

void TstCli::verbs()
{
    QFETCH(QStringList, args);
    args.replaceInStrings("DEMO", m_demo);
    const Result r = runCli(args);
    QTEST(r.exitCode, "exitCode");
    QFETCH(QStringList, shows);
    for (const QString &s : shows)
        QVERIFY2(r.out.contains(s.toLocal8Bit()), r.out.constData());
    // Nothing but the failure line on standard error.
    QVERIFY2(r.err.count('\n') <= 1, r.err.constData());
}

void TstCli::probeAsksTheBootloader()
{
    // The port from the environment; the board's highest rate as it offers it.
    const QString dev = m_rig.start({ "--max-baud", "921600" });
    QVERIFY(!dev.isEmpty());
    qputenv("QUORFLASH_PORT", dev.toLocal8Bit());
    const Result r = runCli({ "probe" });
    qunsetenv("QUORFLASH_PORT");
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains("Highest rate: 921600"), r.out.constData());
    QVERIFY(r.out.contains("Node information: status 0"));
    // A board that never answers.
    const QString silent = m_rig.start({ "--silent-after", "0" });
    QVERIFY(!silent.isEmpty());
    const Result s = runCli({ "probe", "-p", silent, "--timeout", "2" });
    QCOMPARE(s.exitCode, 6);
    QCOMPARE(s.err, QByteArray("Probe failed: board did not answer within 2 s\n"));
}

void TstCli::quietUnlessVerbose()
{
    // A run piped to a file holds the user's lines only; -v adds the trace lines, --log
    // writes them to a file.
    const QString dev = m_rig.start();
    QVERIFY(!dev.isEmpty());
    const QString demo = m_rig.makeDemo("quiet", { "--mcu-size", "0", "--image-size", "3000" });
    const Result quiet = runCli({ "--port", dev, "--yes", "--max-baud", "921600", demo });
    QCOMPARE(quiet.exitCode, 0);
    QVERIFY2(quiet.err.isEmpty(), quiet.err.constData());
    QVERIFY(!quiet.out.contains("bup:") && !quiet.out.contains("Board link"));
    QVERIFY(quiet.out.contains("Successfully flashed!"));
    // The summary: the negotiated rate, bytes, time and throughput next to the line rate
    // (921600 baud, ten bits a byte: 92.2 kB/s).
    const QRegularExpression rateSummary(
        "Slot image 1: Changing rate to 921600\\.\\.\\. changed, \\d{4} bytes in \\d+\\.\\d s, "
        "[\\d.]+ kB/s \\(line 92\\.2 kB/s\\)");
    QVERIFY2(rateSummary.match(QString::fromLocal8Bit(quiet.out)).hasMatch(),
             quiet.out.right(400).constData());

    const QString log = m_rig.dir() + "/trace.log";
    const Result verbose = runCli({ "--port", dev, "--yes", "-v", "--log", log, demo });
    QCOMPARE(verbose.exitCode, 0);
    QVERIFY2(verbose.err.contains("bup: setState"), verbose.err.left(400).constData());
    const QRegularExpression summary(
        "Board link on [^:]+: frames sent (\\d+), received (\\d+), repeated \\d+, damaged (\\d+)");
    const QRegularExpressionMatch m = summary.match(QString::fromLocal8Bit(verbose.err));
    QVERIFY2(m.hasMatch(), verbose.err.right(400).constData());
    QVERIFY(m.captured(1).toInt() > 3);
    QCOMPARE(m.captured(3).toInt(), 0);
    QVERIFY(SimRig::readAll(log).contains("bup: setState"));
}

void TstCli::threeBoardsOneSilent()
{
    // One process, three boards; the one in the middle stops answering, the other two end
    // up holding the container byte for byte and the exit status tells the failure.
    SimRig rigs[3];
    QStringList ports;
    for (int i = 0; i < 3; ++i) {
        const QString dev
            = rigs[i].start(i == 1 ? QStringList { "--silent-after", "3" } : QStringList());
        QVERIFY(!dev.isEmpty());
        ports << dev;
    }
    const Result r = runCli({ "-p", ports[0], "--ports", ports[1] + "," + ports[2], "--retries",
                              "1", "--max-baud", "921600", m_demo },
                            QByteArray(), 120000);
    QCOMPARE(r.exitCode, 6);
    // One line, naming what the board left unanswered.
    const QString err = QString::fromLocal8Bit(r.err);
    QVERIFY2(
        err.startsWith(ports[1]
                       + ": Retry limit reached: board did not answer after 1 reset (no reply to ")
            && err.endsWith(")\n") && err.count('\n') == 1,
        r.err.constData());
    // The end table: a row per port.
    const QString out = QString::fromLocal8Bit(r.out);
    for (int i = 0; i < 3; ++i) {
        const QRegularExpression row("^" + QRegularExpression::escape(ports[i]) + "\\s+"
                                         + (i == 1 ? "board-silent" : "ok") + "\\s+\\d+\\.\\d s",
                                     QRegularExpression::MultilineOption);
        QVERIFY2(row.match(out).hasMatch(), qPrintable(out.right(600)));
    }
    for (int i = 0; i < 3; ++i)
        rigs[i].stop();
    QVERIFY(rigs[0].boardHolds(QFileInfo(m_demo).path(), true, 2));
    QVERIFY(rigs[2].boardHolds(QFileInfo(m_demo).path(), true, 2));
}

void TstCli::continuousCountsBoards()
{
    // An operator swaps boards on one port: the tool flashes each one as it comes (its port
    // appears again) and counts them until Ctrl+C.
    const QString link = m_rig.dir() + "/fixture";
    QVERIFY(!m_rig.start({ "--link", link }).isEmpty());
    QProcess *p = startCli({ "-p", link, "--continuous", "--json", m_demo });
    QByteArray out;
    auto results = [&out] {
        int n = 0;
        for (const QJsonObject &o : events(out))
            n += o.value("event") == "result" && o.value("ok").toBool();
        return n;
    };
    QTRY_VERIFY_WITH_TIMEOUT((out += p->readAllStandardOutput(), results() == 1), 30000);
    m_rig.stop();
    QVERIFY(m_rig.boardHolds(QFileInfo(m_demo).path(), true, 2));
    // The tool sees the board leave before the next one comes.
    QTRY_VERIFY_WITH_TIMEOUT((out += p->readAllStandardOutput()).contains("Board removed"), 10000);
    QVERIFY(!m_rig.start({ "--link", link }).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT((out += p->readAllStandardOutput(), results() == 2), 30000);
    QCOMPARE(p->state(), QProcess::Running);
    ::kill(pid_t(p->processId()), SIGINT);
    QVERIFY(p->waitForFinished(10000));
    QCOMPARE(p->exitCode(), 130);
    out += p->readAllStandardOutput();
    // Every board is counted in its result; the second is board 2.
    QList<int> boards;
    for (const QJsonObject &o : events(out)) {
        if (o.value("event") == "result")
            boards << o.value("board").toInt();
    }
    QCOMPARE(boards, QList<int>({ 1, 2 }));
    delete p;
    m_rig.stop();
    QVERIFY(m_rig.boardHolds(QFileInfo(m_demo).path(), true, 2));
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

// A container for a 272 board on a 467: the boot ROM never answers, and the reset waits say
// what is likely wrong before the retries run out.
void TstCli::otherMcuGetsAHint()
{
    const QString demo = m_rig.makeDemo(
        "wren", { "--board", "Wren", "--mcu-size", "2048", "--image-size", "1000" });
    const QString dev = m_rig.start();
    QVERIFY(!dev.isEmpty());
    const Result r = runCliInLoop({ "--port", dev, "--yes", "--retries", "3", demo }, 60000);
    QCOMPARE(r.exitCode, 6);
    const QString hint
        = "No answer from an MB91F272 boot ROM after 3 resets: is this the right board?";
    QVERIFY2(QString::fromLocal8Bit(r.out).contains(hint), r.out.constData());
    QCOMPARE(QString::fromLocal8Bit(r.out).count(hint), 1);

    const Result json
        = runCliInLoop({ "--port", dev, "--yes", "--retries", "3", "--json", demo }, 60000);
    bool seen = false;
    for (const QJsonObject &e : events(json.out))
        seen = seen
            || (e.value("event").toString() == "reset-wait" && e.value("step").toString() == hint);
    QVERIFY2(seen, json.out.constData());
}

void TstCli::resetWaitIsNoPhaseTime()
{
    // A person takes 3 s to reset the board: the slot phase's time leaves that out.
    const QString demo = m_rig.makeDemo("slots", { "--mcu-size", "0", "--image-size", "30000" });
    const QString dev = m_rig.start({ "--silent-once", "40" });
    QVERIFY(!dev.isEmpty());
    QProcess *p = startCli({ "--port", dev, "--json", demo });
    p->write("\n");
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += p->readAllStandardOutput()).contains("\"confirm\":true"),
                             20000);
    QTest::qWait(3000);
    p->write("\n");
    QVERIFY(p->waitForFinished(30000));
    QCOMPARE(p->exitCode(), 0);
    out += p->readAllStandardOutput();
    delete p;
    const QJsonObject result = events(out).last();
    const QJsonArray phases = result.value("phases").toArray();
    QCOMPARE(phases.size(), 1);
    const qint64 phaseMs = phases.first().toObject().value("elapsed_ms").toVariant().toLongLong();
    const qint64 runMs = result.value("elapsed_ms").toVariant().toLongLong();
    QVERIFY2(phaseMs <= runMs - 3000,
             qPrintable(QStringLiteral("%1 of %2").arg(phaseMs).arg(runMs)));
}

void TstCli::unattendedRunEnds_data()
{
    // With --yes nobody resets the board: the run gives up at its limit with exit 6.
    QTest::addColumn<QString>("board"); // quorsim options, "silent" or "one sync"
    QTest::addColumn<QString>("demo"); // quorflash-mkdemo options; empty: the MCU demo
    QTest::addColumn<QStringList>("limits");
    QTest::addColumn<QString>("reason");
    const QString resets = "Retry limit reached: board did not answer after 1 reset";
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
        << "Time limit reached: run did not end within 4 s";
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
    QCOMPARE(r.exitCode, 6);
    // One line; a silent bootloader's also names the request it left unanswered.
    const QString err = QString::fromLocal8Bit(r.err);
    QVERIFY2(err.startsWith(reason) && err.endsWith("\n") && err.count('\n') == 1,
             r.err.constData());
    if (container != m_demo && reason.startsWith("Retry limit"))
        QVERIFY2(err.contains(" (no reply to "), r.err.constData());
}

void TstCli::interruptAborts_data()
{
    QTest::addColumn<bool>("connecting");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QByteArray>("told");
    // Only a person cancels: a supervisor's or a shutdown's SIGTERM is told as such.
    QTest::newRow("connected, Ctrl+C")
        << false << int(SIGINT)
        << QByteArray("Aborted: The flash process was cancelled by the user while ");
    QTest::newRow("connecting, SIGTERM")
        << true << int(SIGTERM)
        << QByteArray("Aborted: The flash process was stopped by SIGTERM while ");
    QTest::newRow("connected, SIGTERM")
        << false << int(SIGTERM)
        << QByteArray("Aborted: The flash process was stopped by SIGTERM while ");
}

void TstCli::interruptAborts()
{
    QFETCH(bool, connecting);
    QFETCH(int, signal);
    QFETCH(QByteArray, told);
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
    QCOMPARE(p->exitCode(), 130);
    out += p->readAllStandardOutput();
    const QByteArray err = p->readAllStandardError();
    QVERIFY2(err.startsWith(told) && err.endsWith(".\n") && err.count('\n') == 1, err.constData());
    // An abort, not an upload failure, and not the window's idle text.
    QVERIFY2(!out.contains("Update failed") && !err.contains("Update failed"), out.constData());
    QVERIFY2(!out.contains("Bereit"), out.constData());
    delete p;
}

void TstCli::noConfirmationStartsNothing_data()
{
    QTest::addColumn<bool>("json");
    QTest::addColumn<bool>("ctrlC"); // else the input ends
    QTest::newRow("input ends") << false << false;
    QTest::newRow("input ends, json") << true << false;
    QTest::newRow("Ctrl+C at the prompt") << false << true;
}

void TstCli::noConfirmationStartsNothing()
{
    // Without --yes the run waits for Enter; input that ends first, or Ctrl+C, cancels it
    // with exit 4, its failure line and, with --json, its result.
    QFETCH(bool, json);
    QFETCH(bool, ctrlC);
    const QString dev = m_rig.start();
    QVERIFY(!dev.isEmpty());
    QStringList args { "--port", dev, m_demo };
    if (json)
        args << "--json";
    Result r;
    if (ctrlC) {
        QProcess *p = startCli(args);
        QTRY_VERIFY_WITH_TIMEOUT((r.out += p->readAllStandardOutput()).contains("Press Enter"),
                                 20000);
        ::kill(pid_t(p->processId()), SIGINT);
        QVERIFY(p->waitForFinished(10000));
        r.exitCode = p->exitCode();
        r.out += p->readAllStandardOutput();
        r.err = p->readAllStandardError();
        delete p;
    } else {
        r = runCli(args);
    }
    QCOMPARE(r.exitCode, 4);
    QCOMPARE(r.err, QByteArray("Cancelled: nothing was flashed\n"));
    if (json) {
        const QList<QJsonObject> list = events(r.out);
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().value("code").toString(), QStringLiteral("cancelled"));
        QCOMPARE(list.first().value("exit").toInt(), 4);
        QCOMPARE(list.first().value("port").toString(), dev);
        return;
    }
    QVERIFY(r.out.contains("Press Enter to start"));
    QVERIFY(r.out.contains("Cancelled."));
    QVERIFY(!r.out.contains("Upload MCU Firmware"));
    // The window's button is Enter here.
    QVERIFY2(!r.out.contains("\"Start!\""), r.out.constData());
}

void TstCli::failureBeforeAnyRun_data()
{
    // The result events of a command that never got to a board: one per port named, each
    // with every field; none named yet: one without a port.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<QString>("err");
    QTest::newRow("unknown option")
        << QStringList { "--json", "--bogus", "-p", "ttyA" } << 2 << QStringList { QString() }
        << "quorflash-cli: Unknown option 'bogus'.";
    QTest::newRow("gang, unreadable container")
        << QStringList { "--json", "-p", "ttyA", "--ports", "ttyB,ttyC", "/nonexistent.qfw" } << 3
        << QStringList { "ttyA", "ttyB", "ttyC" }
        << "quorflash-cli: No such file: /nonexistent.qfw";
    QTest::newRow("relative path, no such port")
        << QStringList { "--json", "--yes", "-p", "./no-such-tty", "DEMO" } << 5
        << QStringList { QDir::current().absoluteFilePath("no-such-tty") }
        << "quorvane Flash Tool - Error: The serial port "
            + QDir::current().absoluteFilePath("no-such-tty") + " does not exist.";
    // Attended, in text: told with the path looked up, before the firmware line and the
    // reset instructions, which would send the user to a board that cannot be reached.
    QTest::newRow("plain name, no such port, attended")
        << QStringList { "-p", "ttyQF404", "DEMO" } << 5 << QStringList()
        << "quorvane Flash Tool - Error: The serial port ttyQF404 does not exist (looked for "
           "/dev/ttyQF404).";
    // One device named twice, by any name (FIX: a device file and a link to it): refused
    // before anything is opened, naming both.
    QTest::newRow("a port named twice")
        << QStringList { "--json", "--ports", "ttyB,ttyB", "DEMO" } << 2 << QStringList { "ttyB" }
        << "quorflash-cli: The port ttyB is named twice.";
    QTest::newRow("a link named twice")
        << QStringList { "--json", "-p", "FIX/links/a", "-p", "FIX/links/a", "DEMO" } << 2
        << QStringList { "FIX/links/a" } << "quorflash-cli: The port FIX/links/a is named twice.";
    QTest::newRow("a link and its device")
        << QStringList { "--json",    "-p",      "FIX/links/a", "-p",
                         "FIX/dev-b", "--ports", "FIX/dev-a",   "DEMO" }
        << 2 << QStringList { "FIX/links/a", "FIX/dev-b" }
        << "quorflash-cli: FIX/links/a and FIX/dev-a are the same port.";
    QTest::newRow("a path through ..")
        << QStringList { "--json", "--ports", "FIX/dev-a,FIX/links/../dev-a", "DEMO" } << 2
        << QStringList { "FIX/dev-a" }
        << "quorflash-cli: FIX/dev-a and FIX/links/../dev-a are the same port.";
}

void TstCli::failureBeforeAnyRun()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, ports);
    QFETCH(QString, err);
    const QString fix = m_rig.dir() + "/twice";
    if (args.join(' ').contains("FIX") && !QFileInfo::exists(fix)) {
        QVERIFY(QDir().mkpath(fix + "/links"));
        for (const char *name : { "/dev-a", "/dev-b" }) {
            QFile f(fix + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::link("../dev-a", fix + "/links/a"));
    }
    args.replaceInStrings("FIX", fix);
    ports.replaceInStrings("FIX", fix);
    err.replace("FIX", fix);
    args.replaceInStrings("DEMO", m_demo);
    const Result r = runCli(args);
    QTEST(r.exitCode, "exitCode");
    QCOMPARE(QString::fromLocal8Bit(r.err), err + "\n");
    if (!args.contains("--json"))
        QVERIFY2(r.out.isEmpty(), r.out.constData()); // nothing before the failure
    const QList<QJsonObject> list = events(r.out);
    QCOMPARE(list.size(), ports.size());
    for (int i = 0; i < list.size(); ++i) {
        const QJsonObject &o = list.at(i);
        QCOMPARE(o.value("event").toString(), QStringLiteral("result"));
        QCOMPARE(o.value("port"), ports.at(i).isEmpty() ? QJsonValue() : QJsonValue(ports.at(i)));
        QTEST(o.value("exit").toInt(), "exitCode");
        QVERIFY(o.contains("board") && o.value("phases").isArray() && o.contains("elapsed_ms"));
        // No run began: no board.
        QVERIFY(o.value("board").isNull());
    }
}

void TstCli::swappedBoardIsFlashed_data()
{
    // The next board comes faster than a look at the line: behind the same device (the
    // adapter stays, the board changes), or on a device made anew at once.
    QTest::addColumn<bool>("sameDevice");
    QTest::newRow("same device, another board") << true;
    QTest::newRow("device made anew at once") << false;
}

void TstCli::swappedBoardIsFlashed()
{
    QFETCH(bool, sameDevice);
    const QString link = m_rig.dir() + "/swap-fixture";
    QVERIFY(!m_rig.start({ "--link", link }).isEmpty());
    QProcess *p = startCli({ "-p", link, "--continuous", "--json", m_demo });
    QByteArray out;
    auto results = [&out] {
        QList<QJsonObject> list;
        for (const QJsonObject &o : events(out)) {
            if (o.value("event") == "result")
                list << o;
        }
        return list;
    };
    QTRY_VERIFY_WITH_TIMEOUT((out += p->readAllStandardOutput(), results().size() == 1), 30000);
    // Past the tool's first look at the finished board.
    QTest::qWait(300);
    if (sameDevice) {
        ::kill(pid_t(m_rig.simProcessId()), SIGUSR1);
    } else {
        m_rig.stop();
        QVERIFY(!m_rig.start({ "--link", link }).isEmpty());
    }
    QTRY_VERIFY_WITH_TIMEOUT((out += p->readAllStandardOutput(), results().size() == 2), 30000);
    ::kill(pid_t(p->processId()), SIGINT);
    QVERIFY(p->waitForFinished(10000));
    QCOMPARE(p->exitCode(), 130);
    delete p;
    const QList<QJsonObject> list = results();
    QCOMPARE(list.at(1).value("board").toInt(), 2);
    QVERIFY(list.at(1).value("ok").toBool());
    // The second board got the whole container, its MCU too.
    m_rig.stop();
    QVERIFY(m_rig.boardHolds(QFileInfo(m_demo).path(), true, 2));
}

void TstCli::silentBoardRemovedIsNotCounted()
{
    // A board that never answers is tried, then taken off; the next one is board 1.
    const QString link = m_rig.dir() + "/silent-fixture";
    QScopedPointer<SilentLine> line(new SilentLine(false));
    QFile::remove(link);
    QVERIFY(QFile::link(line->path(), link));
    QProcess *p = startCli({ "-p", link, "--continuous", "--json", "--retries", "100", m_demo });
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += p->readAllStandardOutput()).contains("(try 2)"), 20000);
    line.reset();
    QFile::remove(link);
    QTest::qWait(1500);
    QVERIFY(!m_rig.start({ "--link", link }).isEmpty());
    QList<QJsonObject> results;
    auto flashed = [&] {
        out += p->readAllStandardOutput();
        results.clear();
        for (const QJsonObject &o : events(out)) {
            if (o.value("event") == "result")
                results << o;
        }
        return !results.isEmpty() && results.last().value("ok").toBool();
    };
    QTRY_VERIFY_WITH_TIMEOUT(flashed(), 40000);
    ::kill(pid_t(p->processId()), SIGINT);
    QVERIFY(p->waitForFinished(10000));
    delete p;
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.first().value("board").toInt(), 1);
}

void TstCli::closedPipeEndsTheOutputOnly()
{
    // "| head -1": the reader takes one line and goes. The run goes on to its end, the
    // board gets everything and the run is recorded.
    const QString dev = m_rig.start();
    QVERIFY(!dev.isEmpty());
    const QString db = m_rig.dir() + "/pipe.sqlite";
    QProcess sh;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", m_config.path());
    env.insert("HOME", m_config.path());
    env.insert("QUORFLASH_TICK_MS", "200");
    env.insert("QUORFLASH_RTS_MS", "100");
    sh.setProcessEnvironment(env);
    sh.start("bash",
             { "-c",
               "\"$0\" --json --yes -p \"$1\" --db \"$2\" \"$3\" | head -1; "
               "echo \"exit ${PIPESTATUS[0]}\" >&2",
               m_rig.tool("tools/quorflash-cli/quorflash-cli"), dev, db, m_demo });
    QVERIFY(sh.waitForFinished(60000));
    const QByteArray out = sh.readAllStandardOutput();
    QCOMPARE(out.count('\n'), 1);
    QVERIFY(out.startsWith("{\"board\":1,"));
    QCOMPARE(sh.readAllStandardError(), QByteArray("exit 0\n"));
    const QJsonArray recs = records(db);
    QCOMPARE(recs.size(), 1);
    QCOMPARE(recs.first().toObject().value("result").toString(), QStringLiteral("completed"));
    m_rig.stop();
    QVERIFY(m_rig.boardHolds(QFileInfo(m_demo).path(), true, 2));
}

void TstCli::hangUpAbortsAndRecords()
{
    // The terminal goes away in the middle of an upload: an abort like Ctrl+C, its line,
    // its record, exit 129.
    const QString dev = m_rig.start({ "--silent-after", "3" });
    QVERIFY(!dev.isEmpty());
    const QString demo = m_rig.makeDemo("hangup", { "--mcu-size", "0" });
    const QString db = m_rig.dir() + "/hangup.sqlite";
    QProcess *p = startCli({ "--port", dev, "--yes", "--json", "--db", db, demo });
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += p->readAllStandardOutput()).contains("master-slot-info"),
                             20000);
    ::kill(pid_t(p->processId()), SIGHUP);
    QVERIFY(p->waitForFinished(10000));
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QCOMPARE(p->exitCode(), 129);
    out += p->readAllStandardOutput();
    QCOMPARE(p->readAllStandardError(), QByteArray("Abort: the terminal or session was closed\n"));
    delete p;
    const QJsonObject result = events(out).last();
    QCOMPARE(result.value("code").toString(), QStringLiteral("hung-up"));
    QCOMPARE(result.value("exit").toInt(), 129);
    const QJsonArray recs = records(db);
    QCOMPARE(recs.size(), 1);
    QCOMPARE(recs.first().toObject().value("result").toString(), QStringLiteral("aborted"));
    QCOMPARE(recs.first().toObject().value("failure_code").toString(), QStringLiteral("hung-up"));
    const QString text = recs.first().toObject().value("failure_text").toString();
    QVERIFY2(text.contains("stopped: the terminal hung up while ") && !text.contains("user"),
             qPrintable(text));
}

void TstCli::terminalFitsItsWidth_data()
{
    // A terminal of 40 columns with an attended board that needs a reset, one of 80 made
    // narrower at that reset prompt, and one of 80 with two boards on long port names.
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("gang");
    QTest::addColumn<int>("narrowTo"); // the terminal is made this narrow at the prompt
    QTest::newRow("40 columns, reset prompt") << 40 << false << 0;
    QTest::newRow("80 columns, made 40 at the reset prompt") << 80 << false << 40;
    QTest::newRow("80 columns, two boards") << 80 << true << 0;
    QTest::newRow("30 columns, two boards") << 30 << true << 0;
}

void TstCli::terminalFitsItsWidth()
{
    QFETCH(int, width);
    QFETCH(bool, gang);
    QFETCH(int, narrowTo);
    const QString tmux = QStandardPaths::findExecutable("tmux");
    QVERIFY2(!tmux.isEmpty(), "tmux is missing (scripts/deps installs it)");
    const QString demo = m_rig.makeDemo("tmux", { "--mcu-size", "0", "--image-size", "30000" });
    SimRig second;
    QStringList ports;
    const QString dev = m_rig.start(gang ? QStringList() : QStringList { "--silent-once", "40" });
    QVERIFY(!dev.isEmpty());
    ports << m_rig.dir() + "/a-rather-long-fixture-name-0";
    QFile::remove(ports.last());
    QVERIFY(QFile::link(dev, ports.last()));
    if (gang) {
        const QString dev2 = second.start();
        QVERIFY(!dev2.isEmpty());
        ports << m_rig.dir() + "/a-rather-long-fixture-name-and-longer-1";
        QFile::remove(ports.last());
        QVERIFY(QFile::link(dev2, ports.last()));
    }
    const QString socket
        = QStringLiteral("issue23-tst-cli-%1").arg(QCoreApplication::applicationPid());
    auto tmuxRun = [&](const QStringList &args) {
        QProcess t;
        t.start(tmux, QStringList { "-L", socket } + args);
        t.waitForFinished(10000);
        return t.readAllStandardOutput();
    };
    // The server goes, whatever the test's end.
    struct KillServer
    {
        std::function<void()> kill;
        ~KillServer() { kill(); }
    } killServer { [&] { tmuxRun({ "kill-server" }); } };
    QStringList cmd { "env",
                      "XDG_CONFIG_HOME=" + m_config.path(),
                      "HOME=" + m_config.path(),
                      "QUORFLASH_TICK_MS=200",
                      "QUORFLASH_RTS_MS=100",
                      m_rig.tool("tools/quorflash-cli/quorflash-cli") };
    for (const QString &port : qAsConst(ports))
        cmd << "-p" << port;
    cmd << demo;
    QString line;
    for (const QString &a : qAsConst(cmd))
        line += "'" + a + "' ";
    tmuxRun({ "new-session", "-d", "-x", QString::number(width), "-y", "24", "-s", "cli",
              line + "; echo END; sleep 60" });
    auto screen = [&] {
        return QString::fromLocal8Bit(tmuxRun({ "capture-pane", "-p", "-t", "cli" }));
    };
    // Every line ever written, wrapped ones joined again: no progress line is wider than the
    // terminal (messages and prompts may wrap: they are never redrawn).
    auto noWrap = [&](bool tell = true) {
        const QString all = QString::fromLocal8Bit(
            tmuxRun({ "capture-pane", "-p", "-J", "-S", "-", "-t", "cli" }));
        static const QRegularExpression bar("\\[[#.]+");
        for (const QString &l : all.split('\n')) {
            if (l.size() > width && bar.match(l).hasMatch()) {
                if (tell)
                    qWarning("wrapped: %s", qPrintable(l));
                return false;
            }
        }
        return true;
    };
    if (!gang) {
        tmuxRun({ "send-keys", "-t", "cli", "Enter" });
        QTRY_VERIFY_WITH_TIMEOUT(screen().contains("Press Enter when done."), 30000);
        const QString shown = screen();
        QVERIFY2(shown.contains("MCU-Reset"), qPrintable(shown));
        QVERIFY(noWrap());
        if (narrowTo) {
            // SIGWINCH: the progress line is drawn again, cut to the new width.
            tmuxRun({ "resize-window", "-t", "cli", "-x", QString::number(narrowTo) });
            width = narrowTo;
            QTRY_VERIFY_WITH_TIMEOUT(noWrap(false), 5000);
            QVERIFY(screen().contains("Press Enter when done."));
        }
        tmuxRun({ "send-keys", "-t", "cli", "Enter" });
    }
    if (gang) {
        // While they run, each board's line keeps its bar and percent, however narrow the
        // terminal: the port's name gives way.
        static const QRegularExpression progress("^\\S+ (MCU|Slot \\d) +\\[[#.]{5,20}\\] +\\d+%",
                                                 QRegularExpression::MultilineOption);
        QTRY_VERIFY_WITH_TIMEOUT(screen().count(progress) == 2 || screen().contains("END"), 60000);
        QVERIFY2(!screen().contains("END"), qPrintable(screen()));
    }
    QTRY_VERIFY_WITH_TIMEOUT(screen().contains("END"), 60000);
    const QString shown = screen();
    QVERIFY(noWrap());
    const QString history
        = QString::fromLocal8Bit(tmuxRun({ "capture-pane", "-p", "-S", "-", "-t", "cli" }));
    // One row for each line the user reads, no leftovers of redraws.
    QVERIFY2(history.count('\n') < 60, qPrintable(history));
    if (gang) {
        // The table's columns line up past the long names.
        const QRegularExpression row("^(\\S+)( +)ok +\\d+\\.\\d s",
                                     QRegularExpression::MultilineOption);
        auto it = row.globalMatch(QString::fromLocal8Bit(
            tmuxRun({ "capture-pane", "-p", "-J", "-S", "-", "-t", "cli" })));
        QSet<int> starts;
        int rows = 0;
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            starts << m.capturedLength(1) + m.capturedLength(2);
            ++rows;
        }
        QCOMPARE(rows, 2);
        QCOMPARE(starts.size(), 1);
    } else {
        QVERIFY2(shown.contains("Successfully flashed!"), qPrintable(shown));
    }
}

void TstCli::everyEventMatchesTheSchema()
{
    // Last: every JSON line the tests above saw, against the schema the package ships,
    // checked by a validator that is not the tool's code.
    QVERIFY(s_lines.size() > 100);
    QTemporaryFile lines;
    QVERIFY(lines.open());
    for (const QByteArray &l : qAsConst(s_lines))
        lines.write(l + '\n');
    lines.flush();
    const QString source = qEnvironmentVariable("QUOR_SOURCE_DIR");
    QProcess py;
    py.start("python3",
             { source + "/tests/flashrun/validate_events.py",
               source + "/tools/quorflash-cli/events.schema.json", lines.fileName() });
    QVERIFY(py.waitForFinished(60000));
    const QByteArray err = py.readAllStandardError();
    QVERIFY2(py.exitCode() == 0, (py.readAllStandardOutput() + err).left(3000).constData());
}

// A board that only a file in the user's data folder adds, no rebuild: listed by "boards",
// packed by qfwtool from the build tree's flasher program, flashed with its own steps.
void TstCli::userBoard()
{
    const QString folder = m_config.path() + "/.local/share/quorflash/boards.d";
    QVERIFY(QDir().mkpath(folder));
    const QString file = folder + "/gannet.conf";
    const auto removeFile = qScopeGuard([&] { QFile::remove(file); });
    QFile conf(file);
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write(
        "# the line's own board\n"
        "id=40 name=Gannet mcu=MB91F467 type=467 hw=9 ram=0x30000 flash=0x40000-0x14FFFF \\\n"
        "    flasher=flasher-467.bin \\\n"
        "    before=\"Set switch S3 to BOOT. | Connect the serial port and press \\\"Start!\\\".\" "
        "\\\n"
        "    after=\"Set switch S3 to RUN.\" image-board=9.1 image-types=\"1 Encoder | 2 FPGA\"\n"
        "id=41 name=Broken mcu=MB91F467 before=\"Go.\" after=\"Done.\"\n");
    conf.close();

    Result r = runCli({ "boards" });
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains("Gannet              40  MB91F467      flasher-467.bin (924 bytes)\n"),
             r.out.constData());
    QVERIFY2(r.err.contains("refused: " + QFile::encodeName(file) + ":6: type is missing"),
             r.err.constData());
    r = runCli({ "boards", "--check", file });
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.err, QFile::encodeName(file) + ":6: type is missing\n");

    const QString demoDir = QFileInfo(m_demo).path();
    const QString out = m_rig.dir() + "/gannet.qfw";
    QProcess pack;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", m_config.path());
    env.insert("XDG_DATA_HOME", m_config.path() + "/.local/share");
    pack.setProcessEnvironment(env);
    pack.start(m_rig.tool("tools/qfwtool/qfwtool"),
               { "pack", "-o", out, "--board", "Gannet", "--firmware-version", "1.2", "--srec",
                 demoDir + "/mcu.mhx", "--image",
                 "file=" + demoDir
                     + "/image1.bin,board-type=Gannet,image-type=Encoder,version=5,slot-header",
                 "--image",
                 "file=" + demoDir
                     + "/image2.bin,board-type=Gannet,image-type=FPGA,version=6,slot-header" });
    QVERIFY(pack.waitForFinished(30000));
    const QByteArray packed = pack.readAllStandardOutput();
    QVERIFY2(pack.exitCode() == 0, pack.readAllStandardError().constData());
    QVERIFY2(packed.contains("header: board 40 (Gannet)"), packed.constData());
    QVERIFY2(packed.contains("/share/quorflash/boot/flasher-467.bin, 924 bytes"),
             packed.constData());
    QVERIFY2(packed.contains("board type Gannet (0x00090001), image type 2"), packed.constData());

    const QString dev = m_rig.start();
    QVERIFY(!dev.isEmpty());
    r = runCli({ "--port", dev, "--yes", out });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY2(r.out.contains("1. Set switch S3 to BOOT.\n2. Connect the serial port."),
             r.out.constData());
    QVERIFY2(r.out.contains("Set switch S3 to RUN."), r.out.constData());
    m_rig.stop();
    QVERIFY(m_rig.boardHolds(demoDir, true, 2));
}

// The window's speed switches of the settings file are all off; --max-baud N opens every rate
// up to N for this run, and the file stays as it was.
void TstCli::maxBaudOverStoredSwitches_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("rate");
    QTest::newRow("switches only") << QStringList() << 115200;
    QTest::newRow("up to the board's highest") << QStringList { "--max-baud", "921600" } << 921600;
    QTest::newRow("above the board's highest") << QStringList { "--max-baud", "2764800" } << 921600;
    QTest::newRow("below it") << QStringList { "--max-baud", "460800" } << 460800;
}

void TstCli::maxBaudOverStoredSwitches()
{
    QFETCH(QStringList, args);
    QFETCH(int, rate);
    const QString path = m_config.path() + "/quorvane/quorflash.conf";
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    const auto removeFile = qScopeGuard([&] { QFile::remove(path); });
    QByteArray switches = "[General]\n";
    for (const char *baud :
         { "2764800", "1843200", "1382400", "921600", "460800", "230400", "128000", "115200" })
        switches += QByteArray("bl") + baud + "=false\n";
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(switches) == switches.size());
    f.close();
    static const QString slotDemo
        = m_rig.makeDemo("rates", { "--mcu-size", "0", "--image-size", "3000" });
    QVERIFY(!slotDemo.isEmpty());

    // The board offers up to 921600.
    const QString dev = m_rig.start({ "--max-baud", "921600" });
    QVERIFY(!dev.isEmpty());
    const Result r = runCli(QStringList { "--port", dev, "--yes", "--json" } + args
                            + QStringList { slotDemo });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QList<int> rates;
    for (const QJsonObject &o : events(r.out)) {
        if (o.value("event") == "rate")
            rates << o.value("baud").toInt();
    }
    QCOMPARE(rates, QList<int>({ rate }));
    QFile again(path);
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.readAll(), switches);
}

QTEST_GUILESS_MAIN(TstCli)
void TstCli::outsideTextEscaped_data()
{
    QTest::addColumn<QStringList>("args"); // HOSTILE: the container, PORT: the port below
    QTest::addColumn<bool>("listed"); // the port in QUORFLASH_PORTS
    QTest::addColumn<QStringList>("shows"); // on standard output or error
    QTest::addColumn<QString>("linkTo"); // what the port is: a pty, a file, or nothing

    // The container's code and info text are Latin-1: the bytes of U+202E are a letter, a C1
    // control and a letter there.
    const QStringList container { "\\x1b[2J", "\\x1b]0;owned\\x07", "\\x80" };
    const QString port = "tty\\x1b[31m\\u202eX";
    QTest::newRow("info") << QStringList { "info", "HOSTILE" } << false << container << "none";
    // A port that is there but no tty: the run shows its firmware lines, then fails on it.
    QTest::newRow("flash, its firmware and info lines")
        << QStringList { "--port", "PORT", "--yes", "HOSTILE" } << false << container << "file";
    QTest::newRow("flash, failure line") << QStringList { "--port", "PORT", "--yes", "DEMO" }
                                         << false << QStringList { port } << "none";
    QTest::newRow("flash, JSON") << QStringList { "--port", "PORT", "--yes", "--json", "DEMO" }
                                 << false << QStringList { "tty\\u001b[31m\\u202eX" } << "none";
    QTest::newRow("probe, failure line")
        << QStringList { "probe", "--port", "PORT" } << false << QStringList { port } << "none";
    QTest::newRow("ports") << QStringList { "ports" } << true << QStringList { port } << "ptmx";
}

void TstCli::outsideTextEscaped()
{
    QFETCH(QStringList, args);
    QFETCH(bool, listed);
    QFETCH(QStringList, shows);
    QFETCH(QString, linkTo);
    const QString hostile = m_rig.dir() + "/hostile.qfw";
    if (!QFile::exists(hostile)) {
        QFile f(hostile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QFWWriter w(&f);
        QFWHeader h;
        h.boardId = 3;
        h.fwMajor = 2;
        h.fwMinor = 0x51;
        h.code = "\x1b[2J";
        QVERIFY(w.writeHeader(h));
        QVERIFY(w.writeInfo(QString::fromLatin1("\x1b]0;owned\x07 \xe2\x80\xae"
                                                "reversed")));
        QVERIFY(f.flush());
    }
    // A port whose name sets a colour and reverses the text: a link to a pty for the list,
    // to a plain file or to nothing for the runs that fail on it.
    const QString port = m_rig.dir() + QString::fromUtf8("/tty\x1b[31m\u202eX");
    QFile::remove(port);
    const QString notTty = m_rig.dir() + "/not-a-tty";
    if (linkTo == "file") {
        QFile f(notTty);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QVERIFY(QFile::link(linkTo == "ptmx"       ? QStringLiteral("/dev/ptmx")
                            : linkTo == "file" ? notTty
                                               : m_rig.dir() + "/none",
                        port));
    args.replaceInStrings("HOSTILE", hostile);
    args.replaceInStrings("PORT", port);
    args.replaceInStrings("DEMO", m_demo);
    if (listed)
        qputenv("QUORFLASH_PORTS", QFile::encodeName(port));
    const Result r = runCli(args, QByteArray(), 30000);
    qunsetenv("QUORFLASH_PORTS");
    QFile::remove(port);
    const QByteArray all = r.out + r.err;
    for (const QString &s : shows)
        QVERIFY2(all.contains(s.toUtf8()), all.constData());
    QVERIFY2(!all.contains('\x1b') && !all.contains('\x07'), all.constData());
    QVERIFY2(!all.contains("\xe2\x80\xae") && !all.contains("\xc2\x80"), all.constData());
}

#include "tst_cli.moc"
