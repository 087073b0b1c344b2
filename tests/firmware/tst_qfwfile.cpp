// SPDX-License-Identifier: Apache-2.0
#include "imagecodec.h"
#include "logcategories.h"
#include "qfwblocktype.h"
#include "qfwfile.h"
#include "qfwheader.h"
#include "qfwwriter.h"
#include "sectorlist.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A container written out by hand (checksums and zlib streams worked out independently):
// header, raw "hello", info "Info" as a stored zlib stream, and an image with a 33-byte slot
// header around the file "ABC" plus 12 filler bytes, also as a stored zlib stream.
const QByteArray handHeader = QByteArray::fromHex("FACE 1AD9 00000008"
                                                  "05 02 01 10 56 41 52 4E");
const QByteArray handRaw = QByteArray::fromHex("FACE 34BD 04000005"
                                               "68 65 6C 6C 6F");
const QByteArray handInfo = QByteArray::fromHex("FACE 0A85 03000013"
                                                "00000004 7801 01 0400 FBFF 49 6E 66 6F 03AD018D");
const QByteArray handImage = QByteArray::fromHex(
    "FACE 448C 05000055"
    // image header: not crypted, key id 0, image type 1, board type 4/4, version 7, flags 0,
    // validated
    "00 00000000 00000001 00040004 00000007 00000000 01"
    // compressed body: length 48, zlib header, one stored block of 48 bytes
    "00000030 7801 01 3000 CFFF"
    // slot header
    "534C4F54 CD527B2C 00000001 00040004 00000007 00000000 01 A3830348 00000003"
    // the file, then filler
    "414243 101112131415161718191A1B"
    // adler-32
    "B9C40656");
const QByteArray handContainer = handHeader + handRaw + handInfo + handImage;

QByteArray block(int type, const QByteArray &payload)
{
    QByteArray b;
    QString error;
    if (!QFWWriter::encodeBlock(type, payload, &b, &error))
        qFatal("%s", qPrintable(error));
    return b;
}

// A block with an arbitrary header word and a checksum that matches.
QByteArray blockWithWord(u32 word, const QByteArray &payload)
{
    QByteArray b = block(BlockRaw, payload);
    b.replace(4, 4, QByteArray::fromHex(QByteArray::number(word, 16).rightJustified(8, '0')));
    return b;
}

} // namespace

class TstQFWFile : public QObject
{
    Q_OBJECT
private slots:
    // The debug lines checked here are off unless asked for.
    void initTestCase() { LogCategories::enableAllDebug(); }
    void handBuiltContainer();
    void writerMatchesHandBuiltBlocks();
    void resultCodes_data();
    void resultCodes();
    void corruptFlasherGivesEmptyData();
    void undecompressableImageKeepsPayload();
    void imageChecksumSkipsImageHeader();
    void loadErrors();
    void failedLoadLeavesNoBlocks();
    void errorStrings_data();
    void errorStrings();
    void sectorList();
    void mutatedContainersNeverCrash();
};

