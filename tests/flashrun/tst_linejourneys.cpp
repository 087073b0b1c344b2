// SPDX-License-Identifier: Apache-2.0
// The line view driven as an operator does, on its real widgets against quorsim boards: four
// ports board after board, swapped by SIGUSR1, one board failing with its reason on its
// tile, one port stopped while the others go on, a port unplugged and plugged back, Stop all,
// closing mid-run; and what the window refuses to start or must fit on the screen.

#include "../app/apptest.h"
#include "firmwarestore.h"
#include "historydb.h"
#include "linegrid.h"
#include "linesession.h"
#include "linetile.h"
#include "linewindow.h"
#include "runrecorder.h"
#include "settings.h"
#include "simrig.h"
#include "soundplayer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>

#include <csignal>
#include <memory>

namespace {

QList<PortInfo> listed;
QList<PortInfo> listPorts()
{
    return listed;
}

PortInfo port(const QString &name)
{
    return PortInfo { name, name, QStringLiteral("Virtual serial port"),
                      QStringLiteral("virtual") };
}

} // namespace

class TstLineJourneys : public QObject
{
    Q_OBJECT
public:
    explicit TstLineJourneys(TestEnvironment *env)
        : m_env(env)
    {
    }

private slots:
    void initTestCase();
    void cleanup();
    void fourPortsAllDay();
    void closingMidRunAsksAndRecords();
    void refusesToStart_data();
    void refusesToStart();
    void portsRememberedByDevice();
    void tilesFitTheScreen_data();
    void tilesFitTheScreen();
    void sixteenBoardsPicture();

private:
    LineWindow *open(const QList<PortInfo> &ports);
    void choose(const QStringList &ports);
    QList<RunRecord> records();
    void shot(const QString &name);

    TestEnvironment *m_env;
    QString m_demo;
    Settings m_settings;
    std::unique_ptr<RunRecorder> m_recorder;
    LineWindow *m_window = nullptr;
    int m_asked = 0;
    bool m_answer = true;
};

void TstLineJourneys::initTestCase()
{
    SimRig rig;
    const QString made
        = rig.makeDemo("demo", { "--mcu-size", "4096", "--image-size", "6000,3000" });
    QVERIFY(!made.isEmpty());
    // Kept beyond the rig's own folder: the boards are checked against its inputs.
    m_demo = m_env->root() + "/demo";
    QDir().mkpath(m_demo);
    for (const QString &f : QDir(QFileInfo(made).path()).entryList(QDir::Files))
        QVERIFY(QFile::copy(QFileInfo(made).path() + "/" + f, m_demo + "/" + f));
    QString stored, error;
    QVERIFY2(FirmwareStore::importUnattended(m_demo + "/demo.qfw", &stored, &error),
             qPrintable(error));
    qputenv("QUORFLASH_NO_SOUND", "1");
    qputenv("QUORFLASH_TICK_MS", "200");
    qputenv("QUORFLASH_RTS_MS", "100");
    LineWindow::setPortLister(&listPorts);
}

void TstLineJourneys::cleanup()
{
    delete m_window;
    m_window = nullptr;
    m_recorder.reset();
    QDir(m_env->root() + "/data").removeRecursively();
    m_settings = Settings();
}

LineWindow *TstLineJourneys::open(const QList<PortInfo> &ports)
{
    listed = ports;
    m_recorder = std::make_unique<RunRecorder>(QString());
    m_window = new LineWindow(&m_settings, FirmwareStore::storePath(), m_recorder.get());
    m_asked = 0;
    m_window->setStopQuestion([this] {
        ++m_asked;
        return m_answer;
    });
    m_window->show();
    return m_window;
}

void TstLineJourneys::choose(const QStringList &ports)
{
    QListWidget *list = m_window->portList();
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setCheckState(ports.contains(list->item(i)->data(Qt::UserRole).toString())
                                         ? Qt::Checked
                                         : Qt::Unchecked);
}

QList<RunRecord> TstLineJourneys::records()
{
    if (m_recorder)
        m_recorder->waitForIdle(10000);
    HistoryTarget target;
    QString error;
    HistoryTarget::parse(QString(), &target, &error);
    HistoryDb db(target);
    QList<RunRecord> out;
    db.read(HistoryFilter(), &out);
    return out;
}

