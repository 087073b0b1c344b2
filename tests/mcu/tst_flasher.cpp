/*
 * Tests the FR30 flasher and its FlashImage against a FakeSerialBackend, with the flasher's timer
 * stepped by a TimerDriver so that each wait is checked by its interval and then ended by the
 * test. Before each test function, init() gives it a fresh fake line, image and flasher. begin()
 * attaches the image, and answer() injects the board's reply, runs the steps due at once and
 * returns what the flasher wrote in response. runToPages() plays a healthy board up to the first
 * page command, after which the page tests drive the per-page exchange and compare the progress
 * pairs collected in m_progress. The image tests call fill, isPageUsed, nextUsedPage and pageData
 * directly and need no line traffic.
 */
#include "flashimage.h"
#include "fr30flasher.h"
#include "mcurig.h"

#include <QtTest>

namespace {

// CRC-16/XMODEM written out bit by bit, independent of the library's.
u16 xmodem(const QByteArray &data)
{
    // Each byte is shifted in at the top and reduced by the polynomial 0x1021 one bit at a time.
    // The start value is 0 and there is no final XOR, so the page CRCs below are checked against
    // code that shares nothing with the flasher's.
    u16 crc = 0;
    for (char c : data) {
        crc ^= u16(u8(c)) << 8;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x8000) ? u16((crc << 1) ^ 0x1021) : u16(crc << 1);
    }
    return crc;
}

constexpr u32 Start = 0x40000;
// End is inclusive: End + 1 - Start = 0x10000 bytes, which is the size the image's data must keep
// in fillBounds.
constexpr u32 End = 0x4FFFF; // 128 pages of 512 bytes

// Deterministic page contents: byte i is (7i + 13·seed) mod 256, so pattern(p) can be rebuilt when
// checking what was sent for page p.
QByteArray pattern(int seed, int size = 512)
{
    QByteArray b(size, 0);
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 7 + seed * 13) & 0xFF);
    return b;
}

} // namespace

// Pairs (phase, value) from FR30Flasher::progress, in the order they were emitted.
typedef QList<QPair<int, int>> ProgressList;

class TstFlasher : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void independentCrc();
    void fillBounds_data();
    void fillBounds();
    void fillStopsAtFirstBadSector();
    void pageSelection();
    void pagesAndProgress_data();
    void pagesAndProgress();
    void greetingRetries_data();
    void greetingRetries();
    void badPageAnswer_data();
    void badPageAnswer();
    void portErrorEndsRun();

private:
    void begin();
    QByteArray answer(const QByteArray &reply);
    // Greeting, erase and blank check, answered as a healthy flasher program does.
    void runToPages();

    SerialFilter m_filter;
    FakeSerialBackend *m_fake = nullptr;
    FR30Flasher *m_flasher = nullptr;
    TimerDriver *m_driver = nullptr;
    FlashImage m_image;
    ProgressList m_progress;
};

// The filter member outlives the test functions, so each run puts a new fake line under it,
// re-initialises the image over Start..End with 512-byte pages and empties the progress log.
void TstFlasher::init()
{
    m_fake = installFakeLine(&m_filter);
    m_progress.clear();
    m_image.init(Start, End, 512);
    m_flasher = new FR30Flasher(&m_filter);
    m_driver = new TimerDriver(m_flasher);
    // Connected before any attach, so the (0, 0) reported when a run starts is recorded.
    connect(m_flasher, &FR30Flasher::progress, this, [this](int p, int v) {
        m_progress.append({ p, v });
    });
}

void TstFlasher::cleanup()
{
    // The driver goes first. The flasher is detached before deletion even when its run already
    // ended on its own.
    delete m_driver;
    m_flasher->detach();
    delete m_flasher;
}

void TstFlasher::begin()
{
    m_flasher->attach(&m_image);
    m_driver->settle();
}

QByteArray TstFlasher::answer(const QByteArray &reply)
{
    m_fake->inject(reply);
    // Runs only the steps due at once, so the flasher is left at its next timed wait, where the
    // caller can check the interval.
    m_driver->settle();
    return m_fake->takeWritten();
}