void TstQFWFile::handBuiltContainer()
{
    QFWFile f;
    QCOMPARE(f.parse(handContainer), 0);
    QCOMPARE(f.count(), 4);
    QCOMPARE(f.block(0)->type, int(BlockHeader));
    QFWHeader h;
    QVERIFY(QFWHeader::fromBytes(f.block(0)->data, &h));
    QCOMPARE(h.boardId, u8(5));
    QCOMPARE(h.minToolMajor, u8(2));
    QCOMPARE(h.fwMajor, u8(1));
    QCOMPARE(h.fwMinor, u8(0x10));
    QCOMPARE(h.code, QByteArray("VARN"));
    QCOMPARE(f.block(1)->type, int(BlockRaw));
    QCOMPARE(f.block(1)->data, QByteArray("hello"));
    QCOMPARE(f.block(2)->type, int(BlockInfo));
    QCOMPARE(f.block(2)->data, QByteArray("Info"));
    QCOMPARE(f.block(3)->type, int(BlockImage));
    QCOMPARE(f.block(3)->data.size(), 22 + 48);
    QCOMPARE(f.block(3)->data.left(22), handImage.mid(8, 22));
    QVERIFY(f.block(4) == nullptr);
    QVERIFY(f.block(-1) == nullptr);
    QCOMPARE(f.blocksOfType(BlockImage).size(), 1);
    QCOMPARE(f.blocksOfType(BlockSectors).size(), 0);

    ImageCodec::DecodedImage img;
    QString error;
    QVERIFY2(ImageCodec::decodeImageData(f.block(3)->data, QByteArray(), &img, &error),
             qPrintable(error));
    QCOMPARE(img.header.imageType, 1u);
    QCOMPARE(img.header.boardType, 0x00040004u);
    QCOMPARE(img.header.version, 7u);
    QVERIFY(img.header.validated);
    QVERIFY(!img.header.crypted);
    QVERIFY(img.hasSlotHeader);
    QVERIFY(img.headerCrcOk);
    QVERIFY(img.dataCrcOk);
    QCOMPARE(img.slot.dataLength, 3u);
    QCOMPARE(img.data, QByteArray("ABC"));

    // Blocks are values: a copy outlives the reader.
    QFWBlock copy = *f.block(1);
    f.parse(QByteArray());
    QCOMPARE(copy.data, QByteArray("hello"));
    QCOMPARE(f.count(), 0);
}

void TstQFWFile::writerMatchesHandBuiltBlocks()
{
    QFWHeader h;
    h.boardId = 5;
    h.minToolMajor = 2;
    h.fwMajor = 1;
    h.fwMinor = 0x10;
    h.code = "VARN";
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    QFWWriter w(&buf);
    QVERIFY(w.writeHeader(h));
    QVERIFY(w.writeBlock(BlockRaw, "hello"));
    QVERIFY(w.writeBlock(BlockImage, handImage.mid(8)));
    QCOMPARE(buf.data().toHex(), (handHeader + handRaw + handImage).toHex());

    h.code = "AB";
    QCOMPARE(h.toBytes().toHex(), QByteArray("0502011041420000"));
    QCOMPARE(block(BlockRaw, QByteArray()).toHex(), QByteArray("face000004000000"));
}

void TstQFWFile::resultCodes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message");
    const QByteArray good = block(BlockRaw, "x");
    QTest::newRow("empty file") << QByteArray() << 0 << QString();
    QTest::newRow("one stray byte") << good + QByteArray(1, '\xFA') << -1 << "magic failed";
    QTest::newRow("seven stray bytes")
        << good + QByteArray::fromHex("FACE0000000000") << -1 << "magic failed";
    QTest::newRow("bad magic") << QByteArray::fromHex("FACF000004000000") << -1 << "magic failed";
    QTest::newRow("length beyond end")
        << good.left(good.size() - 1) << -2 << "read error (length mismatch)";
    QTest::newRow("image shorter than its header")
        << blockWithWord(0x05000015, QByteArray(21, 'h')) << -2 << "read error (length mismatch)";
    QTest::newRow("header of 7") << block(BlockHeader, QByteArray(7, 1)) << -4 << QString();
    QTest::newRow("header of 9") << block(BlockHeader, QByteArray(9, 1)) << -4 << QString();
    QTest::newRow("type 6") << block(6, "abc") << -5 << "QFWFile: block type 6 not handled";
    QByteArray badSum = block(6, "abc");
    badSum[3] = char(badSum[3] ^ 0x40);
    QTest::newRow("type 6, bad checksum")
        << badSum << -3
        << QString("checksum failed! (0x%1 != 0x%2)")
               .arg(u8(badSum[2]) << 8 | u8(badSum[3]), 4, 16, QChar('0'))
               .arg(u8(badSum[2]) << 8 | u8(badSum[3] ^ 0x40), 4, 16, QChar('0'))
               .toUpper()
               .replace("0X", "0x")
               .replace("CHECKSUM FAILED!", "checksum failed!");
    QTest::newRow("good blocks then a bad one")
        << good + block(BlockHeader, "short") << -4 << QString();
    QTest::newRow("empty payload, checksum 0")
        << QByteArray::fromHex("FACE000004000000") << 0 << QString();
}

