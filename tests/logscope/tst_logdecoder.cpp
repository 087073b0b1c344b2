// SPDX-License-Identifier: Apache-2.0
#include "logdecoder.h"

#include <QtTest>

using Lines = QVector<LogDecoder::Line>;
Q_DECLARE_METATYPE(Lines)

namespace {

// Frames written out byte by byte from the wire table, not through the console's encoder.
QByteArray frame(const char *levelHex, const char *lengthHex, const QByteArray &text)
{
    return QByteArray::fromHex(levelHex) + QByteArray::fromHex(lengthHex) + text;
}

QString show(const Lines &lines)
{
    QStringList out;
    for (const auto &l : lines)
        out << QStringLiteral("%1:%2").arg(l.level).arg(l.text);
    return out.join(QLatin1Char('|'));
}

} // namespace

class TstLogDecoder : public QObject
{
    Q_OBJECT
private slots:
    void decodesInAnyPieces_data();
    void decodesInAnyPieces();
    void refusesLength_data();
    void refusesLength();
};

void TstLogDecoder::decodesInAnyPieces_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("midFrame");

    QTest::newRow("one") << frame("02000000", "03000000", "abc") << "2:abc" << false;
    QTest::newRow("two back to back")
        << frame("01000000", "02000000", "hi") + frame("04000000", "01000000", "x") << "1:hi|4:x"
        << false;
    QTest::newRow("levels -1 and 7")
        << frame("ffffffff", "01000000", "a") + frame("07000000", "01000000", "b") << "-1:a|7:b"
        << false;
    QTest::newRow("empty text") << frame("03000000", "00000000", "")
            + frame("00000000", "01000000", "z")
                                << "3:|0:z" << false;
    QTest::newRow("utf8 and zero byte") << frame("00000000", "06000000",
                                                 QByteArray("\xc3\xbc"
                                                            "a\0b\xff",
                                                            6))
                                        << QString::fromUtf8("0:\xc3\xbc"
                                                             "a")
            + QChar(0) + QStringLiteral("b\uFFFD")
                                        << false;
    QTest::newRow("partial header")
        << frame("02000000", "03000000", "abc") + QByteArray::fromHex("0100") << "2:abc" << true;
    QTest::newRow("partial text") << frame("02000000", "05000000", "ab") << "" << true;
}

void TstLogDecoder::decodesInAnyPieces()
{
    QFETCH(QByteArray, stream);
    QFETCH(QString, expected);
    QFETCH(bool, midFrame);
    // Every piece size from single bytes to the whole stream at once.
    for (int piece = 1; piece <= stream.size(); ++piece) {
        LogDecoder decoder;
        Lines lines;
        for (int at = 0; at < stream.size(); at += piece)
            QVERIFY(decoder.feed(stream.constData() + at, qMin(piece, stream.size() - at), lines));
        QCOMPARE(show(lines), expected);
        QCOMPARE(decoder.midFrame(), midFrame);
    }
}

void TstLogDecoder::refusesLength_data()
{
    QTest::addColumn<QByteArray>("lengthHex");
    QTest::addColumn<int>("length");
    QTest::newRow("-1") << QByteArray("ffffffff") << -1;
    QTest::newRow("min") << QByteArray("00000080") << int(0x80000000);
    QTest::newRow("limit+1") << QByteArray("01001000") << (1 << 20) + 1;
    QTest::newRow("max") << QByteArray("ffffff7f") << 0x7fffffff;
}

void TstLogDecoder::refusesLength()
{
    QFETCH(QByteArray, lengthHex);
    QFETCH(int, length);
    const QByteArray stream = frame("01000000", "02000000", "ok") + QByteArray::fromHex("01000000")
        + QByteArray::fromHex(lengthHex) + QByteArray(64, 'x') + frame("01000000", "01000000", "n");
    LogDecoder decoder;
    Lines lines;
    QVERIFY(!decoder.feed(stream.constData(), stream.size(), lines));
    QCOMPARE(show(lines), QStringLiteral("1:ok")); // lines before the bad frame stay
    QVERIFY(decoder.failed());
    QCOMPARE(decoder.badLength(), length);
    QVERIFY(!decoder.feed("\x01\0\0\0\x01\0\0\0y", 9, lines));
    QCOMPARE(lines.size(), 1);

    // The largest accepted length is a frame like any other.
    LogDecoder big;
    Lines one;
    const QByteArray text(LogDecoder::MaxTextLength, 'a');
    const QByteArray whole = frame("02000000", "00001000", text);
    QVERIFY(big.feed(whole.constData(), whole.size(), one));
    QCOMPARE(one.size(), 1);
    QCOMPARE(one[0].text.size(), LogDecoder::MaxTextLength);
}

QTEST_GUILESS_MAIN(TstLogDecoder)
#include "tst_logdecoder.moc"
