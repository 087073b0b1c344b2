// SPDX-License-Identifier: Apache-2.0
#include "srecords.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

namespace {

// Builds one S-record line with its checksum worked out here, independent of the reader.
QByteArray srec(char type, const QByteArray &addrAndData, int countAdjust = 0, int sumAdjust = 0)
{
    // The count byte covers the address, the data and the checksum, so it is their length plus
    // one; for the hand-worked S1 row that is 2 + 16 + 1 = 19 = 0x13. countAdjust shifts it away
    // from the true length to build bad lines.
    QByteArray body;
    body.append(char(addrAndData.size() + 1 + countAdjust));
    body.append(addrAndData);
    unsigned sum = 0;
    for (char c : body)
        sum += u8(c);
    // The checksum is the inverted sum of the count, address and data bytes, cut to one byte by
    // char. A nonzero sumAdjust makes it disagree with the line.
    body.append(char(u8(~sum + sumAdjust)));
    // The type character goes right after 'S', and the body follows as upper-case hex, two digits
    // per byte.
    return QByteArray("S") + type + body.toHex().toUpper();
}

QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray b;
    for (int v : list)
        b.append(char(v));
    return b;
}

// Gives n bytes counting up from start, each cut to one byte by char. For example seq(4, 9) is 09
// 0A 0B 0C.
QByteArray seq(int n, int start = 0)
{
    QByteArray b;
    for (int i = 0; i < n; ++i)
        b.append(char(start + i));
    return b;
}

} // namespace

class TstSRecords : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void records_data();
    void records();
    void errors_data();
    void errors();
    void missingFile();
    void srecCatRoundTrip_data();
    void srecCatRoundTrip();

private:
    // Each call takes a new file name from m_count, so rows and tests never share a file.
    QString write(const QByteArray &text)
    {
        const QString path = m_dir.filePath(QStringLiteral("f%1.mhx").arg(m_count++));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text);
        return path;
    }
    QTemporaryDir m_dir;
    int m_count = 0;
};