void TstQFWFile::resultCodes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, result);
    QFETCH(QString, message);
    if (!message.isEmpty())
        QTest::ignoreMessage(QtDebugMsg, qPrintable(message));
    QFWFile f;
    QCOMPARE(f.parse(bytes), result);
    if (result != 0)
        QCOMPARE(f.count(), 0);
}

void TstQFWFile::corruptFlasherGivesEmptyData()
{
    QFWFile f;
    QCOMPARE(f.parse(block(BlockFlasher, QByteArray::fromHex("00000010 78 9C 01 02 03 04 05"))), 0);
    QCOMPARE(f.count(), 1);
    QCOMPARE(f.block(0)->type, int(BlockFlasher));
    QVERIFY(f.block(0)->data.isEmpty());
}

void TstQFWFile::undecompressableImageKeepsPayload()
{
    const QByteArray payload
        = ImageCodec::encodeImageHeader(ImageCodec::ImageHeader()) + QByteArray("not zlib at all");
    QFWFile f;
    QTest::ignoreMessage(QtDebugMsg, "decompression error => using raw data");
    QCOMPARE(f.parse(block(BlockImage, payload)), 0);
    QCOMPARE(f.block(0)->data, payload);
}

void TstQFWFile::imageChecksumSkipsImageHeader()
{
    const QByteArray payload = handImage.mid(8);
    const u16 sum = QFWWriter::blockChecksum(BlockImage, payload);
    QCOMPARE(sum, u16(0x448C));
    for (int i = 0; i < payload.size(); ++i) {
        QByteArray changed = payload;
        changed[i] = char(changed[i] ^ 0x01);
        QCOMPARE(QFWWriter::blockChecksum(BlockImage, changed) == sum, i < 22);
    }
    // The reader agrees: a changed header byte still parses.
    QByteArray file = handImage;
    file[8 + 5] = char(0x7F);
    QFWFile f;
    QCOMPARE(f.parse(file), 0);
    QCOMPARE(u8(f.block(0)->data[5]), u8(0x7F));
}

void TstQFWFile::loadErrors()
{
    QTemporaryDir dir;
    QFWFile f;
    QCOMPARE(f.load(dir.filePath("missing.qfw")), -6);
    const QString path = dir.filePath("a.qfw");
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(handContainer);
    out.close();
    QTest::ignoreMessage(QtDebugMsg, "File error - Image file is too big");
    QCOMPARE(f.load(path, handContainer.size() - 1), -7);
    QCOMPARE(f.count(), 0);
    QCOMPARE(f.load(path, handContainer.size()), 0);
    QCOMPARE(f.count(), 4);
    QCOMPARE(f.rawData(), handContainer);
    QCOMPARE(f.load(path), 0);
    QCOMPARE(f.load(path, 0), 0);
}

void TstQFWFile::failedLoadLeavesNoBlocks()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("b.qfw");
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(handHeader + handRaw + QByteArray::fromHex("FACE"));
    out.close();
    QFWFile f;
    QCOMPARE(f.parse(handContainer), 0);
    QTest::ignoreMessage(QtDebugMsg, "magic failed");
    QCOMPARE(f.load(path), -1);
    QCOMPARE(f.count(), 0);
    QVERIFY(f.blocksOfType(BlockHeader).isEmpty());
}

void TstQFWFile::errorStrings_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "OK";
    QTest::newRow("-1") << -1 << "MAGIC FAILED";
    QTest::newRow("-2") << -2 << "LENGTH MISMATCH";
    QTest::newRow("-3") << -3 << "CHECKSUM MISMATCH";
    QTest::newRow("-4") << -4 << "ERROR HEADER";
    QTest::newRow("-5") << -5 << "INVALID BLOCK TYPE";
    QTest::newRow("-6") << -6 << "COULD NOT OPEN FILE";
    QTest::newRow("-7") << -7 << "IMAGE TO BIG";
    QTest::newRow("-8") << -8 << "Unknown";
    QTest::newRow("1") << 1 << "Unknown";
}

