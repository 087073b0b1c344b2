// SPDX-License-Identifier: Apache-2.0
// The line engine against quorsim boards: three ports flashed continuously, one board that
// refuses, one port stopped while the others go on, a board swapped by SIGUSR1 and flashed
// as the next one, Stop all with a board mid-run; a port that is not there, once ended at
// once and once waited for until it is plugged in. Each board ends with one result and one
// record.

#include "firmwaredata.h"
#include "historydb.h"
#include "linesession.h"
#include "runrecorder.h"
#include "simrig.h"

#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

// Everything a session told, in order.
struct Log
{
    QList<LineEvent> events;
    QMap<QString, QString> written; // run id -> port, as recordWritten told
    QMap<QString, int> finishedPorts; // port -> worst exit
    int allExit = -1;

    explicit Log(LineSession *line)
    {
        QObject::connect(line, &LineSession::event, [this](const LineEvent &e) { events << e; });
        QObject::connect(line, &LineSession::recordWritten,
                         [this](const QString &port, const QString &runId, bool) {
                             written.insert(runId, port);
                         });
        QObject::connect(
            line, &LineSession::portFinished,
            [this](const QString &port, int exit, int, int) { finishedPorts.insert(port, exit); });
        QObject::connect(line, &LineSession::allFinished, [this](int exit) { allExit = exit; });
    }
    QList<LineBoardResult> results(const QString &port) const
    {
        QList<LineBoardResult> list;
        for (const LineEvent &e : events) {
            if (e.port == port && e.kind == LineEvent::Kind::Result)
                list << e.result;
        }
        return list;
    }
    // The port's states, each once where it repeats, of those given.
    QList<LinePortState> states(const QString &port, const QList<LinePortState> &shown) const
    {
        QList<LinePortState> list;
        for (const LineEvent &e : events) {
            if (e.port == port && e.kind == LineEvent::Kind::State && shown.contains(e.state)
                && (list.isEmpty() || list.last() != e.state))
                list << e.state;
        }
        return list;
    }
    // Progress of the port's board `board` (counted by its start events).
    int percentOfBoard(const QString &port, int board) const
    {
        int current = 0, percent = -1;
        for (const LineEvent &e : events) {
            if (e.port != port)
                continue;
            if (e.kind == LineEvent::Kind::Started)
                current = e.board;
            else if (e.kind == LineEvent::Kind::Progress && current == board)
                percent = qMax(percent, e.progress.percent);
        }
        return percent;
    }
};

} // namespace

class TstLineSession : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void lineOfThree();
    void portNotThere_data();
    void portNotThere();

private:
    LineSetup setup(RunRecorder *recorder, bool continuous) const;
    QList<RunRecord> records() const;

    QTemporaryDir m_home;
    SimRig m_demoRig;
    QString m_demo;
    FirmwareData m_fw;
    QString m_db;
};