void TstSRecords::records_data()
{
    QTest::addColumn<QByteArray>("text");
    // Sector base addresses expected in the map, in the order its keys() returns them.
    QTest::addColumn<QList<uint>>("addresses");
    QTest::addColumn<uint>("probe"); // address to look at
    QTest::addColumn<QByteArray>("expect"); // bytes there

    // The hand-worked line: S1, count 0x13, address 0000, 16 data bytes.
    QTest::newRow("S1 at 0") << srec('1', bytes({ 0, 0 }) + seq(16)) << QList<uint> { 0 } << 0u
                             << seq(16) + QByteArray(4, char(0xFF));
    // Offset 500 lies past the 16 written bytes of sector 0, so all 512 - 500 = 12 bytes left
    // there must still be 0xFF.
    QTest::newRow("S1 other bytes FF") << srec('1', bytes({ 0, 0 }) + seq(16)) << QList<uint> { 0 }
                                       << 500u << QByteArray(12, char(0xFF));
    // Sixteen bytes at 0x4001F8 split at 0x400200: eight go into sector 0x400000 and eight into
    // sector 0x400200. A probe at 0x4001F6 sees two unwritten 0xFF bytes, then 0x40 to 0x47.
    QTest::newRow("across a sector edge")
        << srec('3', bytes({ 0x00, 0x40, 0x01, 0xF8 }) + seq(16, 0x40))
        << QList<uint> { 0x400000, 0x400200 } << 0x4001F6u << bytes({ 0xFF, 0xFF }) + seq(8, 0x40);
    // The next sector begins with the other eight bytes, 0x48 to 0x4F, followed by unwritten 0xFF.
    QTest::newRow("second half in next sector")
        << srec('3', bytes({ 0x00, 0x40, 0x01, 0xF8 }) + seq(16, 0x40))
        << QList<uint> { 0x400000, 0x400200 } << 0x400200u << seq(8, 0x48) + bytes({ 0xFF });
    QTest::newRow("S3 at 0x80000") << srec('3', bytes({ 0, 8, 0, 0 }) + seq(4, 9))
                                   << QList<uint> { 0x80000 } << 0x80000u << seq(4, 9);
    // Address 0x0C0210 rounds down to sector 0xC0200, so the three bytes sit 0x10 into it.
    QTest::newRow("S2 three address bytes") << srec('2', bytes({ 0x0C, 0x02, 0x10 }) + seq(3, 1))
                                            << QList<uint> { 0xC0200 } << 0xC0210u << seq(3, 1);
    // The second line keeps an upper-case "S1" with a lower-case hex body. S5 counts the two S1
    // records, and S0, S5 and S7 add no sector. 0x1004 was never written, so it reads 0xFF.
    QTest::newRow("comments, blanks, S0, S5, S7 and lower case")
        << QByteArray("# made by hand\n\n   \n") + srec('0', bytes({ 0, 0 }) + "hdr") + "\r\n"
            + "S1" + srec('1', bytes({ 0x10, 0x00 }) + seq(2)).mid(2).toLower() + "\n"
            + srec('1', bytes({ 0x10, 0x02 }) + seq(2, 7)) + "\n" + srec('5', bytes({ 0, 2 }))
            + "\n" + srec('7', bytes({ 0, 0, 0x10, 0 }))
        << QList<uint> { 0x1000 } << 0x1000u << bytes({ 0, 1, 7, 8, 0xFF });
    // The second record writes only address 1, so bytes 0, 2 and 3 keep the first record's values.
    QTest::newRow("later record overwrites")
        << srec('1', bytes({ 0, 0 }) + seq(4)) + "\n" + srec('1', bytes({ 0, 1 }) + bytes({ 0xAA }))
        << QList<uint> { 0 } << 0u << bytes({ 0, 0xAA, 2, 3 });
    QTest::newRow("no line break at end")
        << srec('1', bytes({ 0, 4 }) + seq(2, 5)) << QList<uint> { 0 } << 4u << seq(2, 5);
    // An empty file must load without error and give no sectors.
    QTest::newRow("empty file") << QByteArray() << QList<uint>() << 0u << QByteArray();
}

void TstSRecords::records()
{
    QFETCH(QByteArray, text);
    QFETCH(QList<uint>, addresses);
    QFETCH(uint, probe);
    QFETCH(QByteArray, expect);

    SectorMap sectors;
    QString error;
    QVERIFY2(loadSRecords(write(text), 512, &sectors, &error), qPrintable(error));
    QList<uint> keys;
    // Copied into QList<uint> so it compares with the column's type.
    for (u32 k : sectors.keys())
        keys << k;
    QCOMPARE(keys, addresses);
    for (const QByteArray &s : sectors)
        QCOMPARE(s.size(), 512);
    // Rows with no expected bytes check only the sector keys and sizes.
    if (expect.isEmpty())
        return;
    // Rounds the probe down to its 512-byte sector, e.g. 0x4001F6 becomes 0x400000.
    const u32 base = probe & ~511u;
    QVERIFY(sectors.contains(base));
    QCOMPARE(sectors[base].mid(int(probe - base), expect.size()), expect);
}

void TstSRecords::errors_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("line");
    const QByteArray good = srec('1', bytes({ 0, 0 }) + seq(4));
    QTest::newRow("not an S line") << good + "\n:10000000\n"
                                   << "Firmware: [S] line expected" << 2;
    QTest::newRow("count too big")
        << srec('1', bytes({ 0, 0 }) + seq(4), 1) << "Firmware: wrong line length" << 1;
    QTest::newRow("count too small")
        << srec('1', bytes({ 0, 0 }) + seq(4), -1) << "Firmware: wrong line length" << 1;
    // An S3 record needs four address bytes, but this one holds only two.
    QTest::newRow("S3 shorter than its address")
        << srec('3', bytes({ 0, 0 })) << "Firmware: wrong line length" << 1;
    QTest::newRow("checksum") << srec('1', bytes({ 0, 0 }) + seq(4), 0, 1)
                              << "Firmware: wrong checksum" << 1;
    // Sixteen bytes from 0xFFFFFFF8 would end at 0x100000007, beyond 32 bits.
    QTest::newRow("S3 past 4 GiB")
        << good + "\n" + srec('3', bytes({ 0xFF, 0xFF, 0xFF, 0xF8 }) + seq(16))
        << "Firmware: record runs past address 0xFFFFFFFF" << 2;
    QTest::newRow("S5 one short") << good + "\n" + good + "\n" + srec('5', bytes({ 0, 1 }))
                                  << "Firmware: wrong line count" << 3;
}

