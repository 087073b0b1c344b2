// SPDX-License-Identifier: Apache-2.0
#include "craftedcontainer.h"
#include "imagecodec.h"
#include "logcategories.h"
#include "qfwblocktype.h"
#include "qfwfile.h"
#include "qfwheader.h"
#include "qfwwriter.h"
#include "sectorlist.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A container written out by hand (checksums and zlib streams worked out independently):
// header, raw "hello", info "Info" as a stored zlib stream, and an image with a 33-byte slot
// header around the file "ABC" plus 12 filler bytes, also as a stored zlib stream.
const QByteArray handHeader = QByteArray::fromHex("FACE 1AD9 00000008"
                                                  "05 02 01 10 56 41 52 4E");
// Each block starts with the magic FACE, a 16-bit checksum and a header word whose top byte is the
// block type and whose low bytes give the payload length. Here 0x04000005 is a type-4 (raw) block
// of 5 bytes.
const QByteArray handRaw = QByteArray::fromHex("FACE 34BD 04000005"
                                               "68 65 6C 6C 6F");
// The payload starts with the decoded length, 4, before the zlib stream. The stream is 2 header
// bytes, 1 block byte, 4 length bytes, "Info" and a 4-byte Adler-32, so the payload is 4 + 15 = 19
// = 0x13 bytes.
const QByteArray handInfo = QByteArray::fromHex("FACE 0A85 03000013"
                                                "00000004 7801 01 0400 FBFF 49 6E 66 6F 03AD018D");
// The 22-byte image header is stored as is, and only what follows is a length-prefixed zlib
// stream. That gives 22 + 4 + 7 + 48 + 4 = 85 = 0x55 bytes of payload.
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
// Parsing this gives four blocks in file order, and the tests below index them 0 to 3.
const QByteArray handContainer = handHeader + handRaw + handInfo + handImage;

// Builds a complete block through the writer, so the checksum and header word agree with the
// payload. If encoding fails, qFatal aborts the whole test binary rather than handing a half-built
// block to a test.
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
    // Only bytes 4 to 7, the header word, are replaced. They are written as eight hex digits
    // padded with leading zeros, while the magic, the checksum and the payload stay as block()
    // made them.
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
    void corruptFlasherIsRefused();
    void undecompressableImageKeepsPayload();
    void imageChecksumSkipsImageHeader();
    void loadErrors();
    void failedLoadLeavesNoBlocks();
    void errorStrings_data();
    void errorStrings();
    void sectorList();
    void wholeOrRefused_data();
    void wholeOrRefused();
    void budgetCountsEveryBlock();
    void headersOnlyDecodesNoImage();
    void mutatedContainersNeverCrash();
};

void TstQFWFile::handBuiltContainer()
{
    QFWFile f;
    // A result of 0 means the whole container was read.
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
    // The image block keeps its 22-byte image header as stored and replaces the zlib part with its
    // 48 decoded bytes. The length prefix, the zlib framing and the Adler-32 are gone from the
    // data.
    QCOMPARE(f.block(3)->data.size(), 22 + 48);
    // Offset 8 skips the block's own magic, checksum and header word.
    QCOMPARE(f.block(3)->data.left(22), handImage.mid(8, 22));
    // Indexes outside 0 to count() - 1 give a null pointer, on both sides.
    QVERIFY(f.block(4) == nullptr);
    QVERIFY(f.block(-1) == nullptr);
    QCOMPARE(f.blocksOfType(BlockImage).size(), 1);
    QCOMPARE(f.blocksOfType(BlockSectors).size(), 0);

    ImageCodec::DecodedImage img;
    QString error;
    // An empty key is enough here because the image header marks the image as not crypted.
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
    // The slot header gives a data length of 3, so only "ABC" is returned and the 12 filler bytes
    // are dropped.
    QCOMPARE(img.slot.dataLength, 3u);
    QCOMPARE(img.data, QByteArray("ABC"));

    // Blocks are values: a copy outlives the reader.
    QFWBlock copy = *f.block(1);
    // Parsing empty input succeeds with zero blocks and discards the ones from the earlier parse.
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
    // The payload after the 8-byte block header is passed as is. The writer must then produce the
    // same checksum, 0x448C, and the same header word as the hand-built block.
    QVERIFY(w.writeBlock(BlockImage, handImage.mid(8)));
    QCOMPARE(buf.data().toHex(), (handHeader + handRaw + handImage).toHex());

    h.code = "AB";
    // The header payload is always 8 bytes. A code shorter than four characters is padded with
    // zero bytes, so "AB" becomes 41 42 00 00.
    QCOMPARE(h.toBytes().toHex(), QByteArray("0502011041420000"));
    // An empty raw block has checksum 0, type 4 in the top byte and a length of zero.
    QCOMPARE(block(BlockRaw, QByteArray()).toHex(), QByteArray("face000004000000"));
}

