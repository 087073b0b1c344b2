#include "flasherprograms.h"
#include "mb91f272loader.h"
#include "mb91f465loader.h"
#include "mb91f467loader.h"
#include "mcurig.h"

#include <QtTest>

namespace {

// One exchange with the boot ROM: what the loader must have sent, and the answer given.
struct Exchange
{
    QByteArray sent;
    QByteArray answer;
};

QByteArray program(int cpuType)
{
    return FlasherPrograms::forCpu(cpuType);
}

// The 467 dialect with a healthy MCU that answers the first sync byte.
QList<Exchange> script467()
{
    return {
        { bytes({ 0x56 }), bytes({ 0x46 }) },
        { bytes({ 0x56 }), bytes({ 0x46 }) },
        { bytes({ 0x01 }), bytes({ 0xF1 }) },
        { bytes({ 0x03 }), bytes({ 0x83 }) },
        { bytes({ 0x00, 0x00, 0x03, 0x00, 0x9C, 0x03 }) + program(467), bytes({ 0x9E, 0xA0 }) },
        { bytes({ 0x01 }), bytes({ 0xF1 }) },
        { bytes({ 0x04 }), bytes({ 0x84 }) },
        { bytes({ 0x00, 0x00, 0x03, 0x00 }), QByteArray("1") },
    };
}

CPUInfo board273()
{
    CPUInfo cpu;
    cpu.name = QStringLiteral("Heron");
    cpu.mcuName = QStringLiteral("MB91F273");
    cpu.cpuType = 273;
    cpu.boardId = 5;
    cpu.ramAddress = 0x3E000;
    cpu.flashStart = 0x80000;
    cpu.flashEnd = 0xFFFFF;
    return cpu;
}

QList<Exchange> script273()
{
    const QByteArray prog = program(273);
    return {
        { bytes({ 0x18 }), bytes({ 0x11 }) },
        { bytes({ 0x18 }), bytes({ 0x11 }) },
        { bytes({ 0x00, 0x00, 0x03, 0xE0, 0x00, 0x00, 0x00, 0x03, 0x44, 0x2A }), bytes({ 0x01 }) },
        { prog + QByteArray(1, char(byteSum8(prog))), bytes({ 0x01 }) },
        { bytes({ 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0x40 }), QByteArray("1") },
    };
}

} // namespace

class TstLoaders : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void flasherPrograms_data();
    void flasherPrograms();
    void mb91f467WrongAnswers_data();
    void mb91f467WrongAnswers();
    void mb91f467CatchOnFifthAttempt();
    void mb91f467GivesUpAfterThirtySyncs();
    void mb91f272Upload273();
    void mb91f272WrongSyncPulsesRts();
    void mb91f465Upload();
    void mb91f465TwentyFirstWrongAnswer();
    void mb91f465IdleWhenDetached();
    void portErrorEndsLoader_data();
    void portErrorEndsLoader();

private:
    void begin(FR30Loader *loader);
    // Answers the exchange the loader is waiting for and runs it up to its next wait.
    QByteArray answer(const QByteArray &reply);
    void play(const QList<Exchange> &script, int from = 0);

    SerialFilter m_filter;
    FakeSerialBackend *m_fake = nullptr;
    FR30Loader *m_loader = nullptr;
    TimerDriver *m_driver = nullptr;
    QList<int> m_progress;
};

void TstLoaders::init()
{
    m_fake = installFakeLine(&m_filter);
    m_progress.clear();
}

void TstLoaders::cleanup()
{
    delete m_driver;
    m_driver = nullptr;
    if (m_loader)
        m_loader->detach();
    delete m_loader;
    m_loader = nullptr;
}

void TstLoaders::begin(FR30Loader *loader)
{
    m_loader = loader;
    m_driver = new TimerDriver(loader);
    connect(loader, &FR30Loader::progress, this, [this](int p) { m_progress.append(p); });
    loader->attach();
    loader->start();
    m_driver->settle();
}

QByteArray TstLoaders::answer(const QByteArray &reply)
{
    m_fake->inject(reply);
    m_driver->settle();
    return m_fake->takeWritten();
}

