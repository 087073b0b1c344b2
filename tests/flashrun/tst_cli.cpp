// quorflash-cli against the virtual board: a whole run with exit 0 and the board holding the
// inputs byte for byte, and each kind of failure with its exit code and text.

#include "simrig.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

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

void TstCli::wholeRunWithJsonStream()
{
    const QString dev = m_rig.start();
    QVERIFY(!dev.isEmpty());
    const Result r = runCli({ "--port", dev, "--yes", "--json", "--max-baud", "921600", m_demo });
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
        if (s == "master" && o.value("code").toInt() == 7)
            images << o.value("image").toInt();
        if (s == "flasher" && o.value("code").toInt() == 4)
            QCOMPARE(o.value("mcu").toInt(), 100);
    }
    QCOMPARE(sources, QStringList({ "loader", "flasher", "master" }));
    QCOMPARE(images, QList<int>({ 1, 2 }));
    const QJsonObject last = events.at(events.size() - 2);
    QCOMPARE(last.value("job").toString(), QStringLiteral("Upload completed"));
    QVERIFY(r.err.contains("Successfully flashed!"));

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

    QTest::newRow("flasher fails")
        << QStringList { "--mcu-page-nak", "2" } << QString() << 1
        << "Flashing failed\nThe flash process aborted with a fatal error";
    QTest::newRow("upload refused") << QStringList { "--erase-fault", "bad-status" } << QString()
                                    << 1 << "Update failed (Error: -7)\nFlash slot protocol error";
    QTest::newRow("slot too small") << QStringList { "--slot", "3:3:0x1000:0x1000" }
                                    << QString("--mcu-size,0,--image-size,12000") << 1
                                    << "Update failed (Error: -5)\nFlash slot too small";
    QTest::newRow("version 3")
        << QStringList() << QString("--require,3") << 1
        << "quorvane Flash Tool - Error\nFlash Tool Version >= v3.0 required.";
    QTest::newRow("no port")
        << QStringList { "" } << QString() << 1
        << "could not be opened.\nPlease make sure that no other program blocks the device.";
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
    const Result r = runCli({ "--port", dev, "--yes", demo });
    QTEST(r.exitCode, "exitCode");
    QFETCH(QString, text);
    QVERIFY2(QString::fromLocal8Bit(r.err).contains(text), r.err.right(600).constData());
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

void TstCli::interruptAborts()
{
    const QString dev = m_rig.start({ "--silent-after", "3" });
    QVERIFY(!dev.isEmpty());
    const QString demo = m_rig.makeDemo("slots-only", { "--mcu-size", "0" });
    QProcess *p = startCli({ "--port", dev, "--yes", demo });
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT(
        (out += p->readAllStandardOutput()).contains("Reading flash slot information"), 20000);
    ::kill(pid_t(p->processId()), SIGINT);
    QVERIFY(p->waitForFinished(10000));
    QCOMPARE(p->exitCode(), 1);
    QVERIFY(p->readAllStandardError().contains("Abort\nFlash process has been cancelled."));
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