void TstQFWFile::resultCodes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message");
    // A valid one-byte raw block. Several rows append damage after it, so that a good block comes
    // before the failure.
    const QByteArray good = block(BlockRaw, "x");
    QTest::newRow("empty file") << QByteArray() << 0 << QString();
    // A trailing fragment shorter than an 8-byte block header fails as a magic error. This holds
    // even when the fragment begins with FACE, as the seven-byte row shows.
    QTest::newRow("one stray byte") << good + QByteArray(1, '\xFA') << -1 << "magic failed";
    QTest::newRow("seven stray bytes")
        << good + QByteArray::fromHex("FACE0000000000") << -1 << "magic failed";
    QTest::newRow("bad magic") << QByteArray::fromHex("FACF000004000000") << -1 << "magic failed";
    QTest::newRow("length beyond end")
        << good.left(good.size() - 1) << -2 << "read error (length mismatch)";
    // The header word 0x05000015 declares an image of 21 bytes, one short of the 22-byte image
    // header, so the length check refuses it.
    QTest::newRow("image shorter than its header")
        << blockWithWord(0x05000015, QByteArray(21, 'h')) << -2 << "read error (length mismatch)";
    // Header payloads of both 7 and 9 bytes give -4, so only exactly 8 bytes are accepted.
    QTest::newRow("header of 7") << block(BlockHeader, QByteArray(7, 1)) << -4 << QString();
    QTest::newRow("header of 9") << block(BlockHeader, QByteArray(9, 1)) << -4 << QString();
    QTest::newRow("type 6") << block(6, "abc") << -5 << "QFWFile: block type 6 not handled";
    // Flips bit 0x40 of the low checksum byte. The unflipped block gives -5 while this one gives
    // -3, so the checksum is checked before the block type.
    QByteArray badSum = block(6, "abc");
    badSum[3] = char(badSum[3] ^ 0x40);
    // The message shows the stored value first and the computed one second, each as four uppercase
    // hex digits after a lowercase "0x". toUpper() uppercases everything, and the two replace
    // calls put the lowercase parts back.
    QTest::newRow("type 6, bad checksum")
        << badSum << -3
        << QString("checksum failed! (0x%1 != 0x%2)")
               .arg(u8(badSum[2]) << 8 | u8(badSum[3]), 4, 16, QChar('0'))
               .arg(u8(badSum[2]) << 8 | u8(badSum[3] ^ 0x40), 4, 16, QChar('0'))
               .toUpper()
               .replace("0X", "0x")
               .replace("CHECKSUM FAILED!", "checksum failed!");
    // A fault after good blocks still returns the failing code. resultCodes then checks that none
    // of the earlier blocks are kept.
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
    // ignoreMessage both swallows the expected debug line and makes the test fail if that line
    // never arrives.
    if (!message.isEmpty())
        QTest::ignoreMessage(QtDebugMsg, qPrintable(message));
    QFWFile f;
    QCOMPARE(f.parse(bytes), result);
    // On any error code the reader holds no blocks, including those parsed before the fault.
    if (result != 0)
        QCOMPARE(f.count(), 0);
}

void TstQFWFile::corruptFlasherIsRefused()
{
    // An empty flasher would silently drop the MCU part from a run.
    QFWFile f;
    // The payload claims 16 decoded bytes and starts with a zlib header, but the stream behind it
    // is broken. The flasher block is refused as invalid content, unlike an image with the same
    // fault below.
    QCOMPARE(f.parse(block(BlockFlasher, QByteArray::fromHex("00000010 78 9C 01 02 03 04 05"))),
             int(QFWFile::InvalidContent));
    QCOMPARE(f.count(), 0);
    QCOMPARE(f.errorText(), QStringLiteral("block 0 (type 1) does not decompress"));
}