void TstQFWFile::errorStrings()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(QFWFile::errorString(code), text);
}

void TstQFWFile::sectorList()
{
    // Hand-built: 0x200 with 2 bytes, a null array at 0x600, 0x200 again (later wins), 0 with 1
    // byte.
    const QByteArray list = QByteArray::fromHex("00000200 00000002 AAAA"
                                                "00000600 FFFFFFFF"
                                                "00000200 00000002 BBCC"
                                                "00000000 00000001 11");
    QMap<u32, QByteArray> sectors;
    QString error;
    QVERIFY(SectorList::decode(list, &sectors, &error));
    QCOMPARE(sectors.size(), 3);
    QCOMPARE(sectors.value(0x200), QByteArray::fromHex("BBCC"));
    QVERIFY(sectors.value(0x600).isEmpty());
    QCOMPARE(sectors.value(0), QByteArray::fromHex("11"));
    QVERIFY(!SectorList::decode(list.left(list.size() - 1), &sectors, &error));
    QVERIFY(!SectorList::decode(list.left(5), &sectors, &error));

    QMap<u32, QByteArray> m;
    m.insert(0x80200, QByteArray(512, 'b'));
    m.insert(0x80000, QByteArray(512, 'a'));
    m.insert(0x80600, QByteArray(512, 'c'));
    const QByteArray encoded = SectorList::encode(m);
    QCOMPARE(encoded.left(8).toHex(), QByteArray("0008000000000200"));
    QMap<u32, QByteArray> back;
    QVERIFY(SectorList::decode(encoded, &back));
    QCOMPARE(back, m);

    QByteArray flat;
    u32 start = 0;
    QVERIFY(SectorList::flatten(m, &flat, &start));
    QCOMPARE(start, 0x80000u);
    QCOMPARE(flat,
             QByteArray(512, 'a') + QByteArray(512, 'b') + QByteArray(512, '\xFF')
                 + QByteArray(512, 'c'));
    m.insert(0xFFFFFE00, QByteArray(512, 'z'));
    QVERIFY(!SectorList::flatten(m, &flat, &start, 1 << 20, &error));

    // Through the container: compressed type-2 block.
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    QFWWriter w(&buf);
    QVERIFY(w.writeSectors(back));
    QFWFile f;
    QCOMPARE(f.parse(buf.data()), 0);
    QCOMPARE(f.block(0)->type, int(BlockSectors));
    QCOMPARE(f.block(0)->data, encoded);
}

// Damaged files end in a result code or in blocks, never out of bounds. Block checksums are
// refreshed after mutating so that the decoding behind them is reached too.
void TstQFWFile::mutatedContainersNeverCrash()
{
    const QtMessageHandler previous
        = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QRandomGenerator gen(31337);
    for (int i = 0; i < 500; ++i) {
        QByteArray bytes = handContainer;
        const int edits = int(gen.bounded(1, 6));
        for (int e = 0; e < edits; ++e)
            bytes[int(gen.bounded(bytes.size()))] = char(gen.bounded(256));
        if (gen.bounded(3) == 0)
            bytes.truncate(int(gen.bounded(bytes.size())));
        QFWFile f;
        const int rc = f.parse(bytes);
        QVERIFY(rc <= 0 && rc >= -5);
        QVERIFY(rc == 0 || f.count() == 0);
        // Same mutation inside the image block, with a matching checksum.
        QByteArray payload = handImage.mid(8);
        payload[int(gen.bounded(payload.size()))] = char(gen.bounded(256));
        QFWFile g;
        QCOMPARE(g.parse(block(BlockImage, payload)), 0);
        ImageCodec::DecodedImage img;
        ImageCodec::decodeImageData(g.block(0)->data, QByteArray(16, 'k'), &img);
    }
    qInstallMessageHandler(previous);
}

QTEST_MAIN(TstQFWFile)
#include "tst_qfwfile.moc"
