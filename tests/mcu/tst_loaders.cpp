// SPDX-License-Identifier: Apache-2.0
#include "bootromloader.h"
#include "flasherprograms.h"
#include "mb91f272loader.h"
#include "mb91f465loader.h"
#include "mb91f467loader.h"
#include "mcurig.h"
#include "ticksource.h"

#include <QtTest>

namespace {

// One exchange with the boot ROM: what the loader must have sent, and the answer given.
struct Exchange
{
    // Everything the loader wrote since the previous exchange, compared whole, so any extra or
    // missing byte fails.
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
    // The script is two sync exchanges, two one-byte commands, the upload, two more commands and
    // the run address. The upload carries the address 0x00030000 and the length 0x039C = 924, each
    // low byte first, then the program. Its answer is the program's 16-bit byte sum 0xA09E, low
    // byte first, as in flasherPrograms_data.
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

BoardInfo board273()
{
    BoardInfo cpu;
    cpu.name = QStringLiteral("Heron");
    cpu.mcuName = QStringLiteral("MB91F273");
    cpu.cpuType = 273;
    cpu.boardId = 5;
    cpu.ramAddress = 0x3E000;
    cpu.flashStart = 0x80000;
    cpu.flashEnd = 0xFFFFF;
    return cpu;
}

// The frame is built as frameOf does. Its fields are command 0x00, the board's ramAddress 0x3E000
// and the length 0x344 = 836, both big-endian, closed by the low byte of their sum: 0x12A gives
// 0x2A. Next come the program with its 8-bit byte sum, and a run frame of 0x40 whose sum is 0x40.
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

// An inclusive range from..to, for the expected lists of visited states.
QList<int> states(int from, int to)
{
    QList<int> list;
    for (int s = from; s <= to; ++s)
        list.append(s);
    return list;
}

// New MCU variants, one row each: the shared engine must need nothing else. Their constants
// differ from every real dialect's, and they mix the catch styles and command sets the other
// way round.
const BootRomProfile NewVariants[] = {
    {
        "999", // tag
        BootRomProfile::PulsedCatch, BootRomProfile::ByteCommands,
        0x5A, // syncByte
        0x4B, // syncAnswer
        5, // syncTries
        40, // syncTimeoutMs
        0, // maxWrongAnswers
        0, // wrongAnswerFlushMs
        50, // resetFlushMs
        20, // releaseMs
        60, // settleMs
        45, // confirmTimeoutMs
        150, // answerTimeoutMs
        1500, // uploadTimeoutMs
        250, // runTimeoutMs
        0x00020000, // loadAddress
    },
    {
        "888", // tag
        BootRomProfile::PatientCatch, BootRomProfile::FrameCommands,
        0x19, // syncByte
        0x12, // syncAnswer
        50, // syncTries
        25, // syncTimeoutMs
        3, // maxWrongAnswers
        15, // wrongAnswerFlushMs
        0, // resetFlushMs
        5, // releaseMs
        500, // settleMs
        800, // confirmTimeoutMs
        120, // answerTimeoutMs
        2500, // uploadTimeoutMs
        3000, // runTimeoutMs
        0x0003F000, // loadAddress
    },
};

// The boot ROM's side of a whole catch and upload, step by step: a pause of the loader (flush
// or sleep, nothing sent) or bytes the loader sends with the answer it gets. Built from the
// wire tables of the dialects, not from the loader.
struct RomStep
{
    QByteArray sent; // empty: a pause
    QByteArray answer;
    // The wait the loader must have running at this step, in ms, as TimerDriver::waiting() reports
    // it.
    int waitMs;
};

// Low byte first, keeping only the low size bytes of v: le(924, 2) gives 0x9C 0x03.
QByteArray le(u32 v, int size)
{
    QByteArray b;
    for (int i = 0; i < size; ++i)
        b.append(char(v >> (8 * i)));
    return b;
}

QByteArray be32(u32 v)
{
    return bytes({ int(v >> 24) & 0xFF, int(v >> 16) & 0xFF, int(v >> 8) & 0xFF, int(v) & 0xFF });
}

// A plain int sum with no truncation. Callers keep the low 8 or 16 bits through char() or le(…,
// 2).
int sumOf(const QByteArray &b)
{
    int sum = 0;
    for (char c : b)
        sum += u8(c);
    return sum;
}

// A 10-byte frame: the command, the big-endian address and length, and the low byte of the sum of
// those nine bytes.
QByteArray frameOf(int command, u32 address, u32 length)
{
    QByteArray f = QByteArray(1, char(command)) + be32(address) + be32(length);
    return f + QByteArray(1, char(sumOf(f)));
}

// For a pulsed catch the script opens with a reset flush. Then come the release pause, a sync
// under syncTimeoutMs, the settle pause and a second sync under confirmTimeoutMs, followed by the
// dialect's commands. Byte commands get the program's sum back as two bytes, low first. Frame
// commands send the sum as one trailing byte.
QList<RomStep> romScript(const BootRomProfile &p, const QByteArray &prog)
{
    const QByteArray sync(1, char(p.syncByte));
    const QByteArray ok(1, char(p.syncAnswer));
    QList<RomStep> rom;
    if (p.catchStyle == BootRomProfile::PulsedCatch)
        rom << RomStep { {}, {}, p.resetFlushMs };
    rom << RomStep { {}, {}, p.releaseMs } << RomStep { sync, ok, p.syncTimeoutMs }
        << RomStep { {}, {}, p.settleMs } << RomStep { sync, ok, p.confirmTimeoutMs };
    if (p.commands == BootRomProfile::ByteCommands) {
        rom << RomStep { bytes({ 0x01 }), bytes({ 0xF1 }), p.answerTimeoutMs }
            << RomStep { bytes({ 0x03 }), bytes({ 0x83 }), p.answerTimeoutMs }
            << RomStep { le(p.loadAddress, 4) + le(u32(prog.size()), 2) + prog,
                         le(u32(sumOf(prog)), 2), p.uploadTimeoutMs }
            << RomStep { bytes({ 0x01 }), bytes({ 0xF1 }), p.answerTimeoutMs }
            << RomStep { bytes({ 0x04 }), bytes({ 0x84 }), p.answerTimeoutMs }
            << RomStep { le(p.loadAddress, 4), QByteArray("1"), p.runTimeoutMs };
    } else {
        rom << RomStep { frameOf(0x00, p.loadAddress, u32(prog.size())), bytes({ 0x01 }),
                         p.answerTimeoutMs }
            << RomStep { prog + QByteArray(1, char(sumOf(prog))), bytes({ 0x01 }),
                         p.uploadTimeoutMs }
            << RomStep { frameOf(0x40, 0, 0), QByteArray("1"), p.runTimeoutMs };
    }
    return rom;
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
    void noiseInTheCatchIsNoReset();
    void mb91f272Upload273();
    void mb91f272WrongSyncPulsesRts();
    void mb91f465Upload();
    void mb91f465TwentyFirstWrongAnswer();
    void mb91f465IdleWhenDetached();
    void restartCountsATry_data();
    void restartCountsATry();
    void portErrorEndsLoader_data();
    void portErrorEndsLoader();
    void newVariantIsOneRow_data();
    void newVariantIsOneRow();

private:
    void begin(FR30Loader *loader);
    // Answers the exchange the loader is waiting for and runs it up to its next wait.
    QByteArray answer(const QByteArray &reply);
    void play(const QList<Exchange> &script, int from = 0);
    void serve(const QList<RomStep> &rom);
    FR30Loader *make(const QString &mcu);

    SerialFilter m_filter;
    FakeSerialBackend *m_fake = nullptr;
    FR30Loader *m_loader = nullptr;
    TimerDriver *m_driver = nullptr;
    QList<int> m_progress;
    // A wrong byte soon after a reset is noise; past this the loader resets again.
    ManualTickSource m_clock;
    // One millisecond beyond NoiseWindowMs, so the elapsed time is strictly past the window.
    void pastNoiseWindow() { m_clock.advance(BootRomLoader::NoiseWindowMs + 1); }
};

void TstLoaders::init()
{
    m_fake = installFakeLine(&m_filter);
    m_progress.clear();
    // The test's clock moves only through pastNoiseWindow(). Until then, a wrong byte just after a
    // reset falls inside the noise window.
    TickSource::install(&m_clock);
}

void TstLoaders::cleanup()
{
    delete m_driver;
    m_driver = nullptr;
    // m_loader stays null in tests that never call begin(), such as flasherPrograms.
    if (m_loader)
        m_loader->detach();
    delete m_loader;
    m_loader = nullptr;
    // The tick source is uninstalled so no later code reads the destroyed test's clock.
    TickSource::install(nullptr);
}

void TstLoaders::begin(FR30Loader *loader)
{
    m_loader = loader;
    m_driver = new TimerDriver(loader);
    // Connected before attach() and start() so the first report, 0, is recorded. settle() then
    // leaves the loader at its first timed wait.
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
    // Checking the i + 1 bound leaves the flush pending when a script is cut right after a wrong
    // catch answer, so the test still sees the restart's own 100 ms wait.
    for (int i = from; i < script.size(); ++i) {
        QCOMPARE(m_fake->takeWritten(), script[i].sent);
        m_fake->inject(script[i].answer);
        m_driver->settle();
        if (i == 0 && i + 1 < script.size()) // the catch is followed by a 100 ms flush
            m_driver->expire();
    }
}

// Plays the boot ROM through `rom`, checking each wait of the loader on the way.
void TstLoaders::serve(const QList<RomStep> &rom)
{
    for (int i = 0; i < rom.size(); ++i) {
        const RomStep &step = rom[i];
        QVERIFY2(m_driver->waiting() == step.waitMs,
                 qPrintable(QString("step %1 waits %2 ms").arg(i).arg(m_driver->waiting())));
        // A pause writes nothing. The loader must be flushing or sleeping, and only the timer's
        // expiry moves it on.
        if (step.sent.isEmpty()) {
            QVERIFY(m_loader->state() == SerialProto::stFlush
                    || m_loader->state() == SerialProto::stSleeping);
            m_driver->expire();
            continue;
        }
        // A sending step finds its bytes already written by the previous step's settle, with the
        // loader waiting for the answer.
        QCOMPARE(m_loader->state(), int(SerialProto::stReceiving));
        QCOMPARE(m_fake->takeWritten(), step.sent);
        m_fake->inject(step.answer);
        m_driver->settle();
    }
}

FR30Loader *TstLoaders::make(const QString &mcu)
{
    if (mcu == "467")
        return new MB91F467Loader(&m_filter);
    if (mcu == "465")
        return new MB91F465Loader(&m_filter);
    // Any name other than 467 and 465 gives the 272 loader with the 273 board.
    return new MB91F272Loader(&m_filter, board273());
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
    // CPU type 0 has no program: forCpu gives an empty array and expectedLength gives 0.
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
    // These sums match the upload answers 0x9E 0xA0 and 0x77 0xA6 given elsewhere in this file.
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
    // The loader starts at 9600 baud with RTS driven low. The flush's expiry raises RTS, and a 10
    // ms sleep comes before the first sync.
    QCOMPARE(m_fake->settings().baudrate, 9600);
    QCOMPARE(m_fake->rtsCalls(), QList<bool> { false });
    QCOMPARE(m_driver->waiting(), 100);
    m_driver->expire(); // flush
    QCOMPARE(m_fake->rtsCalls(), (QList<bool> { false, true }));
    QCOMPARE(m_driver->waiting(), 10);
    m_driver->expire(); // sleep
    // Without this step, a wrong catch answer would count as noise rather than as a reset.
    pastNoiseWindow();

    QList<Exchange> script = script467();
    if (wrongAt >= 0) {
        QByteArray &a = script[wrongAt].answer;
        a[0] = char(a[0] + 1); // for the sum: what a corrupted program byte on the line gives
        // The script ends at the wrong exchange, since the loader restarts instead of going on.
        script = script.mid(0, wrongAt + 1);
    }
    play(script);

    if (wrongAt < 0) {
        QCOMPARE(m_progress, (QList<int> { 0, 1, 2, 3 }));
        // A clean run passes through states 0 to 18 in order, each once.
        QCOMPARE(m_driver->visited(), states(0, 18));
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

void TstLoaders::noiseInTheCatchIsNoReset()
{
    // A stray byte where the sync answer belongs, soon after the reset: the catch starts over
    // on the line as it is (no RTS pulse, no new try); the board then answers and is caught.
    LogCapture log;
    begin(new MB91F467Loader(&m_filter));
    m_driver->expire(); // flush
    m_driver->expire(); // sleep
    QCOMPARE(m_fake->takeWritten(), bytes({ 0x56 }));
    // 0xA7 comes in place of 0x46, and the manual clock has not moved, so the byte falls within
    // the noise window.
    answer(bytes({ 0xA7 }));
    QVERIFY(log.has("467: stCatchAgain[1] (noise, no reset)"));
    QCOMPARE(m_progress, (QList<int> { 0, 1 }));
    QCOMPARE(m_fake->rtsCalls(), (QList<bool> { false, true }));
    QCOMPARE(static_cast<BootRomLoader *>(m_loader)->noiseRestarts(), 1);
    QCOMPARE(m_driver->waiting(), 100);
    m_driver->expire();
    // Starts from the catch again, since the loader sends the sync byte anew after the noise
    // flush.
    play(script467());
    QCOMPARE(m_progress, (QList<int> { 0, 1, 2, 3 }));

    // Past the window a wrong byte is a reset again, counted as a try.
    delete m_driver;
    m_driver = nullptr;
    // Detached before deletion, as cleanup() does, so the new loader can attach to the same
    // filter.
    m_loader->detach();
    delete m_loader;
    m_progress.clear();
    begin(new MB91F467Loader(&m_filter));
    m_driver->expire();
    m_driver->expire();
    pastNoiseWindow();
    answer(bytes({ 0xA7 }));
    // Past the window, the same wrong byte restarts the loader, which reports 0 again.
    QCOMPARE(m_progress, (QList<int> { 0, 1, 0 }));
}

void TstLoaders::mb91f467CatchOnFifthAttempt()
{
    begin(new MB91F467Loader(&m_filter));
    m_driver->expire();
    m_driver->expire();
    // Each unanswered sync waits 66 ms and is sent again. Together with the one sent after the
    // sleep, that makes five 0x56 bytes.
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(m_driver->waiting(), 66);
        m_driver->expire(); // no answer
    }
    QCOMPARE(m_fake->takeWritten(), QByteArray(5, char(0x56)));
    // A right answer writes nothing at once, because the 100 ms flush comes first.
    QCOMPARE(answer(bytes({ 0x46 })), QByteArray());
    QCOMPARE(static_cast<MB91F467Loader *>(m_loader)->attempts(), 5);
    QCOMPARE(m_driver->waiting(), 100);
    m_driver->expire();
    QList<Exchange> script = script467();
    // Starts from exchange 1, since the catch is done and its flush was expired here.
    play(script, 1);
    QCOMPARE(m_progress, (QList<int> { 0, 1, 2, 3 }));
}

void TstLoaders::mb91f272Upload273()
{
    begin(new MB91F272Loader(&m_filter, board273()));
    QCOMPARE(m_fake->settings().baudrate, 9600);
    m_driver->expire();
    QCOMPARE(m_driver->waiting(), 10);
    m_driver->expire();
    // After the flush and the 10 ms sleep, the sync answer gets 30 ms.
    QCOMPARE(m_driver->waiting(), 30);
    play(script273());
    QCOMPARE(m_progress, (QList<int> { 0, 1, 2, 3 }));
    QCOMPARE(m_loader->state(), int(SerialProto::stStopped));
    // States 0 to 11, once each.
    QCOMPARE(m_driver->visited(), states(0, 11));
}

void TstLoaders::mb91f272WrongSyncPulsesRts()
{
    LogCapture log;
    begin(new MB91F272Loader(&m_filter, board273()));
    m_driver->expire();
    m_driver->expire();
    pastNoiseWindow();
    QCOMPARE(m_fake->takeWritten(), bytes({ 0x18 }));
    // 0x12 arrives in place of 0x11 past the noise window, which makes it a reset.
    answer(bytes({ 0x12 }));
    QVERIFY(log.has("272: wrong character received"));
    QCOMPARE(m_driver->waiting(), 100); // the restart's flush, RTS off
    m_driver->expire();
    // A second pulse: RTS goes low at the restart and high again when its flush ends.
    QCOMPARE(m_fake->rtsCalls(), (QList<bool> { false, true, false, true }));
    QCOMPARE(m_progress, (QList<int> { 0, 1, 0, 1 }));
    // The sleep after the pulse, before play() sees the catch sync.
    m_driver->expire();
    play(script273());
    QCOMPARE(m_progress.last(), 3);
}

void TstLoaders::mb91f465Upload()
{
    LogCapture log;
    begin(new MB91F465Loader(&m_filter));
    // Both lines are logged during begin()'s settle, before the first wait.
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
    // After the catch comes a 1000 ms pause, then a confirming sync with a 2000 ms wait.
    QCOMPARE(m_driver->waiting(), 1000);
    m_driver->expire();
    QCOMPARE(m_fake->takeWritten(), bytes({ 0x56 }));
    QCOMPARE(m_driver->waiting(), 2000);
    QCOMPARE(answer(bytes({ 0x47 })), bytes({ 0x56 })); // wrong verify answer: asked again
    QVERIFY(log.has("465: wrong character received verify"));
    QCOMPARE(answer(bytes({ 0x46 })), bytes({ 0x01 }));
    QCOMPARE(answer(bytes({ 0xF1 })), bytes({ 0x03 }));
    // The upload carries the length 0x03AC = 940, low byte first, then the 465 program. It is
    // answered with the program's sum 0xA677, also low byte first.
    QCOMPARE(answer(bytes({ 0x83 })), bytes({ 0x00, 0x00, 0x03, 0x00, 0xAC, 0x03 }) + program(465));
    QCOMPARE(answer(bytes({ 0x77, 0xA6 })), bytes({ 0x01 }));
    QCOMPARE(answer(bytes({ 0xF1 })), bytes({ 0x04 }));
    QCOMPARE(answer(bytes({ 0x84 })), bytes({ 0x00, 0x00, 0x03, 0x00 }));
    answer("1");
    QCOMPARE(m_progress, (QList<int> { 0, 1, 2, 3 }));
    QCOMPARE(m_loader->state(), int(SerialProto::stStopped));
    // One silent sync, one wrong confirmation; the numbers of the dialect's table.
    QCOMPARE(m_driver->visited(), QList<int>({ 3, 1, 4, 4, 5, 6, 7, 6, 7 }) + states(8, 20));
}

void TstLoaders::mb91f465TwentyFirstWrongAnswer()
{
    LogCapture log;
    begin(new MB91F465Loader(&m_filter));
    m_driver->expire();
    pastNoiseWindow();
    // Twenty wrong catch answers are tolerated, each followed by a 20 ms flush and a new sync,
    // with no progress report.
    for (int i = 1; i <= 20; ++i) {
        QCOMPARE(m_fake->takeWritten(), bytes({ 0x56 }));
        answer(bytes({ 0x55 }));
        QCOMPARE(m_driver->waiting(), 20);
        m_driver->expire();
    }
    QCOMPARE(log.count("SerialProto: flush(20) 5 => 4"), 20);
    QCOMPARE(m_progress, (QList<int> { 0, 1 }));
    QCOMPARE(m_fake->takeWritten(), bytes({ 0x56 }));
    answer(bytes({ 0x55 }));
    // The 21st wrong answer exceeds the limit of 20 and resets the loader. stResetContinue is
    // logged a second time, progress reports 0 and then 1, and the start's 10 ms wait follows.
    QCOMPARE(log.count("465: wrong character received catch"), 21);
    QVERIFY(log.has("465: stCatchRecv[55] (BAD 21/20)"));
    QCOMPARE(log.count("465: stResetContinue"), 2);
    QCOMPARE(m_progress, (QList<int> { 0, 1, 0, 1 }));
    QCOMPARE(m_driver->waiting(), 10);
}

void TstLoaders::mb91f465IdleWhenDetached()
{
    begin(new MB91F465Loader(&m_filter));
    m_loader->detach();
    // Detaching empties the loader's stack. A stray timeout after that must neither start the
    // timer nor write anything.
    QCOMPARE(m_loader->stackDepth(), 0);
    static_cast<SerialProto *>(m_loader)->timeout();
    QCOMPARE(m_driver->waiting(), -1);
    QVERIFY(m_fake->takeWritten().isEmpty());
}

// Each restart reports progress 0, which the run counts as a new try.
void TstLoaders::restartCountsATry_data()
{
    QTest::addColumn<QString>("mcu");
    QTest::addColumn<QString>("fault"); // silent, wrong sync, silent upload
    QTest::addColumn<int>("syncs"); // sync bytes sent up to the restart
    QTest::addColumn<QString>("message");
    QTest::newRow("467 thirty silent syncs")
        << "467"
        << "silent" << 30 << "467: could not enter flash mode - restarting";
    QTest::newRow("273 wrong sync answer") << "273"
                                           << "wrong sync" << 1 << "272: wrong character received";
    QTest::newRow("465 silent syncs")
        << "465"
        << "silent" << 250 << "465: could not enter flash mode - restarting";
    QTest::newRow("465 wrong sync answers")
        << "465"
        << "wrong sync" << 21 << "465: wrong character received catch";
    // The sync is answered, so the restart comes from an unanswered command. Only the catch and
    // confirmation syncs are counted, and no message is checked.
    QTest::newRow("465 upload unanswered") << "465"
                                           << "silent upload" << 2 << QString();
}

void TstLoaders::restartCountsATry()
{
    QFETCH(QString, mcu);
    QFETCH(QString, fault);
    QFETCH(int, syncs);
    QFETCH(QString, message);
    LogCapture log;
    begin(make(mcu));
    const BootRomProfile &p = static_cast<BootRomLoader *>(m_loader)->profile();
    pastNoiseWindow();
    QByteArray sent;
    // Runs until the second progress 0, which is the restart. The 2000 steps bound the loop if no
    // restart comes.
    for (int i = 0; i < 2000 && m_progress.count(0) < 2; ++i) {
        if (m_loader->state() != SerialProto::stReceiving) {
            m_driver->expire(); // a pause
            continue;
        }
        const QByteArray out = m_fake->takeWritten();
        sent += out;
        // The sync byte is taken from the profile, so the same loop serves every dialect.
        const bool isSync = out == QByteArray(1, char(p.syncByte));
        if (fault == "wrong sync" && isSync) {
            answer(QByteArray(1, char(p.syncAnswer + 1)));
        } else if (fault == "silent upload" && isSync) {
            answer(QByteArray(1, char(p.syncAnswer)));
        } else {
            m_driver->expire();
        }
    }
    // The patient catch goes on at once; the pulsed one holds the reset first.
    QCOMPARE(m_progress.mid(0, 3), (QList<int> { 0, 1, 0 }));
    // Counts every byte equal to the sync byte among all bytes written before the restart.
    QCOMPARE(sent.count(char(p.syncByte)), syncs);
    if (!message.isEmpty())
        QVERIFY(log.has(message));
    // The restart is the dialect's first state again: a new RTS pulse where it uses one.
    const int restart = static_cast<BootRomLoader *>(m_loader)->restartState();
    // Visited once at the start and once at the restart.
    QCOMPARE(m_driver->visited().count(restart), 2);
    if (mcu == "465")
        QVERIFY(m_fake->rtsCalls().isEmpty());
    else
        QCOMPARE(m_fake->rtsCalls(), (QList<bool> { false, true, false }));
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
    // The 465 reaches its sync wait after one expiry. The others need the flush and then the
    // sleep.
    m_driver->expire();
    if (cpuType != 465)
        m_driver->expire();
    QVERIFY(m_driver->waiting() > 0); // waiting for the sync answer
    // failRead needs a read in progress to fail.
    QVERIFY(m_fake->readPending());
    m_fake->failRead();
    // A port error reports 4 and stops the loader with no wait left running.
    QCOMPARE(m_progress.last(), 4);
    QCOMPARE(m_loader->state(), int(SerialProto::stStopped));
    QCOMPARE(m_driver->waiting(), -1);
    QVERIFY(m_filter.attached() == nullptr);
    // The 273 board runs the 272 loader, which logs under the tag 272.
    QVERIFY(log.has(QStringLiteral("%1: detached").arg(cpuType == 273 ? 272 : cpuType)));
    QCOMPARE(log.has("272: port error"), cpuType == 273);
}

void TstLoaders::newVariantIsOneRow_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QList<int>>("visited"); // the engine's numbering for the row's dialect
    QTest::newRow("pulsed catch, byte commands") << 0 << states(0, 18);
    QTest::newRow("patient catch, frame commands")
        << 1 << QList<int>({ 3, 1, 4, 5, 6, 7 }) + states(8, 13);
}

void TstLoaders::newVariantIsOneRow()
{
    QFETCH(int, row);
    QFETCH(QList<int>, visited);
    const BootRomProfile &profile = NewVariants[row];
    QByteArray prog;
    // The program is 300 bytes for row 0 and 377 for row 1, with contents that vary by row. Both
    // sizes fit the two-byte length field of byte commands.
    for (int i = 0; i < 300 + 77 * row; ++i)
        prog.append(char((i * 7 + row) & 0xFF));
    LogCapture log;
    begin(new BootRomLoader(&m_filter, profile, prog));
    QCOMPARE(m_fake->settings().baudrate, 9600);
    serve(romScript(profile, prog));
    // A failed QVERIFY or QCOMPARE inside serve() only returns from that helper. This check keeps
    // the test from going on after such a failure.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_progress, (QList<int> { 0, 1, 2, 3 }));
    QCOMPARE(m_loader->state(), int(SerialProto::stStopped));
    QCOMPARE(m_driver->waiting(), -1);
    QVERIFY(m_fake->takeWritten().isEmpty());
    // Row 1 starts with 3, 1, 4, like the 465 run, and never visits states 0 or 2.
    QCOMPARE(m_driver->visited(), visited);
    const QString tag = QLatin1String(profile.tag);
    QVERIFY(log.has(tag + ": attached"));
    // Only the pulsed catch touches RTS: low at the start, high when the reset flush ends.
    if (profile.catchStyle == BootRomProfile::PulsedCatch)
        QCOMPARE(m_fake->rtsCalls(), (QList<bool> { false, true }));
    else
        QVERIFY(m_fake->rtsCalls().isEmpty());
}

QTEST_GUILESS_MAIN(TstLoaders)
#include "tst_loaders.moc"