void TstQFWFile::undecompressableImageKeepsPayload()
{
    // A default image header followed by bytes that form no zlib stream.
    const QByteArray payload
        = ImageCodec::encodeImageHeader(ImageCodec::ImageHeader()) + QByteArray("not zlib at all");
    QFWFile f;
    QTest::ignoreMessage(QtDebugMsg, "decompression error => using raw data");
    // The image is not refused. Parse returns 0, and the payload is kept unchanged, header and
    // all.
    QCOMPARE(f.parse(block(BlockImage, payload)), 0);
    QCOMPARE(f.block(0)->data, payload);
}

void TstQFWFile::imageChecksumSkipsImageHeader()
{
    const QByteArray payload = handImage.mid(8);
    // blockChecksum is given the block type, and for an image it leaves the 22-byte image header
    // out of the sum.
    const u16 sum = QFWWriter::blockChecksum(BlockImage, payload);
    QCOMPARE(sum, u16(0x448C));
    for (int i = 0; i < payload.size(); ++i) {
        QByteArray changed = payload;
        changed[i] = char(changed[i] ^ 0x01);
        // Flips one bit at each offset in turn. Offsets 0 to 21, the image header, keep the sum,
        // and every later offset changes it.
        QCOMPARE(QFWWriter::blockChecksum(BlockImage, changed) == sum, i < 22);
    }
    // The reader agrees: a changed header byte still parses.
    QByteArray file = handImage;
    // Offset 8 + 5 is byte 5 of the payload, inside the image header that the checksum leaves out.
    file[8 + 5] = char(0x7F);
    QFWFile f;
    QCOMPARE(f.parse(file), 0);
    // The changed header byte is carried into the block data as it is.
    QCOMPARE(u8(f.block(0)->data[5]), u8(0x7F));
}

void TstQFWFile::loadErrors()
{
    QTemporaryDir dir;
    QFWFile f;
    // A path that cannot be opened gives -6 before any parsing.
    QCOMPARE(f.load(dir.filePath("missing.qfw")), -6);
    const QString path = dir.filePath("a.qfw");
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(handContainer);
    out.close();
    QTest::ignoreMessage(QtDebugMsg, "File error - Image file is too big");
    // The second argument is a size limit. A file one byte over it gives -7 and leaves no blocks.
    QCOMPARE(f.load(path, handContainer.size() - 1), -7);
    QCOMPARE(f.count(), 0);
    // A file exactly at the limit loads.
    QCOMPARE(f.load(path, handContainer.size()), 0);
    QCOMPARE(f.count(), 4);
    QCOMPARE(f.rawData(), handContainer);
    QCOMPARE(f.load(path), 0);
    // The same file also loads with no limit given and with a limit of 0, so 0 does not act as a
    // zero-byte limit.
    QCOMPARE(f.load(path, 0), 0);
}