void TstLoaders::play(const QList<Exchange> &script, int from)
{
    for (int i = from; i < script.size(); ++i) {
        QCOMPARE(m_fake->takeWritten(), script[i].sent);
        m_fake->inject(script[i].answer);
        m_driver->settle();
        if (i == 0 && i + 1 < script.size()) // the catch is followed by a 100 ms flush
            m_driver->expire();
    }
}

void TstLoaders::flasherPrograms_data()
{
    QTest::addColumn<int>("cpuType");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("sum"); // -1: the dialect has no sum of the table
    QTest::addColumn<QString>("standIn");
    QTest::newRow("467") << 467 << 924 << 0xA09E << "standin-flasher-467.bin";
    QTest::newRow("465") << 465 << 940 << 0xA677 << "standin-flasher-465.bin";
    QTest::newRow("272") << 272 << 836 << -1 << "standin-flasher-272.bin";
    QTest::newRow("273") << 273 << 836 << -1 << "standin-flasher-272.bin";
    QTest::newRow("355") << 355 << 864 << -1 << "standin-flasher-355.bin";
    QTest::newRow("662") << 662 << 944 << -1 << "standin-flasher-662.bin";
    QTest::newRow("none") << 0 << 0 << -1 << QString();
}

void TstLoaders::flasherPrograms()
{
    QFETCH(int, cpuType);
    QFETCH(int, length);
    QFETCH(int, sum);
    QFETCH(QString, standIn);
    const QByteArray prog = FlasherPrograms::forCpu(cpuType);
    QCOMPARE(prog.size(), length);
    QCOMPARE(FlasherPrograms::expectedLength(cpuType), length);
    if (sum >= 0)
        QCOMPARE(int(byteSum16(prog)), sum);
    if (FlasherPrograms::areStandIns() && !standIn.isEmpty()) {
        QFile f(qEnvironmentVariable("QUOR_SOURCE_DIR") + "/mcu/flashers/" + standIn);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(prog, f.readAll());
    }
}

void TstLoaders::mb91f467WrongAnswers_data()
{
    QTest::addColumn<int>("wrongAt"); // -1: every answer right
    QTest::addColumn<QString>("message");
    QTest::newRow("healthy") << -1 << QString();
    QTest::newRow("catch") << 0 << "467: wrong character received";
    QTest::newRow("second sync") << 1 << "467: wrong character received";
    QTest::newRow("upload send") << 2 << "467: handshake error upload send";
    QTest::newRow("upload recv") << 3 << "467: handshake error upload recv";
    QTest::newRow("program byte corrupted") << 4 << "467: checksum failed";
    QTest::newRow("run send") << 5 << "467: handshake error run send";
    QTest::newRow("run recv") << 6 << "467: handshake error run recv";
    QTest::newRow("run check") << 7 << "467: handshake error run check";
}

void TstLoaders::mb91f467WrongAnswers()
{
    QFETCH(int, wrongAt);
    QFETCH(QString, message);
    LogCapture log;
    begin(new MB91F467Loader(&m_filter));
    QCOMPARE(m_fake->settings().baudrate, 9600);
    QCOMPARE(m_fake->rtsCalls(), QList<bool> { false });
    QCOMPARE(m_driver->waiting(), 100);
    m_driver->expire(); // flush
    QCOMPARE(m_fake->rtsCalls(), (QList<bool> { false, true }));
    QCOMPARE(m_driver->waiting(), 10);
    m_driver->expire(); // sleep

    QList<Exchange> script = script467();
    if (wrongAt >= 0) {
        QByteArray &a = script[wrongAt].answer;
        a[0] = char(a[0] + 1); // for the sum: what a corrupted program byte on the line gives
        script = script.mid(0, wrongAt + 1);
    }
    play(script);

    if (wrongAt < 0) {
        QCOMPARE(m_progress, (QList<int> { 0, 1, 2, 3 }));
        QCOMPARE(m_loader->state(), int(SerialProto::stStopped));
        QCOMPARE(m_driver->waiting(), -1);
        return;
    }
    QVERIFY(log.has(message));
    // A restart: state 0 again with RTS off and the port at 9600 baud.
    QCOMPARE(m_progress.last(), 0);
    QCOMPARE(m_fake->rtsCalls().last(), false);
    QCOMPARE(m_driver->waiting(), 100);
}