// Each wait is checked before it is ended. 100 ms flushes come before the greeting and the first
// command, 500 ms is the wait for the greeting's answer, and 300 ms the wait for the first digit
// of each command's answer. The second digit gets 30000 ms after the first command and 5000 ms
// after the second. The three bytes after each command are Start (0x40000), low byte first.
void TstFlasher::runToPages()
{
    begin();
    QCOMPARE(m_fake->settings().baudrate, 115200);
    QCOMPARE(m_driver->waiting(), 100);
    m_driver->expire();
    QCOMPARE(m_fake->takeWritten(), bytes({ 0xE8 }));
    QCOMPARE(m_driver->waiting(), 500);
    answer("1");
    QCOMPARE(m_driver->waiting(), 100);
    m_driver->expire();
    QCOMPARE(m_fake->takeWritten(), bytes({ 0x38, 0x00, 0x00, 0x04 }));
    QCOMPARE(m_driver->waiting(), 300);
    answer("0");
    QCOMPARE(m_driver->waiting(), 30000);
    // The second command is written as soon as the first one's answer is complete, with no flush
    // before it.
    QCOMPARE(answer("1"), bytes({ 0x48, 0x00, 0x00, 0x04 }));
    QCOMPARE(m_driver->waiting(), 300);
    answer("0");
    QCOMPARE(m_driver->waiting(), 5000);
    // The final "1" is injected without taking what it causes, so the first page command is still
    // in the fake's written buffer for the caller.
    m_fake->inject("1");
    m_driver->settle();
}

void TstFlasher::independentCrc()
{
    // 0x31C3 is the standard check value of CRC-16/XMODEM over the ASCII digits 1 to 9.
    QCOMPARE(xmodem("123456789"), u16(0x31C3));
}

void TstFlasher::fillBounds_data()
{
    QTest::addColumn<u32>("address");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("accepted");
    // A sector must have both its first and last byte within Start..End. The last row's end,
    // 0xFFFFFF00 + 512, wraps to 0x100 in 32 bits, and fill must still refuse it.
    QTest::newRow("below start") << u32(Start - 512) << 512 << false;
    QTest::newRow("straddles start") << u32(Start - 1) << 2 << false;
    QTest::newRow("at start") << Start << 512 << true;
    QTest::newRow("last byte is end") << u32(End - 511) << 512 << true;
    QTest::newRow("last byte past end") << u32(End - 510) << 512 << false;
    QTest::newRow("top of address space") << u32(0xFFFFFF00) << 512 << false;
}

void TstFlasher::fillBounds()
{
    QFETCH(u32, address);
    QFETCH(int, size);
    QFETCH(bool, accepted);
    QMap<u32, QByteArray> sectors;
    sectors.insert(address, pattern(1, size));
    QCOMPARE(m_image.fill(sectors), accepted);
    if (accepted)
        QCOMPARE(m_image.data.mid(int(address - Start), size), pattern(1, size));
    // Whether the sector is accepted or refused, the image keeps its full size.
    QCOMPARE(m_image.data.size(), int(End + 1 - Start));
}

void TstFlasher::fillStopsAtFirstBadSector()
{
    QMap<u32, QByteArray> sectors;
    sectors.insert(Start, pattern(1));
    // QMap iterates by address, so the sector at Start is handled first. The second starts 100
    // bytes before End and runs 411 bytes past it.
    sectors.insert(End - 100, pattern(2)); // runs past the end
    QVERIFY(!m_image.fill(sectors));
    QCOMPARE(m_image.data.left(512), pattern(1)); // copied before the bad one, and kept
    // Nothing of the refused sector is written: its 101 in-range bytes, End - 100 to End, keep
    // 0xFF.
    QCOMPARE(m_image.data.right(101), QByteArray(101, char(0xFF)));
}

void TstFlasher::pageSelection()
{
    QVERIFY(!m_image.isPageUsed(Start));
    QCOMPARE(m_image.nextUsedPage(Start), qint64(-1));

    // One non-0xFF byte in the last page is enough to mark that page used.
    m_image.data[int(End - Start)] = 0; // last byte of the flash
    QVERIFY(m_image.isPageUsed(End - 511));
    QCOMPARE(m_image.nextUsedPage(Start), qint64(End - 511));
    // Nothing lies after the last page: no page beyond the flash may be offered.
    QCOMPARE(m_image.nextUsedPage(End - 511), qint64(-1));

    FlashImage odd;
    odd.init(0x1000, 0x12FF, 512); // 768 bytes: the second page runs past the end
    QVERIFY(odd.isPageUsed(0x1200));
    QCOMPARE(odd.nextUsedPage(0x1000), qint64(0x1200));
    // pageData is cut at the image's end: 0x12FF + 1 - 0x1200 = 256 bytes.
    QCOMPARE(odd.pageData(0x1200).size(), 256);

    FlashImage none;
    // With a page size of 0, no page may be reported as used.
    none.init(0, 511, 0);
    QVERIFY(!none.isPageUsed(0));
}