void TstQFWFile::failedLoadLeavesNoBlocks()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("b.qfw");
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    // The file is two good blocks followed by a two-byte FACE fragment, which is too short for a
    // block header.
    out.write(handHeader + handRaw + QByteArray::fromHex("FACE"));
    out.close();
    QFWFile f;
    // The good container is parsed first, so the checks below show that the failed load removed
    // its four blocks.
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
    // Result codes map to fixed texts, and codes outside -9 to 0 fall back to "Unknown", as the
    // last two rows show.
    QTest::newRow("0") << 0 << "OK";
    QTest::newRow("-1") << -1 << "MAGIC FAILED";
    QTest::newRow("-2") << -2 << "LENGTH MISMATCH";
    QTest::newRow("-3") << -3 << "CHECKSUM MISMATCH";
    QTest::newRow("-4") << -4 << "ERROR HEADER";
    QTest::newRow("-5") << -5 << "INVALID BLOCK TYPE";
    QTest::newRow("-6") << -6 << "COULD NOT OPEN FILE";
    QTest::newRow("-7") << -7 << "IMAGE TO BIG";
    QTest::newRow("-8") << -8 << "OVER DECODE BUDGET";
    QTest::newRow("-9") << -9 << "INVALID CONTENT";
    QTest::newRow("-10") << -10 << "Unknown";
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
    // Hand-built: 0x200 with 2 bytes, a null array at 0x600, 0 with 1 byte. The writer never
    // lists an address twice; a list that does is refused, not merged.
    const QByteArray list = QByteArray::fromHex("00000200 00000002 AAAA"
                                                "00000600 FFFFFFFF"
                                                "00000000 00000001 11");
    QMap<u32, QByteArray> sectors;
    QString error;
    // Each record is a 4-byte address, a 4-byte length and that many data bytes. A length of
    // FFFFFFFF marks a null array with no data bytes after it.
    QVERIFY(SectorList::decode(list, &sectors, &error));
    QCOMPARE(sectors.size(), 3);
    QCOMPARE(sectors.value(0x200), QByteArray::fromHex("AAAA"));
    // The null array is present in the map, with an empty value.
    QVERIFY(sectors.value(0x600).isEmpty());
    QCOMPARE(sectors.value(0), QByteArray::fromHex("11"));
    // Dropping the last data byte fails, and so does stopping inside a record head after 5 bytes.
    QVERIFY(!SectorList::decode(list.left(list.size() - 1), &sectors, &error));
    QVERIFY(!SectorList::decode(list.left(5), &sectors, &error));
    QVERIFY(!SectorList::decode(list + QByteArray::fromHex("00000200 00000002 BBCC"), &sectors,
                                &error));
    // The fourth record repeats address 0x200, and the error names that address as eight hex
    // digits.
    QCOMPARE(error, QStringLiteral("sector list: sector 0x00000200 listed twice"));

    QMap<u32, QByteArray> m;
    m.insert(0x80200, QByteArray(512, 'b'));
    m.insert(0x80000, QByteArray(512, 'a'));
    m.insert(0x80600, QByteArray(512, 'c'));
    const QByteArray encoded = SectorList::encode(m);
    // encode writes records in ascending address order, whatever the insertion order, so the first
    // record is address 0x80000 with length 0x200.
    QCOMPARE(encoded.left(8).toHex(), QByteArray("0008000000000200"));
    QMap<u32, QByteArray> back;
    QVERIFY(SectorList::decode(encoded, &back));
    QCOMPARE(back, m);

    QByteArray flat;
    u32 start = 0;
    // flatten lays the sectors out from the lowest address and fills the gaps with 0xFF. Here the
    // hole from 0x80400 to 0x805FF becomes 512 bytes of 0xFF.
    QVERIFY(SectorList::flatten(m, &flat, &start));
    QCOMPARE(start, 0x80000u);
    QCOMPARE(flat,
             QByteArray(512, 'a') + QByteArray(512, 'b') + QByteArray(512, '\xFF')
                 + QByteArray(512, 'c'));
    m.insert(0xFFFFFE00, QByteArray(512, 'z'));
    // With a sector near the top of the address space, the flat image starting at 0x80000 would
    // far exceed the 1 MiB limit passed in, so flatten refuses.
    QVERIFY(!SectorList::flatten(m, &flat, &start, 1 << 20, &error));

    // Through the container: compressed type-2 block.
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    QFWWriter w(&buf);
    // A flasher block goes first, because a sector list without one is refused (see
    // wholeOrRefused).
    QVERIFY(w.writeFlasher("flasher"));
    QVERIFY(w.writeSectors(back));
    QFWFile f;
    QCOMPARE(f.parse(buf.data()), 0);
    QCOMPARE(f.block(1)->type, int(BlockSectors));
    // The reader decompresses the type-2 block, so its data equals the plain encoded list.
    QCOMPARE(f.block(1)->data, encoded);
}