void TstLoaders::mb91f467CatchOnFifthAttempt()
{
    begin(new MB91F467Loader(&m_filter));
    m_driver->expire();
    m_driver->expire();
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(m_driver->waiting(), 66);
        m_driver->expire(); // no answer
    }
    QCOMPARE(m_fake->takeWritten(), QByteArray(5, char(0x56)));
    QCOMPARE(answer(bytes({ 0x46 })), QByteArray());
    QCOMPARE(static_cast<MB91F467Loader *>(m_loader)->attempts(), 5);
    QCOMPARE(m_driver->waiting(), 100);
    m_driver->expire();
    QList<Exchange> script = script467();
    play(script, 1);
    QCOMPARE(m_progress, (QList<int> { 0, 1, 2, 3 }));
}

void TstLoaders::mb91f467GivesUpAfterThirtySyncs()
{
    LogCapture log;
    begin(new MB91F467Loader(&m_filter));
    m_driver->expire();
    m_driver->expire();
    for (int i = 0; i < 30; ++i)
        m_driver->expire();
    QCOMPARE(m_fake->takeWritten(), QByteArray(30, char(0x56)));
    QVERIFY(log.has("467: could not enter flash mode - restarting"));
    QCOMPARE(m_progress, (QList<int> { 0, 1, 0 }));
    QCOMPARE(m_fake->rtsCalls(), (QList<bool> { false, true, false }));
}

void TstLoaders::mb91f272Upload273()
{
    begin(new MB91F272Loader(&m_filter, board273()));
    QCOMPARE(m_fake->settings().baudrate, 9600);
    m_driver->expire();
    QCOMPARE(m_driver->waiting(), 10);
    m_driver->expire();
    QCOMPARE(m_driver->waiting(), 30);
    play(script273());
    QCOMPARE(m_progress, (QList<int> { 0, 1, 2, 3 }));
    QCOMPARE(m_loader->state(), int(SerialProto::stStopped));
}

void TstLoaders::mb91f272WrongSyncPulsesRts()
{
    LogCapture log;
    begin(new MB91F272Loader(&m_filter, board273()));
    m_driver->expire();
    m_driver->expire();
    QCOMPARE(m_fake->takeWritten(), bytes({ 0x18 }));
    answer(bytes({ 0x12 }));
    QVERIFY(log.has("272: wrong character received"));
    QCOMPARE(m_driver->waiting(), 100); // the restart's flush, RTS off
    m_driver->expire();
    QCOMPARE(m_fake->rtsCalls(), (QList<bool> { false, true, false, true }));
    QCOMPARE(m_progress, (QList<int> { 0, 1, 0, 1 }));
    m_driver->expire();
    play(script273());
    QCOMPARE(m_progress.last(), 3);
}