void TstFlasher::pagesAndProgress_data()
{
    QTest::addColumn<QList<int>>("pages"); // page numbers holding data
    QTest::addColumn<QList<int>>("percents");
    // The percent is the share of pages already sent when a page starts, rounded down. With three
    // pages, the third reports 2 * 100 / 3 = 66.
    QTest::newRow("four pages") << QList<int> { 0, 3, 100, 127 } << QList<int> { 0, 25, 50, 75 };
    QTest::newRow("last page only") << QList<int> { 127 } << QList<int> { 0 };
    QTest::newRow("three pages") << QList<int> { 1, 2, 64 } << QList<int> { 0, 33, 66 };
    QTest::newRow("no data") << QList<int>() << QList<int>();
}

void TstFlasher::pagesAndProgress()
{
    QFETCH(QList<int>, pages);
    QFETCH(QList<int>, percents);
    QMap<u32, QByteArray> sectors;
    for (int p : pages)
        sectors.insert(Start + u32(p) * 512, pattern(p));
    sectors.insert(Start + 50 * 512, QByteArray(512, char(0xFF))); // present but blank: skipped
    QVERIFY(m_image.fill(sectors));

    runToPages();
    // For each page the flasher writes 0x08 and the page address, low byte first, then waits 500
    // ms. The answer "01" releases the 512 data bytes followed by their CRC, high byte first.
    // After that, "0" and "1" arrive separately, each within a 500 ms wait, and the "1" leaves the
    // next page command written.
    for (int p : pages) {
        const u32 a = Start + u32(p) * 512;
        QCOMPARE(m_fake->takeWritten(),
                 bytes({ 0x08, int(a & 0xFF), int((a >> 8) & 0xFF), int(a >> 16) }));
        QCOMPARE(m_driver->waiting(), 500);
        const QByteArray data = pattern(p);
        const u16 crc = xmodem(data);
        QCOMPARE(answer("01"), data + bytes({ crc >> 8, crc & 0xFF }));
        QCOMPARE(m_driver->waiting(), 500);
        QCOMPARE(answer("0"), QByteArray());
        QCOMPARE(m_driver->waiting(), 500);
        m_fake->inject("1");
        m_driver->settle();
    }
    // After the last page nothing more is sent.
    QCOMPARE(m_fake->takeWritten(), QByteArray());

    // Phases 0, 1 and 2 come before the pages, one 3 comes per page, and 4 when the run completes.
    // With "no data" the run goes from 2 straight to 4.
    ProgressList expected { { 0, 0 }, { 1, 0 }, { 2, 0 } };
    for (int v : percents)
        expected.append({ 3, v });
    expected.append({ 4, 0 });
    QCOMPARE(m_progress, expected);
    QCOMPARE(m_flasher->pagesSent(), pages.size());
    QCOMPARE(m_flasher->state(), int(SerialProto::stStopped));
    QVERIFY(m_filter.attached() == nullptr);
}

void TstFlasher::greetingRetries_data()
{
    QTest::addColumn<QByteArrayList>("answers"); // per greeting; empty: silence
    QTest::addColumn<bool>("reachesErase");
    // A greeting is retried both after silence and after a wrong answer, five greetings in all.
    QTest::newRow("never answered") << QByteArrayList { "", "", "", "", "" } << false;
    QTest::newRow("wrong answers") << QByteArrayList { "0", "x", "", "E", "?" } << false;
    QTest::newRow("fifth greeting answered") << QByteArrayList { "", "0", "", "", "1" } << true;
}

void TstFlasher::greetingRetries()
{
    QFETCH(QByteArrayList, answers);
    QFETCH(bool, reachesErase);
    begin();
    for (const QByteArray &a : answers) {
        QCOMPARE(m_driver->waiting(), 100); // the flush before each greeting
        m_driver->expire();
        QCOMPARE(m_fake->takeWritten(), bytes({ 0xE8 }));
        QCOMPARE(m_driver->waiting(), 500);
        if (a.isEmpty())
            m_driver->expire();
        else
            answer(a);
    }
    if (reachesErase) {
        m_driver->expire();
        QCOMPARE(m_fake->takeWritten(), bytes({ 0x38, 0x00, 0x00, 0x04 }));
        QCOMPARE(m_progress.last(), qMakePair(1, 0));
        return;
    }
    QCOMPARE(m_driver->waiting(), 100);
    m_driver->expire(); // no sixth greeting
    QCOMPARE(m_fake->takeWritten(), QByteArray());
    // Failed, and why: silence where the last greeting went unanswered.
    QCOMPARE(m_progress, (ProgressList { { 0, 0 }, { 5, answers.last().isEmpty() ? 1 : 0 } }));
    QVERIFY(m_filter.attached() == nullptr);
}