void TstQFWFile::wholeOrRefused_data()
{
    using namespace Crafted;
    using Crafted::block;
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("result");
    // The reason must be a substring of errorText(), so an empty reason matches any text.
    QTest::addColumn<QString>("reason"); // part of errorText()

    const QByteArray list = sixteenSectors(0x40000);
    // These rows fix the flash of mcuContainer's default board as 0x40000 up to 0x150000,
    // exclusive. A sector at 0x14FE00 + 512 ends exactly at 0x150000 and is kept, while one at
    // 0x3FE00 or one reaching 0x14FF00 + 512 falls outside.
    QTest::newRow("whole MCU part") << mcuContainer(list) << 0 << QString();
    QTest::newRow("null sector in the flash")
        << mcuContainer(list + sectorRecord(0x14FE00, {}, true)) << 0 << QString();
    QTest::newRow("last sector at the end of the flash")
        << mcuContainer(sectorRecord(0x14FE00, QByteArray(512, 'e'))) << 0 << QString();
    // The sixteen 512-byte sectors from 0x40000 put the last one at 0x41E00. Removing 100 bytes
    // leaves 512 - 100 = 412 of its data.
    QTest::newRow("sector list cut short") << mcuContainer(list.left(list.size() - 100)) << -9
                                           << "sector 0x00041e00 claims 512 bytes, 412 left";
    QTest::newRow("record head cut short")
        << mcuContainer(list + QByteArray::fromHex("000420")) << -9 << "cut short at offset";
    // The length prefix 8192 is followed by bytes that form no zlib stream.
    QTest::newRow("garbled sector list")
        << header(3) + flasher() + block(2, u32be(8192) + QByteArray(60, '3')) << -9
        << "block 2 (type 2) does not decompress";
    QTest::newRow("zlib stream broken off")
        << header(3) + flasher() + block(2, packed(list).left(40)) << -9 << "does not decompress";
    // The sector at 0x40000 with 512 bytes ends at 0x40200, past 0x40100 where the next sector
    // starts.
    QTest::newRow("overlapping sectors") << mcuContainer(
        sectorRecord(0x40000, QByteArray(512, 'a')) + sectorRecord(0x40100, QByteArray(512, 'b')))
                                         << -9 << "sectors 0x00040000 and 0x00040100 overlap";
    // 2048 bytes from 0x40000 reach 0x40800, so both later sectors lie inside the first. The error
    // names the first pair found.
    QTest::newRow("one sector inside another") << mcuContainer(
        sectorRecord(0x40000, QByteArray(2048, 'a')) + sectorRecord(0x40200, QByteArray(512, 'b'))
        + sectorRecord(0x40400, QByteArray(512, 'c')))
                                               << -9 << "sectors 0x00040000 and 0x00040200 overlap";
    // 0x40200 is already in the sixteen-sector list.
    QTest::newRow("duplicate address")
        << mcuContainer(list + sectorRecord(0x40200, QByteArray(512, 'z'))) << -9
        << "sector 0x00040200 listed twice";
    QTest::newRow("duplicate null sector")
        << mcuContainer(list + sectorRecord(0x40000, {}, true)) << -9 << "listed twice";
    QTest::newRow("below the flash")
        << mcuContainer(sectorRecord(0x3FE00, QByteArray(512, 'a'))) << -9
        << "sector 0x0003fe00 of 512 bytes lies outside the flash of the Plover";
    QTest::newRow("past the end of the flash")
        << mcuContainer(sectorRecord(0x14FF00, QByteArray(512, 'a'))) << -9
        << "lies outside the flash";
    QTest::newRow("null sector outside the flash")
        << mcuContainer(list + sectorRecord(0x150000, {}, true)) << -9 << "lies outside the flash";
    QTest::newRow("Wren flash is smaller")
        << mcuContainer(list, 1) << -9 << "outside the flash of the Wren";
    // 0xFFFFFF00 + 512 needs more than 32 bits.
    QTest::newRow("past 4 GiB") << mcuContainer(sectorRecord(0xFFFFFF00, QByteArray(512, 'a')))
                                << -9 << "runs past 0xffffffff";
    QTest::newRow("empty sector list with a flasher")
        << mcuContainer(QByteArray()) << -9 << "holds no sector";
    QTest::newRow("only null sectors with a flasher")
        << mcuContainer(sectorRecord(0x40000, {}, true)) << -9 << "holds no sector";
    // Here block 2 comes without a type-1 flasher block.
    QTest::newRow("sectors without a flasher")
        << header(3) + block(2, packed(list)) << -9 << "sector list without a flasher program";
    QTest::newRow("two sector lists")
        << mcuContainer(list) + block(2, packed(sixteenSectors(0x60000))) << -9 << "2 sector lists";
    QTest::newRow("two flashers") << mcuContainer(list) + flasher() << -9 << "2 flasher blocks";
    QTest::newRow("two headers") << header(3) + mcuContainer(list) << -9 << "2 header blocks";
    // Board id 13 has no MCU flash, so any sector list is refused.
    QTest::newRow("board without MCU") << mcuContainer(list, 13) << -9 << "Merlin has no MCU";

    // Lengths that lie: the reader must stop where the length says, or refuse it unread.
    const QByteArray zeros(8 << 20, '\0');
    // 8 MiB of zeros compress into a small block. The stream decodes past the claimed 1000 bytes,
    // and the reader reports -2 once it passes that length.
    QTest::newRow("understated length") << header(3) + block(3, packed(zeros, 1000)) << -2
                                        << "block 1 decodes to another length than the 1000 bytes";
    QTest::newRow("overstated length, over the budget")
        << header(3) + block(3, packed(QByteArray(1024, 'i'), 400 << 20)) << -9
        << "does not decompress";
    // Like the row above, this claims 400 MiB, but over 400 KiB of noise, and the reader refuses
    // it as over budget (-8) rather than as undecodable.
    QTest::newRow("overstated length, plausible, over the budget") << header(3)
            + block(3, packed(noise(400 << 10), 400 << 20)) << -8 << "block 1 decodes to more than";
    // A 1 MiB claim is within the budget, so it is tried, and the 2048 decoded bytes do not match
    // it.
    QTest::newRow("overstated length within the budget")
        << header(3) + block(3, packed(noise(2048), 1 << 20)) << -2
        << "another length than the 1048576 bytes";
    // Image payloads put the 22-byte image header before the length-prefixed stream.
    const QByteArray imageHead = QByteArray(22, '\0');
    QTest::newRow("image, understated length")
        << header(3) + block(5, imageHead + packed(zeros, 4096)) << -2 << "another length";
    QTest::newRow("image, overstated length over the budget")
        << header(3) + block(5, imageHead + packed(noise(300 << 10), 300 << 20)) << -8
        << "decode budget";
    // Despite the 300 MiB claim, the image is accepted with its payload kept as stored, as in
    // undecompressableImageKeepsPayload.
    QTest::newRow("image, no zlib stream: kept as stored")
        << header(3) + block(5, imageHead + packed(zeros, 300 << 20)) << 0 << QString();
}