void TstSRecords::errors()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    QFETCH(int, line);
    SectorMap sectors;
    QString error;
    const QString path = write(text);
    QVERIFY(!loadSRecords(path, 512, &sectors, &error));
    // The expected error reads "message (path, line N)".
    QCOMPARE(error, QStringLiteral("%1 (%2, line %3)").arg(message, path).arg(line));
}

void TstSRecords::missingFile()
{
    SectorMap sectors;
    QString error;
    // The fifth argument is the name used in the message in place of the full path.
    QVERIFY(!loadSRecords(m_dir.filePath("none.mhx"), 512, &sectors, &error, "none.mhx"));
    QCOMPARE(error, QString("none.mhx could not be opened!"));
}

void TstSRecords::srecCatRoundTrip_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<uint>("offset");
    QTest::addColumn<int>("size");
    QTest::newRow("S3, 0x40000") << "-address-length=4" << 0x40000u << 70001;
    QTest::newRow("S2, 0x80000") << "-address-length=3" << 0x80000u << 4096;
    QTest::newRow("S1, odd start") << "-address-length=2" << 0x123u << 3000;
}

void TstSRecords::srecCatRoundTrip()
{
    QFETCH(QString, format);
    QFETCH(uint, offset);
    QFETCH(int, size);
    if (QStandardPaths::findExecutable("srec_cat").isEmpty())
        QSKIP("srec_cat (package srecord) is not installed");

    QByteArray bin(size, Qt::Uninitialized);
    // Seeded with the size, so each row's data is the same on every run.
    QRandomGenerator rng(size);
    for (char &c : bin)
        c = char(rng.bounded(256));
    const QString binPath = m_dir.filePath(QStringLiteral("in%1.bin").arg(size));
    const QString srecPath = m_dir.filePath(QStringLiteral("out%1.mhx").arg(size));
    QFile f(binPath);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bin);
    f.close();
    // srec_cat places the binary at offset and writes Motorola records with 2, 3 or 4 address
    // bytes; it must exit with 0.
    QCOMPARE(QProcess::execute("srec_cat",
                               { binPath, "-binary", "-offset", QString::number(offset), "-o",
                                 srecPath, "-Motorola", format }),
             0);

    SectorMap sectors;
    QString error;
    QVERIFY2(loadSRecords(srecPath, 512, &sectors, &error), qPrintable(error));

    // Expected sectors built directly from the binary.
    const u32 first = offset & ~511u;
    // Example for "S1, odd start": 0x123 + 3000 - 1 = 3290, which rounds down to 3072. The sectors
    // run from 0 to 3072, so 3072 / 512 + 1 = 7 are expected.
    const u32 last = (offset + u32(size) - 1) & ~511u;
    QCOMPARE(u32(sectors.size()), (last - first) / 512 + 1);
    // A flat image of all expected sectors, 0xFF where the binary does not reach. Each loaded
    // sector must equal its 512-byte slice of it.
    QByteArray flat(int(last + 512 - first), char(0xFF));
    std::memcpy(flat.data() + (offset - first), bin.constData(), size_t(size));
    for (auto it = sectors.cbegin(); it != sectors.cend(); ++it)
        QCOMPARE(it.value(), flat.mid(int(it.key() - first), 512));
}

QTEST_GUILESS_MAIN(TstSRecords)
#include "tst_srecords.moc"