void TstFlasher::badPageAnswer_data()
{
    QTest::addColumn<QByteArray>("pageAnswer"); // to the page command
    QTest::addColumn<QByteArray>("ack"); // to the page data, then to the ack
    QTest::addColumn<QString>("message");
    // The value of the failure: 1 when the page got no answer at all, 0 for a wrong one.
    QTest::addColumn<int>("failure");
    QTest::newRow("page command answered 00")
        << QByteArray("00") << QByteArray() << "FRF: stFlashPageRecv unexpected response" << 0;
    // A lone "0" leaves the answer half complete, so it ends in the same timeout as silence but
    // with failure 0, because something did arrive.
    QTest::newRow("page command answered 0 alone")
        << QByteArray("0") << QByteArray() << "FRF: FlashPageSendTimeout" << 0;
    QTest::newRow("page command silent")
        << QByteArray() << QByteArray() << "FRF: FlashPageSendTimeout" << 1;
    QTest::newRow("data silent") << QByteArray("01") << QByteArray()
                                 << "FRF: stFlashPageRecvAckTimeout" << 1;
    QTest::newRow("data answered 1") << QByteArray("01") << QByteArray("1")
                                     << "FRF: stFlashPageRecvAck unexpected response" << 0;
    QTest::newRow("CRC refused") << QByteArray("01") << QByteArray("0E")
                                 << "FRF: stFlashPageRecvOk unexpected response" << 0;
    QTest::newRow("no final answer")
        << QByteArray("01") << QByteArray("0") << "FRF: stFlashPageRecvOkTimeout" << 1;
}

void TstFlasher::badPageAnswer()
{
    QFETCH(QByteArray, pageAnswer);
    QFETCH(QByteArray, ack);
    QFETCH(QString, message);
    QMap<u32, QByteArray> sectors;
    sectors.insert(Start, pattern(0));
    // The used pages are 0 and 2, so the failing page is page 1 of 2.
    sectors.insert(Start + 1024, pattern(2));
    QVERIFY(m_image.fill(sectors));
    runToPages();
    // Capture starts after the greeting and both commands, so only the page phase's lines are
    // looked for.
    LogCapture log;
    // Drops the first page command already written by runToPages.
    m_fake->takeWritten();
    m_fake->inject(pageAnswer);
    m_driver->settle();
    // Only the right answer to the page command makes the flasher send the data that ack then
    // answers.
    if (pageAnswer == "01") {
        m_fake->inject(ack);
        m_driver->settle();
    }
    // A wait still running is a step left unanswered. Ending it produces the timeout rows.
    if (m_driver->waiting() > 0)
        m_driver->expire();
    QVERIFY2(log.has(message), qPrintable(log.lines().join('\n')));
    QCOMPARE(log.has("boom 2"), ack == "1");
    QFETCH(int, failure);
    QCOMPARE(m_progress.last(), qMakePair(5, failure));
    QVERIFY2(m_flasher->failureReason().contains(failure ? "board did not answer MCU page 1 of 2"
                                                         : "unexpected answer"),
             qPrintable(m_flasher->failureReason()));
    // The failed page is not counted as sent.
    QCOMPARE(m_flasher->pagesSent(), 0);
    QCOMPARE(m_driver->waiting(), -1);
    QVERIFY(m_filter.attached() == nullptr);
}

void TstFlasher::portErrorEndsRun()
{
    begin();
    m_driver->expire();
    QCOMPARE(m_driver->waiting(), 500);
    // A read failure while the greeting's answer is awaited ends the run at once with phase 6,
    // without waiting out the 500 ms.
    m_fake->failRead();
    QCOMPARE(m_progress, (ProgressList { { 0, 0 }, { 6, 0 } }));
    QCOMPARE(m_driver->waiting(), -1);
    QVERIFY(m_filter.attached() == nullptr);
}

QTEST_GUILESS_MAIN(TstFlasher)
#include "tst_flasher.moc"
