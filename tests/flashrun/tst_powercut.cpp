// SPDX-License-Identifier: Apache-2.0
// Power lost at any instant: a virtual board that keeps its flash and slots across a kill
// (quorsim --state), a board left at a negotiated rate by a run that died, and the trace a
// killed run leaves in the history.

#include "simrig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QtTest>

#include <csignal>

class TstPowerCut : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void tornPageIsRepairedByTheNextRun();
    void boardKeepsWhatItHoldsAndOutStartsEmpty();
    void stationDiesWhileTheFlasherRuns();
    void killedFastUploadIsFoundAtItsRateAndRecordedLost();

private:
    struct Result
    {
        int exitCode = -1;
        QByteArray out, err;
    };
    QProcess *startCli(const QStringList &args);
    Result runCli(const QStringList &args, int timeoutMs = 90000);
    // Runs the tool (with --json) and sends it `sig` once it tells of `stage` (at 5 % or more
    // where the stage has a percent); false when it never got there.
    bool killAt(const QStringList &args, const QString &stage, int sig);
    static QByteArray readAll(const QString &path) { return SimRig::readAll(path); }
    static QJsonObject readJson(const QString &path)
    {
        return QJsonDocument::fromJson(readAll(path)).object();
    }

    SimRig m_rig;
    QString m_demo; // MCU firmware and two slot images
    QString m_slotsDemo; // slot images only
    QTemporaryDir m_home;
};

void TstPowerCut::initTestCase()
{
    QVERIFY(QFile::exists(m_rig.tool("tools/quorflash-cli/quorflash-cli")));
    m_demo = m_rig.makeDemo("demo", { "--mcu-size", "8192", "--image-size", "20000,9000" });
    m_slotsDemo = m_rig.makeDemo("slots", { "--mcu-size", "0", "--image-size", "120000,9000" });
    QVERIFY(!m_demo.isEmpty() && !m_slotsDemo.isEmpty());
}

void TstPowerCut::cleanup()
{
    m_rig.stop();
}

QProcess *TstPowerCut::startCli(const QStringList &args)
{
    auto *p = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A fresh user: settings, history, spool and journals all in the test's folder.
    env.insert("XDG_CONFIG_HOME", m_home.path() + "/config");
    env.insert("XDG_DATA_HOME", m_home.path() + "/data");
    env.insert("HOME", m_home.path());
    env.insert("QUORFLASH_TICK_MS", "200");
    env.insert("QUORFLASH_RTS_MS", "100");
    p->setProcessEnvironment(env);
    p->start(m_rig.tool("tools/quorflash-cli/quorflash-cli"), args);
    return p;
}

TstPowerCut::Result TstPowerCut::runCli(const QStringList &args, int timeoutMs)
{
    QProcess *p = startCli(args);
    p->closeWriteChannel();
    Result r;
    if (!p->waitForFinished(timeoutMs)) {
        p->kill();
        p->waitForFinished(2000);
        qWarning("quorflash-cli did not end");
    }
    r.exitCode = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    r.out = p->readAllStandardOutput();
    r.err = p->readAllStandardError();
    delete p;
    return r;
}

bool TstPowerCut::killAt(const QStringList &args, const QString &stage, int sig)
{
    QProcess *cli = startCli(args);
    QByteArray seen;
    bool there = false;
    QElapsedTimer t;
    t.start();
    while (!there && t.elapsed() < 30000 && cli->state() != QProcess::NotRunning) {
        cli->waitForReadyRead(100);
        seen += cli->readAllStandardOutput();
        for (const QByteArray &line : seen.split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value("stage").toString() == stage && o.value("percent").toInt() >= 5)
                there = true;
        }
    }
    if (there)
        ::kill(pid_t(cli->processId()), sig);
    else
        qWarning("never at %s: %s", qPrintable(stage), seen.constData());
    cli->waitForFinished(10000);
    delete cli;
    return there;
}

void TstPowerCut::stationDiesWhileTheFlasherRuns()
{
    // Killed while the MCU's flasher program writes its pages: the board keeps its power and
    // the flasher keeps the line at 115200. The next run's reset takes the MCU back to its
    // boot ROM, whatever the rate its sync bytes meet.
    const QString dev = m_rig.start({ "--pace" });
    QVERIFY(!dev.isEmpty());
    QVERIFY(killAt({ "--port", dev, "--yes", "--json", m_demo }, "flasher-programming", SIGKILL));
    const Result again = runCli({ "--port", dev, "--yes", m_demo });
    QVERIFY2(again.exitCode == 0, again.out + again.err);
    m_rig.stop();
    QVERIFY(m_rig.boardHolds(QFileInfo(m_demo).path(), true, 2));
}