void TstLineSession::initTestCase()
{
    QVERIFY(m_home.isValid());
    // The journals and the spool of the runs go here, not into the user's folders.
    for (const char *var :
         { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME" })
        qputenv(var, m_home.path().toLocal8Bit());
    m_demo = m_demoRig.makeDemo("demo", { "--mcu-size", "4096", "--image-size", "9000,5000" });
    QVERIFY(!m_demo.isEmpty());
    QCOMPARE(m_fw.load(m_demo), 0);
}

LineSetup TstLineSession::setup(RunRecorder *recorder, bool continuous) const
{
    LineSetup s;
    s.boardId = m_fw.boardId;
    s.sectors = m_fw.sectors;
    s.ramFlasher = m_fw.ramFlasher;
    s.images = m_fw.images;
    s.continuous = continuous;
    s.resetLimit = 3;
    s.recorder = recorder;
    s.containerPath = m_demo;
    s.containerSha256 = m_fw.sha256;
    s.containerSize = m_fw.fileSize;
    s.tickMs = 200;
    s.rtsMs = 100;
    return s;
}

QList<RunRecord> TstLineSession::records() const
{
    HistoryTarget target;
    QString error;
    if (!HistoryTarget::parse(m_db, &target, &error))
        return {};
    HistoryDb db(target, HistoryDb::Read);
    QList<RunRecord> list;
    if (!db.read(HistoryFilter(), &list))
        qWarning("%s", qPrintable(db.error()));
    return list;
}

void TstLineSession::lineOfThree()
{
    SimRig a, b, c;
    const QString pa = a.start(), pb = b.start({ "--refuse-connect" }), pc = c.start();
    QVERIFY(!pa.isEmpty() && !pb.isEmpty() && !pc.isEmpty());
    m_db = m_home.path() + "/line.sqlite";
    auto recorder = std::make_unique<RunRecorder>(m_db);
    QList<LineBoardResult> all;
    {
        LineSession line(setup(recorder.get(), true));
        Log log(&line);
        for (const QString &port : { pa, pb, pc })
            line.addPort(port);
        line.start();
        QTRY_VERIFY_WITH_TIMEOUT(log.results(pa).size() == 1 && log.results(pb).size() == 1
                                     && log.results(pc).size() == 1,
                                 90000);
        QVERIFY(log.results(pa).first().ok());
        QVERIFY(log.results(pc).first().ok());
        const LineBoardResult refused = log.results(pb).first();
        QCOMPARE(refused.outcome, LineBoardResult::Outcome::Failed);
        QCOMPARE(refused.code, QStringLiteral("board-refused"));
        QCOMPARE(refused.board, 1);
        QVERIFY(!refused.title.isEmpty());

        // C stops; A and B go on.
        line.stopPort(pc);
        QTRY_VERIFY_WITH_TIMEOUT(log.finishedPorts.contains(pc), 10000);
        QCOMPARE(log.finishedPorts.value(pc), 130);
        QCOMPARE(line.portState(pc), LinePortState::Stopped);
        QVERIFY(!log.finishedPorts.contains(pa) && !log.finishedPorts.contains(pb));

        // A's board is swapped, past the port's first look at it: the next one is board 2.
        QTest::qWait(300);
        ::kill(pid_t(a.simProcessId()), SIGUSR1);
        QTRY_VERIFY_WITH_TIMEOUT(log.results(pa).size() == 2, 60000);
        QVERIFY(log.results(pa).at(1).ok());
        QCOMPARE(log.results(pa).at(1).board, 2);
        QVERIFY(log.results(pa).at(1).phases.size() == 3);

        // Swapped again and stopped mid-run: it ends as stopped, with its record.
        QTest::qWait(300);
        ::kill(pid_t(a.simProcessId()), SIGUSR1);
        QTRY_VERIFY_WITH_TIMEOUT(log.percentOfBoard(pa, 3) > 0, 60000);
        QCOMPARE(line.boardsMidRun(), 1);
        line.stopAll();
        QTRY_VERIFY_WITH_TIMEOUT(log.allExit >= 0, 30000);
        QCOMPARE(log.allExit, 130);
        QVERIFY(line.finished());
        const QList<LineBoardResult> onA = log.results(pa);
        QCOMPARE(onA.size(), 3);
        QCOMPARE(onA.at(2).outcome, LineBoardResult::Outcome::Stopped);
        QCOMPARE(onA.at(2).code, QStringLiteral("interrupted"));
        // The refusing board stayed on its port: tried once, counted once.
        QCOMPARE(log.results(pb).size(), 1);
        QCOMPARE(log.results(pc).size(), 1);

        const QList<LinePortState> shown { LinePortState::Running, LinePortState::RemoveBoard,
                                           LinePortState::WaitingForBoard, LinePortState::Stopped };
        const QList<LinePortState> want {
            LinePortState::Running, LinePortState::RemoveBoard, LinePortState::WaitingForBoard,
            LinePortState::Running, LinePortState::RemoveBoard, LinePortState::WaitingForBoard,
            LinePortState::Running, LinePortState::Stopped
        };
        QCOMPARE(log.states(pa, shown), want);

        // The counts above the tiles: 3 done (A twice, C), 2 failed (B, A stopped).
        const LineCounters n = line.counters();
        QCOMPARE(n.done, 3);
        QCOMPARE(n.failed, 2);
        QCOMPARE(n.yield(), 0.6);

        // A rate was measured while the slots were written.
        bool rated = false;
        for (const LineEvent &e : qAsConst(log.events))
            rated |= e.kind == LineEvent::Kind::Progress && e.progress.phase == LinePhase::Slot
                && e.progress.bytesPerSecond > 0;
        QVERIFY(rated);

        all = log.results(pa) + log.results(pb) + log.results(pc);
        QTRY_VERIFY_WITH_TIMEOUT(log.written.size() == all.size(), 15000);
        for (const LineBoardResult &r : qAsConst(all))
            QVERIFY2(log.written.contains(r.runId), qPrintable(r.runId));
    }
    recorder.reset();

    // One record per board, under the id its result told.
    const QList<RunRecord> recs = records();
    QCOMPARE(recs.size(), all.size());
    QSet<QString> ids;
    for (const RunRecord &r : recs)
        ids << r.runId;
    for (const LineBoardResult &r : qAsConst(all))
        QVERIFY(ids.contains(r.runId));

    // C's board holds the whole container.
    c.stop();
    QVERIFY(c.boardHolds(QFileInfo(m_demo).path(), true, 2));
}

void TstLineSession::portNotThere_data()
{
    // Once the port is missing and the line ends at once; continuous, it waits for the port
    // and flashes the board plugged in.
    QTest::addColumn<bool>("continuous");
    QTest::newRow("one board") << false;
    QTest::newRow("continuous, plugged in later") << true;
}

void TstLineSession::portNotThere()
{
    QFETCH(bool, continuous);
    SimRig sim;
    const QString port = sim.dir() + "/plug";
    m_db = m_home.path() + QStringLiteral("/missing-%1.sqlite").arg(continuous);
    auto recorder = std::make_unique<RunRecorder>(m_db);
    QList<LineBoardResult> results;
    {
        LineSession line(setup(recorder.get(), continuous));
        Log log(&line);
        line.addPort(port);
        line.start();
        if (!continuous) {
            QTRY_VERIFY_WITH_TIMEOUT(log.allExit >= 0, 10000);
            QCOMPARE(log.allExit, 5);
            results = log.results(port);
            QCOMPARE(results.size(), 1);
            QCOMPARE(results.first().outcome, LineBoardResult::Outcome::PortUnavailable);
            QCOMPARE(results.first().board, 0);
            QCOMPARE(results.first().code, QStringLiteral("port-unavailable"));
            QVERIFY(results.first().text.contains("does not exist"));
            // No board was on the line.
            QCOMPARE(line.counters().boards(), 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(line.portState(port), LinePortState::WaitingForBoard, 10000);
            QTest::qWait(700);
            QVERIFY(log.results(port).isEmpty());
            QVERIFY(!sim.start({ "--link", port }).isEmpty());
            QTRY_VERIFY_WITH_TIMEOUT(log.results(port).size() == 1, 60000);
            results = log.results(port);
            QVERIFY(results.first().ok());
            QCOMPARE(results.first().board, 1);
            line.stopAll();
            QTRY_VERIFY_WITH_TIMEOUT(log.allExit >= 0, 10000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(log.written.size() == 1, 10000);
    }
    recorder.reset();
    const QList<RunRecord> recs = records();
    QCOMPARE(recs.size(), 1);
    QCOMPARE(recs.first().runId, results.first().runId);
    QCOMPARE(recs.first().port, port);
}

QTEST_GUILESS_MAIN(TstLineSession)
#include "tst_linesession.moc"