void TstQFWFile::wholeOrRefused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, result);
    QFETCH(QString, reason);
    // A message handler that drops everything silences the debug output of these large rows. The
    // previous handler is restored right after parse.
    const QtMessageHandler previous
        = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QFWFile f;
    QElapsedTimer t;
    t.start();
    const int rc = f.parse(bytes);
    qInstallMessageHandler(previous);
    // On failure, the actual errorText() is printed, which shows the refusal that happened
    // instead.
    QVERIFY2(f.errorText().contains(reason), qPrintable(f.errorText()));
    QCOMPARE(rc, result);
    // Each success row must leave blocks, and each refused row none.
    QCOMPARE(f.count() == 0, result != 0);
}

void TstQFWFile::budgetCountsEveryBlock()
{
    // Four info blocks of 16 MiB each fit no budget per block, but not the container's.
    using namespace Crafted;
    using Crafted::block;
    // Each info block decodes to 16 MiB.
    const QByteArray info = block(3, packed(QByteArray(16 << 20, 'i')));
    QByteArray bytes = header(3);
    for (int i = 0; i < 4; ++i)
        bytes += info;
    QFWFile f;
    // Four of them plus the header block stay within the container-wide budget.
    QCOMPARE(f.parse(bytes), 0);
    QCOMPARE(f.count(), 5);
    // A fifth brings the total to 80 MiB. The error names block 5, the first whose decode goes
    // past the budget.
    QCOMPARE(f.parse(bytes + info), int(QFWFile::OverBudget));
    QVERIFY2(f.errorText().startsWith("block 5 decodes to more than"), qPrintable(f.errorText()));
    QCOMPARE(f.count(), 0);
    // The budget covers what the largest board holds: 64 MiB of images and its MCU flash.
    QVERIFY(QFWFile::decodeBudget() >= QFWFile::MaxImageBytes + 0x110000);
    // Together with the check above, this keeps the budget between the image limit plus 0x110000
    // and the image limit plus 4 MiB. 0x110000 is the size of the flash from 0x40000 to 0x150000
    // seen in wholeOrRefused.
    QVERIFY(QFWFile::decodeBudget() <= QFWFile::MaxImageBytes + (4 << 20));
    // A tighter budget counts the stored blocks too.
    f.setDecodeBudget(1000);
    // The header block's 8 bytes count too. 8 + 993 = 1001 is over a budget of 1000, while 8 + 992
    // = 1000 is just within it.
    QCOMPARE(f.parse(header(3) + block(4, QByteArray(993, 'r'))), int(QFWFile::OverBudget));
    QCOMPARE(f.parse(header(3) + block(4, QByteArray(992, 'r'))), 0);
}