void TstLoaders::mb91f465Upload()
{
    LogCapture log;
    begin(new MB91F465Loader(&m_filter));
    QVERIFY(log.has("465: stResetContinue"));
    QVERIFY(log.has("465: stResetRelease"));
    QCOMPARE(m_fake->settings().baudrate, 9600);
    QVERIFY(m_fake->rtsCalls().isEmpty()); // this dialect leaves the modem lines alone
    QCOMPARE(m_driver->waiting(), 10);
    m_driver->expire();
    QCOMPARE(m_driver->waiting(), 20);
    m_driver->expire(); // one silent attempt
    QCOMPARE(m_fake->takeWritten(), bytes({ 0x56, 0x56 }));
    answer(bytes({ 0x46 }));
    QVERIFY(log.has("465: stCatchRecv[46] (GOOD)"));
    QCOMPARE(m_driver->waiting(), 1000);
    m_driver->expire();
    QCOMPARE(m_fake->takeWritten(), bytes({ 0x56 }));
    QCOMPARE(m_driver->waiting(), 2000);
    QCOMPARE(answer(bytes({ 0x47 })), bytes({ 0x56 })); // wrong verify answer: asked again
    QVERIFY(log.has("465: wrong character received verify"));
    QCOMPARE(answer(bytes({ 0x46 })), bytes({ 0x01 }));
    QCOMPARE(answer(bytes({ 0xF1 })), bytes({ 0x03 }));
    QCOMPARE(answer(bytes({ 0x83 })), bytes({ 0x00, 0x00, 0x03, 0x00, 0xAC, 0x03 }) + program(465));
    QCOMPARE(answer(bytes({ 0x77, 0xA6 })), bytes({ 0x01 }));
    QCOMPARE(answer(bytes({ 0xF1 })), bytes({ 0x04 }));
    QCOMPARE(answer(bytes({ 0x84 })), bytes({ 0x00, 0x00, 0x03, 0x00 }));
    answer("1");
    QCOMPARE(m_progress, (QList<int> { 1, 2, 3 }));
    QCOMPARE(m_loader->state(), int(SerialProto::stStopped));
}

void TstLoaders::mb91f465TwentyFirstWrongAnswer()
{
    LogCapture log;
    begin(new MB91F465Loader(&m_filter));
    m_driver->expire();
    for (int i = 1; i <= 20; ++i) {
        QCOMPARE(m_fake->takeWritten(), bytes({ 0x56 }));
        answer(bytes({ 0x55 }));
        QCOMPARE(m_driver->waiting(), 20);
        m_driver->expire();
    }
    QCOMPARE(log.count("SerialProto: flush(20) 5 => 4"), 20);
    QCOMPARE(m_progress, QList<int> { 1 });
    QCOMPARE(m_fake->takeWritten(), bytes({ 0x56 }));
    answer(bytes({ 0x55 }));
    QCOMPARE(log.count("465: wrong character received catch"), 21);
    QVERIFY(log.has("465: stCatchRecv[55] (BAD 21/20)"));
    QCOMPARE(log.count("465: stResetContinue"), 2);
    QCOMPARE(m_progress, (QList<int> { 1, 1 }));
    QCOMPARE(m_driver->waiting(), 10);
}

void TstLoaders::mb91f465IdleWhenDetached()
{
    begin(new MB91F465Loader(&m_filter));
    m_loader->detach();
    QCOMPARE(m_loader->stackDepth(), 0);
    static_cast<SerialProto *>(m_loader)->timeout();
    QCOMPARE(m_driver->waiting(), -1);
    QVERIFY(m_fake->takeWritten().isEmpty());
}

void TstLoaders::portErrorEndsLoader_data()
{
    QTest::addColumn<int>("cpuType");
    QTest::newRow("467") << 467;
    QTest::newRow("465") << 465;
    QTest::newRow("273") << 273;
}

void TstLoaders::portErrorEndsLoader()
{
    QFETCH(int, cpuType);
    LogCapture log;
    if (cpuType == 467)
        begin(new MB91F467Loader(&m_filter));
    else if (cpuType == 465)
        begin(new MB91F465Loader(&m_filter));
    else
        begin(new MB91F272Loader(&m_filter, board273()));
    m_driver->expire();
    if (cpuType != 465)
        m_driver->expire();
    QVERIFY(m_driver->waiting() > 0); // waiting for the sync answer
    QVERIFY(m_fake->readPending());
    m_fake->failRead();
    QCOMPARE(m_progress.last(), 4);
    QCOMPARE(m_loader->state(), int(SerialProto::stStopped));
    QCOMPARE(m_driver->waiting(), -1);
    QVERIFY(m_filter.attached() == nullptr);
    QVERIFY(log.has(QStringLiteral("%1: detached").arg(cpuType == 273 ? 272 : cpuType)));
    QCOMPARE(log.has("272: port error"), cpuType == 273);
}

QTEST_GUILESS_MAIN(TstLoaders)
#include "tst_loaders.moc"