void TstPowerCut::tornPageIsRepairedByTheNextRun()
{
    // The board loses power halfway through programming an MCU page: its flash keeps the
    // half that was programmed and the erased cells after it. The next run on the same board
    // (the same --state after power-on) must leave it byte-exact.
    const QString state = m_rig.dir() + "/torn-state";
    QString dev = m_rig.start({ "--state", state, "--mcu-cut-in-page", "5" });
    QVERIFY(!dev.isEmpty());
    const Result cut = runCli({ "--port", dev, "--yes", "--retries", "0", m_demo }, 60000);
    QVERIFY2(cut.exitCode != 0, cut.out.constData());

    const QByteArray want = SimRig::expectedMcuFlash(QFileInfo(m_demo).path());
    const QByteArray held = readAll(state + "/mcu-flash.raw");
    QCOMPARE(held.size(), want.size());
    int torn = 0;
    for (int page = 0; page + 512 <= want.size(); page += 512) {
        const QByteArray first = held.mid(page, 256), second = held.mid(page + 256, 256);
        if (first == want.mid(page, 256) && second == QByteArray(256, char(0xFF))
            && want.mid(page + 256, 256) != second && held.mid(page, 512) != want.mid(page, 512))
            ++torn;
    }
    QCOMPARE(torn, 1);

    dev = m_rig.start({ "--state", state });
    QVERIFY(!dev.isEmpty());
    const Result again = runCli({ "--port", dev, "--yes", m_demo });
    QVERIFY2(again.exitCode == 0, again.out + again.err);
    m_rig.stop();
    QVERIFY(m_rig.boardHolds(QFileInfo(m_demo).path(), true, 2));
    QCOMPARE(readAll(state + "/mcu-flash.raw"), want);
}

void TstPowerCut::boardKeepsWhatItHoldsAndOutStartsEmpty()
{
    const QString state = m_rig.dir() + "/kept-state";
    QString dev = m_rig.start({ "--state", state });
    QVERIFY(!dev.isEmpty());
    QCOMPARE(runCli({ "--port", dev, "--yes", m_demo }).exitCode, 0);
    m_rig.stop();

    // Another output folder that holds files of some other board: gone at the start, and
    // what this board holds is there from its power-on, before any run.
    const QString out = m_rig.dir() + "/kept-out";
    QVERIFY(QDir().mkpath(out));
    for (const char *name : { "slot1.bin", "slot3.bin", "mcu-flash.bin", "report.json" }) {
        QFile f(out + "/" + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("another board");
    }
    dev = m_rig.start({ "--state", state, "--out", out });
    QVERIFY(!dev.isEmpty());
    const QString demoDir = QFileInfo(m_demo).path();
    QTRY_COMPARE(readAll(out + "/slot2.bin"), readAll(demoDir + "/image2.bin"));
    QCOMPARE(readAll(out + "/slot1.bin"), readAll(demoDir + "/image1.bin"));
    QCOMPARE(readAll(out + "/mcu-flash.bin"), SimRig::expectedMcuFlash(demoDir));
    QVERIFY(!QFile::exists(out + "/slot3.bin"));
    const QJsonObject report = readJson(out + "/report.json");
    QCOMPARE(report.value("powerOns").toInt(), 2);
    const QJsonArray holds = report.value("holds").toArray();
    QCOMPARE(holds.size(), 2);
    for (const QJsonValue &h : holds)
        QVERIFY(!h.toObject().value("sha256").toString().isEmpty());

    // Without --state the next board is a new one: nothing of the old one stays in --out.
    m_rig.stop();
    dev = m_rig.start({ "--out", out });
    QVERIFY(!dev.isEmpty());
    m_rig.stop();
    QVERIFY(!QFile::exists(out + "/slot1.bin"));
    QVERIFY(!QFile::exists(out + "/slot2.bin"));
}

void TstPowerCut::killedFastUploadIsFoundAtItsRateAndRecordedLost()
{
    // The station dies (SIGKILL of the tool) while a slot image goes at 921600 baud: the board
    // stays there while it has power, and hears nothing at 115200. The next run finds it in
    // the speed table without asking for a reset, and the killed run is on record as lost.
    const QString db = m_rig.dir() + "/lost.sqlite";
    const QString dev = m_rig.start({ "--pace" });
    QVERIFY(!dev.isEmpty());
    QVERIFY(killAt(
        { "--port", dev, "--yes", "--json", "--max-baud", "921600", "--db", db, m_slotsDemo },
        "master-upload", SIGKILL));

    // The same station's settings: the rate it finds the board at is the one it would choose,
    // and the board must still be back at the base rate for the second image.
    const Result again = runCli({ "--port", dev, "--yes", "--retries", "0", "--max-baud", "921600",
                                  "--db", db, m_slotsDemo });
    QVERIFY2(again.exitCode == 0, again.out + again.err);
    QVERIFY2(again.out.contains("answered at 921600 baud"), again.out.constData());
    QVERIFY2(!again.out.contains("Reset"), again.out.constData());
    m_rig.stop();
    QVERIFY(m_rig.boardHolds(QFileInfo(m_slotsDemo).path(), false, 2));

    const Result history = runCli({ "history", "--json", "--db", db });
    QCOMPARE(history.exitCode, 0);
    QStringList results;
    QString lostText;
    for (const QJsonValue &v : QJsonDocument::fromJson(history.out).array()) {
        const QJsonObject o = v.toObject();
        results << o.value("result").toString();
        if (o.value("result").toString() == "lost")
            lostText = o.value("failure_text").toString();
    }
    results.sort();
    QCOMPARE(results, QStringList({ "completed", "lost" }));
    QVERIFY2(lostText.contains("The tool stopped during uploading (slot image 1 of 2)"),
             qPrintable(lostText));
}

QTEST_GUILESS_MAIN(TstPowerCut)
#include "tst_powercut.moc"
