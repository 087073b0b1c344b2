// SPDX-License-Identifier: Apache-2.0
#include "checksums.h"

#include <QRandomGenerator>
#include <QtTest>

#include <functional>

using namespace Checksums;

namespace {

// Bitwise references, written straight from the polynomial definitions.
u32 refCrc32(const QByteArray &d)
{
    // Reflected CRC-32: starts all ones, shifts right, XORs the reflected polynomial on a low bit
    // of 1, and inverts at the end.
    u32 c = 0xFFFFFFFF;
    for (char ch : d) {
        c ^= u8(ch);
        for (int b = 0; b < 8; ++b)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

// Non-reflected CRC-16 with polynomial 0x1021 and no final XOR; init picks the variant, 0xFFFF for
// CCITT-FALSE and 0 for XMODEM below.
u16 refMsbFirst(const QByteArray &d, u16 init)
{
    u16 c = init;
    for (char ch : d) {
        c ^= u16(u8(ch) << 8);
        for (int b = 0; b < 8; ++b)
            c = (c & 0x8000) ? u16((c << 1) ^ 0x1021) : u16(c << 1);
    }
    return c;
}

// A fixed seed gives the same bytes on every run, so failures reproduce.
QByteArray randomBytes(int n, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray a(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        a[i] = char(gen.bounded(256));
    return a;
}

// Made a metatype so a test column can hold it; the lambdas widen 16-bit results so one quint32
// column of expected values serves all four functions.
typedef std::function<quint32(const QByteArray &)> CrcFn;

} // namespace

Q_DECLARE_METATYPE(CrcFn)

class TstChecksums : public QObject
{
    Q_OBJECT
private slots:
    void checkValues_data();
    void checkValues();
    void piecewiseEqualsWhole();
    void matchReferences();
};

void TstChecksums::checkValues_data()
{
    QTest::addColumn<CrcFn>("fn");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<quint32>("expected");
    const CrcFn x25 = [](const QByteArray &d) { return quint32(crc16X25(d)); };
    const CrcFn ccitt = [](const QByteArray &d) { return quint32(crc16CcittFalse(d)); };
    const CrcFn xmodem = [](const QByteArray &d) { return quint32(crc16Xmodem(d)); };
    const CrcFn c32 = [](const QByteArray &d) { return quint32(crc32(d)); };
    // "123456789" is the customary check input whose catalogued results are listed for each CRC.
    const QByteArray check("123456789");
    QTest::newRow("X-25 check") << x25 << check << 0x906Eu;
    // Empty input returns the start state after any final step: X-25 and CRC-32 invert their
    // all-ones start to 0, CCITT-FALSE keeps 0xFFFF, XMODEM keeps 0.
    QTest::newRow("X-25 empty") << x25 << QByteArray() << 0x0000u;
    QTest::newRow("CCITT-FALSE check") << ccitt << check << 0x29B1u;
    QTest::newRow("CCITT-FALSE empty") << ccitt << QByteArray() << 0xFFFFu;
    QTest::newRow("XMODEM check") << xmodem << check << 0x31C3u;
    QTest::newRow("XMODEM empty") << xmodem << QByteArray() << 0x0000u;
    QTest::newRow("CRC-32 check") << c32 << check << 0xCBF43926u;
    QTest::newRow("CRC-32 empty") << c32 << QByteArray() << 0x00000000u;
}

void TstChecksums::checkValues()
{
    QFETCH(CrcFn, fn);
    QFETCH(QByteArray, input);
    QFETCH(quint32, expected);
    QCOMPARE(fn(input), expected);
}

void TstChecksums::piecewiseEqualsWhole()
{
    const QByteArray d = randomBytes(1031, 7);
    // The third argument carries the value over the bytes before the cut; cuts 0 and 1031 leave
    // one part empty, and 7, 8, 9 land around the 8-byte stride.
    for (int cut : { 0, 1, 7, 8, 9, 500, 1030, 1031 }) {
        const QByteArray a = d.left(cut), b = d.mid(cut);
        QCOMPARE(crc16X25(b.constData(), b.size(), crc16X25(a)), crc16X25(d));
        QCOMPARE(crc16CcittFalse(b.constData(), b.size(), crc16CcittFalse(a)), crc16CcittFalse(d));
        QCOMPARE(crc16Xmodem(b.constData(), b.size(), crc16Xmodem(a)), crc16Xmodem(d));
        QCOMPARE(crc32(b.constData(), b.size(), crc32(a)), crc32(d));
    }
}

// Every length up to a few slicing strides, so both the 8-byte and the tail paths are hit.
void TstChecksums::matchReferences()
{
    const QByteArray d = randomBytes(67, 99);
    for (int n = 0; n <= d.size(); ++n) {
        const QByteArray part = d.left(n);
        QCOMPARE(crc32(part), refCrc32(part));
        // qChecksum with its default standard computes the same CRC-16 as X-25, giving an
        // independent reference.
        QCOMPARE(crc16X25(part), qChecksum(part.constData(), uint(part.size())));
        QCOMPARE(crc16CcittFalse(part), refMsbFirst(part, 0xFFFF));
        QCOMPARE(crc16Xmodem(part), refMsbFirst(part, 0x0000));
    }
}

QTEST_APPLESS_MAIN(TstChecksums)
#include "tst_checksums.moc"