void TstQFWFile::headersOnlyDecodesNoImage()
{
    // What the window lists needs no image decoded: even one over the budget is passed over.
    using namespace Crafted;
    using Crafted::block;
    const QByteArray bytes = header(3) + block(3, packed("Info")) + flasher()
        + block(2, packed(sixteenSectors(0x40000)))
        + block(5, QByteArray(22, '\0') + packed(noise(300 << 10), 300 << 20));
    QFWFile f;
    // parseHeaders still walks every block but decodes only the header and info payloads. The
    // flasher, sector list and image data stay empty.
    QCOMPARE(f.parseHeaders(bytes), 0);
    QCOMPARE(f.count(), 5);
    QCOMPARE(f.block(0)->data, QByteArray::fromHex("03000102") + "TEST");
    QCOMPARE(f.block(1)->data, QByteArray("Info"));
    QVERIFY(f.block(2)->data.isEmpty() && f.block(3)->data.isEmpty() && f.block(4)->data.isEmpty());
    // A full parse reaches the image, whose 300 MiB claim is over the budget.
    QCOMPARE(f.parse(bytes), int(QFWFile::OverBudget));
    // Damage outside the decoded blocks is still found.
    QByteArray bad = bytes;
    bad[bad.size() - 1] = char(bad[bad.size() - 1] ^ 1);
    // The last byte lies in the image block's stored payload, and the block checksum catches it
    // even though that block is not decoded.
    QCOMPARE(f.parseHeaders(bad), int(QFWFile::ChecksumMismatch));
}

// Damaged files end in a result code or in blocks, never out of bounds. Block checksums are
// refreshed after mutating so that the decoding behind them is reached too.
void TstQFWFile::mutatedContainersNeverCrash()
{
    const QtMessageHandler previous
        = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    // A fixed seed makes a failing iteration repeat on every run.
    QRandomGenerator gen(31337);
    for (int i = 0; i < 500; ++i) {
        QByteArray bytes = handContainer;
        // One to five random byte overwrites are made, and in about one run out of three the input
        // is also cut at a random point.
        const int edits = int(gen.bounded(1, 6));
        for (int e = 0; e < edits; ++e)
            bytes[int(gen.bounded(bytes.size()))] = char(gen.bounded(256));
        if (gen.bounded(3) == 0)
            bytes.truncate(int(gen.bounded(bytes.size())));
        QFWFile f;
        const int rc = f.parse(bytes);
        // Any result must be 0 or one of the codes down to -9, and a failure must leave no blocks.
        QVERIFY(rc <= 0 && rc >= -9);
        QVERIFY(rc == 0 || f.count() == 0);
        // Same mutation inside the image block, with a matching checksum.
        QByteArray payload = handImage.mid(8);
        // One random byte of the image payload is changed. block() then recomputes the checksum,
        // so the reader gets past it to the decode.
        payload[int(gen.bounded(payload.size()))] = char(gen.bounded(256));
        QFWFile g;
        // A changed length prefix no longer matches the stream behind it.
        const int imageRc = g.parse(block(BlockImage, payload));
        // Only a successful parse or a length mismatch is accepted.
        QVERIFY(imageRc == 0 || imageRc == QFWFile::LengthMismatch);
        if (imageRc != 0)
            continue;
        ImageCodec::DecodedImage img;
        // The image is decoded with a 16-byte dummy key. The result is ignored, since only a crash
        // or an out-of-range read would fail here.
        ImageCodec::decodeImageData(g.block(0)->data, QByteArray(16, 'k'), &img);
    }
    qInstallMessageHandler(previous);
}

QTEST_MAIN(TstQFWFile)
#include "tst_qfwfile.moc"