// Under end-shots.sh (Xvfb, 1366×768 at scale 1 and 2): the window as it is, into the folder.
void TstLineJourneys::shot(const QString &name)
{
    const QString dir = qEnvironmentVariable("QUOR_END_SHOTS");
    if (dir.isEmpty())
        return;
    m_window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    m_window->setGeometry(m_window->screen()->availableGeometry());
    QTest::qWait(500); // the window manager places and paints it
    const qreal scale = m_window->devicePixelRatioF();
    QVERIFY(
        m_window->grab().save(QStringLiteral("%1/%2@%3x.png").arg(dir, name).arg(qRound(scale))));
}

void TstLineJourneys::fourPortsAllDay()
{
    SimRig a, b, c, d;
    const QString dLink = d.dir() + "/plug-d";
    const QString pa = a.start(), pb = b.start({ "--refuse-connect" }), pc = c.start(),
                  pd = d.start({ "--link", dLink });
    QVERIFY(!pa.isEmpty() && !pb.isEmpty() && !pc.isEmpty() && !pd.isEmpty());
    open({ port(pa), port(pb), port(pc), port(dLink) });
    QCOMPARE(m_window->portList()->count(), 4);
    choose({ pa, pb, pc, dLink });
    m_window->continuousBox()->setChecked(true);
    auto *sounds = m_window->findChild<SoundPlayer *>();
    QVERIFY(sounds);
    QSignalSpy played(sounds, &SoundPlayer::requested);
    QSignalSpy finished(m_window, &LineWindow::lineFinished);

    m_window->findChild<QPushButton *>("start")->click();
    QVERIFY2(m_window->session(), qPrintable(m_window->messageText()));
    QMap<QString, QList<LineBoardResult>> results;
    connect(m_window->session(), &LineSession::boardResult,
            [&results](const QString &p, const LineBoardResult &r) { results[p] << r; });
    LineTile *ta = m_window->tile(pa), *tb = m_window->tile(pb), *tc = m_window->tile(pc),
             *td = m_window->tile(dLink);
    QVERIFY(ta && tb && tc && td);

    // Every port's first board: three pass, B's board refuses and says why on its tile.
    QTRY_VERIFY_WITH_TIMEOUT(results[pa].size() == 1 && results[pb].size() == 1
                                 && results[pc].size() == 1 && results[dLink].size() == 1,
                             90000);
    for (LineTile *t : { ta, tc, td }) {
        QCOMPARE(t->end(), LineTile::End::Ok);
        QCOMPARE(t->stateText(), QStringLiteral("Passed"));
        QCOMPARE(t->mcuPercent(), 100);
    }
    QCOMPARE(tb->end(), LineTile::End::Failed);
    QCOMPARE(tb->stateText(), QStringLiteral("Failed"));
    QVERIFY(!results[pb].first().title.isEmpty());
    QVERIFY2(tb->reasonText().contains(results[pb].first().title), qPrintable(tb->reasonText()));
    // Its board stays on the line, and its reason with it; the sound came once.
    QTest::qWait(1500);
    QCOMPARE(tb->end(), LineTile::End::Failed);
    QVERIFY(!tb->reasonText().isEmpty());
    QCOMPARE(played.count(), 1);
    QTRY_VERIFY(m_window->summaryText().contains("Done: 3")
                && m_window->summaryText().contains("Failed: 1"));
    QVERIFY2(m_window->summaryText().contains("Yield: 75.0"), qPrintable(m_window->summaryText()));

    // C is stopped from its tile; the others go on.
    tc->findChild<QPushButton *>("stop")->click();
    QTRY_VERIFY_WITH_TIMEOUT(tc->portEnded(), 10000);
    QCOMPARE(m_asked, 0); // no board was mid-run there
    c.stop();
    QVERIFY(c.boardHolds(m_demo, true, 2));
    QVERIFY(m_window->running());

    // D is unplugged and plugged back with another board: the tile waits, then flashes it.
    d.stop();
    QVERIFY(d.boardHolds(m_demo, true, 2));
    QTRY_VERIFY_WITH_TIMEOUT(td->stateText() == QStringLiteral("Passed")
                                 && td->stepText() == QStringLiteral("Waiting for a board"),
                             10000);
    QVERIFY(!d.start({ "--link", dLink }).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(td->midRun(), 30000);
    shot(QStringLiteral("line-4"));
    QTRY_VERIFY_WITH_TIMEOUT(results[dLink].size() == 2, 60000);
    QVERIFY(results[dLink].at(1).ok());
    QCOMPARE(td->end(), LineTile::End::Ok);

    // A's board is swapped by signal: board 2 runs on the same tile and passes.
    ::kill(pid_t(a.simProcessId()), SIGUSR1);
    QTRY_VERIFY_WITH_TIMEOUT(results[pa].size() == 2, 60000);
    QVERIFY(results[pa].at(1).ok());
    QCOMPARE(results[pa].at(1).board, 2);

    // Swapped again, and Stop all while it is mid-run: asked first; "no" keeps it running.
    ::kill(pid_t(a.simProcessId()), SIGUSR1);
    QTRY_VERIFY_WITH_TIMEOUT(ta->midRun() && ta->mcuPercent() > 0, 60000);
    m_answer = false;
    m_window->findChild<QPushButton *>("stopAll")->click();
    QCOMPARE(m_asked, 1);
    QVERIFY(m_window->running());
    m_answer = true;
    m_window->findChild<QPushButton *>("stopAll")->click();
    QCOMPARE(m_asked, 2);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    QCOMPARE(ta->end(), LineTile::End::Stopped);
    for (LineTile *t : { ta, tb, tc, td })
        QVERIFY(t->portEnded());
    // The failed tile kept its reason to the end.
    QCOMPARE(tb->end(), LineTile::End::Failed);
    QVERIFY(!tb->reasonText().isEmpty());
    QCOMPARE(results[pb].size(), 1);
    d.stop();
    QVERIFY(d.boardHolds(m_demo, true, 2));

    // One record per board, under the ids the results gave.
    QList<LineBoardResult> all;
    for (const QList<LineBoardResult> &list : qAsConst(results))
        all += list;
    QCOMPARE(all.size(), 7); // A 3, B 1, C 1, D 2
    const QList<RunRecord> recs = records();
    QCOMPARE(recs.size(), all.size());
    QSet<QString> ids;
    for (const RunRecord &r : recs)
        ids << r.runId;
    for (const LineBoardResult &r : qAsConst(all))
        QVERIFY2(ids.contains(r.runId), qPrintable(r.runId));
}

void TstLineJourneys::closingMidRunAsksAndRecords()
{
    SimRig a;
    const QString pa = a.start();
    QVERIFY(!pa.isEmpty());
    open({ port(pa) });
    choose({ pa });
    m_window->continuousBox()->setChecked(false);
    QVERIFY(m_window->startLine());
    QTRY_VERIFY_WITH_TIMEOUT(m_window->tile(pa)->midRun() && m_window->tile(pa)->mcuPercent() > 0,
                             30000);
    m_answer = false;
    QVERIFY(!m_window->close());
    QCOMPARE(m_asked, 1);
    QVERIFY(m_window->running());
    m_answer = true;
    QVERIFY(m_window->close());
    // Closed only once the board ended with its record.
    QVERIFY(!m_window->running());
    QCOMPARE(m_window->tile(pa)->end(), LineTile::End::Stopped);
    const QList<RunRecord> recs = records();
    QCOMPARE(recs.size(), 1);
    QCOMPARE(recs.first().port, pa);
}

void TstLineJourneys::refusesToStart_data()
{
    QTest::addColumn<QString>("chosen"); // "a", "a+link" (one device twice), "" (none)
    QTest::addColumn<bool>("noFirmware");
    QTest::addColumn<QString>("message");
    QTest::newRow("no port") << "" << false << "Choose at least one port.";
    QTest::newRow("one device by two names") << "a+link" << false << "are the same port";
    QTest::newRow("no firmware") << "a" << true << "Choose a firmware";
}

void TstLineJourneys::refusesToStart()
{
    QFETCH(QString, chosen);
    QFETCH(bool, noFirmware);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString a = dir.path() + "/a", link = dir.path() + "/link";
    QFile f(a);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QVERIFY(QFile::link(a, link));
    open({ port(a), port(link) });
    choose(chosen == "a+link"  ? QStringList { a, link }
               : chosen == "a" ? QStringList { a }
                               : QStringList());
    if (noFirmware)
        m_window->firmwareBox()->clear();
    QVERIFY(!m_window->startLine());
    QVERIFY(!m_window->session());
    QVERIFY2(m_window->messageText().contains(message), qPrintable(m_window->messageText()));
    if (chosen == "a+link")
        QVERIFY(m_window->messageText().contains(a) && m_window->messageText().contains(link));
}

void TstLineJourneys::portsRememberedByDevice()
{
    // The choice follows the device, not its name: a renamed link to the chosen device is
    // still chosen, the old name on another device is not.
    QTemporaryDir dir;
    const QString one = dir.path() + "/one", two = dir.path() + "/two";
    for (const QString &p : { one, two }) {
        QFile f(p);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QString rig = dir.path() + "/rig1";
    QVERIFY(QFile::link(one, rig));
    open({ port(rig), port(two) });
    choose({ rig });
    delete m_window;
    m_window = nullptr;
    QVERIFY(m_settings.linePorts().size() == 1);

    const QString renamed = dir.path() + "/station-a";
    QVERIFY(QFile::link(one, renamed));
    QVERIFY(QFile::remove(rig));
    QVERIFY(QFile::link(two, rig));
    open({ port(rig), port(renamed) });
    QListWidget *list = m_window->portList();
    QCOMPARE(list->count(), 2);
    for (int i = 0; i < list->count(); ++i) {
        const QString name = list->item(i)->data(Qt::UserRole).toString();
        QCOMPARE(list->item(i)->checkState() == Qt::Checked, name == renamed);
    }
}

void TstLineJourneys::tilesFitTheScreen_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("scrolls");
    QTest::newRow("4") << 4 << false;
    QTest::newRow("16") << 16 << false;
    QTest::newRow("32") << 32 << true;
}

void TstLineJourneys::tilesFitTheScreen()
{
    QFETCH(int, count);
    QFETCH(bool, scrolls);
    // Ports that are not there end at once; their tiles stay, which is all this needs.
    QTemporaryDir dir;
    QList<PortInfo> ports;
    QStringList names;
    for (int i = 1; i <= count; ++i) {
        names << dir.path() + QStringLiteral("/ttyUSB%1").arg(i);
        ports << port(names.last());
    }
    open(ports);
    choose(names);
    m_window->continuousBox()->setChecked(false);
    // A 1366×768 screen less a panel and the title bar, whatever the test's screen is.
    m_window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    m_window->resize(1366, 700);
    QVERIFY(m_window->startLine());
    QSignalSpy finished(m_window, &LineWindow::lineFinished);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
    QCoreApplication::processEvents();
    auto *scroll = m_window->findChild<QScrollArea *>();
    QCOMPARE(scroll->verticalScrollBar()->isVisible(), scrolls);
    const QRect view = scroll->viewport()->rect();
    const QSize min = m_window->grid()->minimumTileSize();
    for (const LineTile *t : m_window->grid()->tiles()) {
        QCOMPARE(t->end(), LineTile::End::Failed);
        QVERIFY(t->width() >= min.width() - 6 && t->height() >= min.height() - 6);
        if (!scrolls)
            QVERIFY(view.contains(QRect(t->mapTo(scroll->viewport(), QPoint(0, 0)), t->size())));
    }
}

// docs/line-16.png: sixteen ports mid-run, one of them failed; only under end-shots.sh.
void TstLineJourneys::sixteenBoardsPicture()
{
    if (qEnvironmentVariableIsEmpty("QUOR_END_SHOTS"))
        QSKIP("a picture for docs/, taken by tests/flashrun/end-shots.sh");
    std::vector<std::unique_ptr<SimRig>> rigs;
    QList<PortInfo> ports;
    QStringList names;
    for (int i = 0; i < 16; ++i) {
        rigs.push_back(std::make_unique<SimRig>());
        const QString link = rigs.back()->dir() + QStringLiteral("/ttyUSB%1").arg(i);
        // One board refuses: the failed tile among the others.
        QStringList extra { "--link", link };
        if (i == 5)
            extra << "--refuse-connect";
        QVERIFY(!rigs.back()->start(extra).isEmpty());
        names << link;
        ports << port(link);
    }
    open(ports);
    choose(names);
    m_window->continuousBox()->setChecked(true);
    QVERIFY(m_window->startLine());
    LineTile *failed = m_window->tile(names.at(5));
    QTRY_VERIFY_WITH_TIMEOUT(failed->end() == LineTile::End::Failed, 60000);
    int mid = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        (mid = int(std::count_if(m_window->grid()->tiles().begin(), m_window->grid()->tiles().end(),
                                 [](const LineTile *t) { return t->midRun(); })))
            >= 6,
        60000);
    shot(QStringLiteral("line-16"));
    m_answer = true;
    QVERIFY(m_window->stopAll());
    QSignalSpy finished(m_window, &LineWindow::lineFinished);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
}

QUOR_APP_TEST_MAIN(TstLineJourneys)
#include "tst_linejourneys.moc"
