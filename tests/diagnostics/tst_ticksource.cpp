// SPDX-License-Identifier: Apache-2.0
#include "ticksource.h"

#include <QtTest>

class TstTickSource : public QObject
{
    Q_OBJECT
private slots:
    void elapsed_data();
    void elapsed();
    void manualSourceInstalls();
};

void TstTickSource::elapsed_data()
{
    // Expired only when now − then, taken modulo 2^32, is strictly greater than limit.
    QTest::addColumn<quint32>("now");
    QTest::addColumn<quint32>("then");
    QTest::addColumn<quint32>("limit");
    QTest::addColumn<bool>("expired");
    QTest::newRow("plain, below") << 1299u << 1000u << 300u << false;
    // 1300 − 1000 = 300 equals the limit, which does not count as expired.
    QTest::newRow("plain, at limit") << 1300u << 1000u << 300u << false;
    QTest::newRow("plain, above") << 1301u << 1000u << 300u << true;
    QTest::newRow("across wrap, below") << 0x00000010u << 0xFFFFFF00u << 300u << false;
    // 0x40 − 0xFFFFFF00 wraps to 0x140 = 320 > 300. In the row above, 0x10 gives 0x110 = 272.
    QTest::newRow("across wrap, above") << 0x00000040u << 0xFFFFFF00u << 300u << true;
    QTest::newRow("just before wrap") << 0xFFFFFFFFu << 0xFFFFFF00u << 300u << false;
}

void TstTickSource::elapsed()
{
    QFETCH(quint32, now);
    QFETCH(quint32, then);
    QFETCH(quint32, limit);
    QFETCH(bool, expired);
    QCOMPARE(tickElapsed(now, then, limit), expired);
}

void TstTickSource::manualSourceInstalls()
{
    // Starts 16 ticks below the wrap.
    ManualTickSource manual(0xFFFFFFF0u);
    TickSource::install(&manual);
    QCOMPARE(tickNow(), 0xFFFFFFF0u);
    // 0xFFFFFFF0 + 0x20 wraps to 0x10.
    manual.advance(0x20);
    QCOMPARE(tickNow(), 0x10u);
    // Only the fact that the manual source is no longer current is checked, not which source
    // replaces it.
    TickSource::install(nullptr);
    QVERIFY(TickSource::current() != &manual);
}

QTEST_GUILESS_MAIN(TstTickSource)
#include "tst_ticksource.moc"
