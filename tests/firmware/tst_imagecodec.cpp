// SPDX-License-Identifier: Apache-2.0
#include "checksums.h"
#include "imagecodec.h"
#include "qfwblocktype.h"
#include "qfwfile.h"
#include "qfwwriter.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>

using namespace ImageCodec;

namespace {

QByteArray randomBytes(int n, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray a(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        a[i] = char(gen.bounded(256));
    return a;
}

// Random data with runs of every length, including ones that cross 255 and the escape value.
QByteArray runnyBytes(int n, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray a;
    while (a.size() < n) {
        // One run in four uses the byte that scrambles to the escape value; lengths of 1 to 599
        // cross the 255 a single repeat code can hold.
        const char c
            = gen.bounded(4) == 0 ? char(RleEscape ^ ScrambleByte) : char(gen.bounded(256));
        a.append(QByteArray(int(gen.bounded(1, 600)), c));
    }
    // The last run usually overshoots, so the result is cut to exactly n bytes.
    return a.left(n);
}

QByteArray rep(int count, u8 byte)
{
    return QByteArray(count, char(byte));
}

// Scrambled value s as an input byte.
char in(u8 s)
{
    // The codec XORs each input byte with ScrambleByte before coding, so XORing a wanted coded
    // value back gives the input that produces it.
    return char(s ^ ScrambleByte);
}

u32 be32(const char *p)
{
    const u8 *b = reinterpret_cast<const u8 *>(p);
    // Reads four bytes as a big-endian word, the order in which the cipher maps bytes to words.
    return u32(b[0]) << 24 | u32(b[1]) << 16 | u32(b[2]) << 8 | b[3];
}

const QByteArray testKey = QByteArray::fromHex("000102030405060708090A0B0C0D0E0F");

} // namespace

class TstImageCodec : public QObject
{
    Q_OBJECT
private slots:
    // Fixes the filler before each test so bodies containing filler compare equal between runs;
    // the unseeded state is restored at the end.
    void init() { setFillerSeed(1234); }
    void cleanupTestCase() { clearFillerSeed(); }

    void rleCoding_data();
    void rleCoding();
    void rleDecodeIgnoresTrailingFiller_data();
    void rleDecodeIgnoresTrailingFiller();
    void rleRoundTripRandom();

    void xteaStandardVector();
    void xteaCycleCountVectors();
    void chainedUnits();

    void fillerRange();
    void bodyLayout_data();
    void bodyLayout();
    void cryptedBodyLayout();
    void piecewiseCodingMatchesWhole_data();
    void piecewiseCodingMatchesWhole();

    void roundTrip_data();
    void roundTrip();
    void wrongOrMissingKey();
    void malformedInputsAreRejected_data();
    void malformedInputsAreRejected();
    void randomGarbageNeverCrashes();
    void bogusCompressedLengthIsRefused();
    void writerRefuses24BitOverflow();
    void invalidSpecIsRefused();
};

void TstImageCodec::rleCoding_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("coded");
    const char b = 0x5B; // scrambled value of the runs below
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("one byte") << QByteArray(1, in(b)) << QByteArray(1, b);
    QTest::newRow("two equal: repeat once written as the byte")
        << rep(2, in(b)) << QByteArray(2, b);
    // Three equal bytes code as the byte, the escape 88 and the count of further copies: 5B 88 02
    // is 5B plus two repeats.
    QTest::newRow("three equal") << rep(3, in(b)) << QByteArray::fromHex("5B8802");
    // A count tops out at FF, so 256 bytes are one byte plus 255 repeats.
    QTest::newRow("256 equal") << rep(256, in(b)) << QByteArray::fromHex("5B88FF");
    // A remainder of one or two bytes is written plainly: 257 adds one 5B, 258 adds two.
    QTest::newRow("257 equal") << rep(257, in(b)) << QByteArray::fromHex("5B88FF5B");
    QTest::newRow("258 equal") << rep(258, in(b)) << QByteArray::fromHex("5B88FF5B5B");
    // The escape value as data is written as 88 00; a following copy is then a repeat, 88 01.
    QTest::newRow("escape value alone") << QByteArray(1, in(0x88)) << QByteArray::fromHex("8800");
    QTest::newRow("escape value twice: repeat always escaped")
        << rep(2, in(0x88)) << QByteArray::fromHex("88008801");
    // 512 escape values code as two groups of an escaped literal plus 255 repeats.
    QTest::newRow("512 escape values")
        << rep(512, in(0x88)) << QByteArray::fromHex("880088FF880088FF");
    // Traced: 01 01 stay plain as a pair, 02 is plain, the escape value becomes 88 00, then 02 is
    // followed by 88 02 for its two copies.
    QTest::newRow("mixed") << QByteArray() + in(0x01) + in(0x01) + in(0x02) + in(0x88) + in(0x02)
            + in(0x02)
            + in(0x02) << QByteArray::fromHex("0101028800028802");
    QTest::newRow("plain bytes scrambled")
        << QByteArray::fromHex("00FF5A") << QByteArray::fromHex("5AA500");

    // Long plain stretches (coded 16 bytes at a time), with what breaks them off placed at and
    // around the block edges: a pair, an escape value, a run.
    auto stretch = [](u8 from, int count) {
        QByteArray scrambled;
        for (int i = 0; i < count; ++i)
            scrambled.append(char(from + i));
        return scrambled;
    };
    auto input = [](const QByteArray &scrambled) {
        QByteArray a;
        for (char c : scrambled)
            a.append(in(u8(c)));
        return a;
    };
    const QByteArray s48 = stretch(0x10, 48), s16 = stretch(0x40, 16), s17 = stretch(0x60, 17);
    // 48 distinct bytes fill three 16-byte blocks exactly and come out as their scrambled values.
    QTest::newRow("48 plain bytes") << input(s48) << s48;
    QTest::newRow("pair across a block edge")
        << input(s16 + s16.right(1) + s17) << s16 + s16.right(1) + s17;
    QTest::newRow("escape value after a block")
        << input(s16 + QByteArray(1, char(0x88)) + s17) << s16 + QByteArray::fromHex("8800") + s17;
    QTest::newRow("escape value ending a block")
        << input(stretch(0x40, 15) + QByteArray(1, char(0x88)) + s17)
        << stretch(0x40, 15) + QByteArray::fromHex("8800") + s17;
    QTest::newRow("run inside a stretch")
        << input(s16 + rep(5, 0x70) + s48) << s16 + QByteArray::fromHex("708804") + s48;
}

void TstImageCodec::rleCoding()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, coded);
    // Both directions are checked so the coded form must be exact, not just decodable; hex
    // comparison keeps failure output readable.
    QCOMPARE(rleEncode(input).toHex(), coded.toHex());
    QCOMPARE(rleDecode(coded).toHex(), input.toHex());
}

void TstImageCodec::rleDecodeIgnoresTrailingFiller_data()
{
    QTest::addColumn<QByteArray>("coded");
    QTest::addColumn<QByteArray>("decoded");
    // A trailing escape with no byte after it is dropped, so only 5A is decoded, to 00.
    QTest::newRow("dangling escape") << QByteArray::fromHex("5A88") << QByteArray(1, '\0');
    // A repeat with no earlier output is skipped, so again only 5A decodes.
    QTest::newRow("repeat with nothing before")
        << QByteArray::fromHex("88055A") << QByteArray(1, '\0');
    // 88 00 outputs the escape value, and 88 02 repeats that literal twice, three bytes in all.
    QTest::newRow("repeat after escaped escape")
        << QByteArray::fromHex("88008802") << rep(3, u8(0x88 ^ 0x5A));
}

void TstImageCodec::rleDecodeIgnoresTrailingFiller()
{
    QFETCH(QByteArray, coded);
    QFETCH(QByteArray, decoded);
    QCOMPARE(rleDecode(coded).toHex(), decoded.toHex());
}

void TstImageCodec::rleRoundTripRandom()
{
    for (quint32 seed = 1; seed <= 5; ++seed) {
        // Odd seeds use long runs, even seeds plain random bytes.
        const QByteArray d = seed % 2 ? runnyBytes(20000, seed) : randomBytes(5000, seed);
        QCOMPARE(rleDecode(rleEncode(d)), d);
    }
    // Output stops at the limit, also in the middle of a repeat.
    const QByteArray coded = rleEncode(rep(1000, 0x11));
    // The third argument caps output at 300 bytes, which falls partway through the second repeat
    // group of the 1000-byte run.
    QCOMPARE(rleDecode(coded.constData(), std::size_t(coded.size()), 300), rep(300, 0x11));
}

// The published vector of Needham and Wheeler's reference code (32 cycles, big-endian words),
// as listed in the catacomb library's XTEA test file.
void TstImageCodec::xteaStandardVector()
{
    const u32 k[4] = { 0x00112233, 0x44556677, 0x8899AABB, 0xCCDDEEFF };
    u32 v[2] = { 0x01234567, 0x89ABCDEF };
    // Decrypting with the same key and 32 cycles must restore the block.
    xteaEncrypt(v, k, 32);
    QCOMPARE(v[0], 0xB8BF2821u);
    QCOMPARE(v[1], 0x622B5B30u);
    xteaDecrypt(v, k, 32);
    QCOMPARE(v[0], 0x01234567u);
    QCOMPARE(v[1], 0x89ABCDEFu);
}

// Images use 64 cycles (sum ends at 0x8DDE6E40), which common vectors do not cover. Keith
// Lockstone's published XTEA vectors do: starting from six zero words (data, then key), encode
// with n cycles for n = 1..64, rotating the six words left by one after each step; the rows
// after n = 1, 2, 4, ..., 64 are listed, the last one coming from a 64-cycle encryption.
// Undoing the steps in reverse must give the zeros back.
void TstImageCodec::xteaCycleCountVectors()
{
    const u32 expected[7][6] = {
        { 0x00000000, 0x9E3779B9, 0x00000000, 0x00000000, 0x00000000, 0x00000000 },
        { 0xEC01A1DE, 0xAAA0256D, 0x00000000, 0x00000000, 0x00000000, 0x00000000 },
        { 0xBC3A7DE2, 0x4E238EB9, 0x00000000, 0x00000000, 0xEC01A1DE, 0x114F6D74 },
        { 0x31C5FA6C, 0x241756D6, 0xBC3A7DE2, 0x845846CF, 0x2794A127, 0x6B8EA8B8 },
        { 0x1D8E6992, 0x9A478905, 0x6A1D78C8, 0x08C86D67, 0x2A65BFBE, 0xB4BD6E46 },
        { 0xD26428AF, 0x0A202283, 0x27F917B1, 0xC1DA8993, 0x60E2ACAA, 0xA6EB923D },
        { 0x7A01CBC9, 0xB03D6068, 0x62EE209F, 0x069B7AFC, 0x376A8936, 0xCDC9E923 },
    };
    // Words 0 and 1 are the data pair and words 2 to 5 the key, so each step encrypts with a key
    // that earlier steps changed.
    u32 pz[6] = { 0, 0, 0, 0, 0, 0 };
    int row = 0;
    for (int n = 1; n <= 64; ++n) {
        xteaEncrypt(pz, pz + 2, n);
        // True for n = 1, 2, 4, ..., 64, the seven listed rows, checked before that step's
        // rotation.
        if ((n & (n - 1)) == 0) {
            for (int i = 0; i < 6; ++i)
                QCOMPARE(pz[i], expected[row][i]);
            ++row;
        }
        std::rotate(pz, pz + 1, pz + 6);
    }
    for (int n = 64; n >= 1; --n) {
        // Using pz + 5 as the middle rotates right by one, undoing the left rotation before the
        // decryption of step n.
        std::rotate(pz, pz + 5, pz + 6);
        xteaDecrypt(pz, pz + 2, n);
    }
    for (u32 w : pz)
        QCOMPARE(w, 0u);
}

// Two units: both pairs of a unit use the same key; the next unit's key is the old key XOR-ed
// word by word with the encrypted words. Bytes are big-endian words.
void TstImageCodec::chainedUnits()
{
    const QByteArray plain = QByteArray::fromHex("00112233445566778899AABBCCDDEEFF"
                                                 "0123456789ABCDEFFEDCBA9876543210");
    QByteArray data = plain;
    encryptUnits(data.data(), std::size_t(data.size()), testKey);

    // testKey's bytes 00 to 0F read as big-endian words.
    u32 k[4] = { 0x00010203, 0x04050607, 0x08090A0B, 0x0C0D0E0F };
    u32 expected[8];
    for (int unit = 0; unit < 2; ++unit) {
        // Builds the expected words apart from encryptUnits: both pairs of a 16-byte unit use key
        // k with the default cycle count, then k takes the XOR of the unit's four cipher words.
        u32 *w = expected + 4 * unit;
        for (int i = 0; i < 4; ++i)
            w[i] = be32(plain.constData() + 16 * unit + 4 * i);
        xteaEncrypt(w, k);
        xteaEncrypt(w + 2, k);
        for (int i = 0; i < 4; ++i)
            k[i] ^= w[i];
    }
    for (int i = 0; i < 8; ++i)
        QCOMPARE(be32(data.constData() + 4 * i), expected[i]);

    // Decryption of 1, 2 and 3 units (paired and single paths) gives the plain text back.
    const QByteArray longer = randomBytes(48, 5);
    for (int units = 1; units <= 3; ++units) {
        QByteArray d = longer.left(16 * units);
        encryptUnits(d.data(), std::size_t(d.size()), testKey);
        // Encryption must change the data, so a round trip through a no-op would not pass.
        QVERIFY(d != longer.left(16 * units));
        decryptUnits(d.data(), std::size_t(d.size()), testKey);
        QCOMPARE(d, longer.left(16 * units));
    }
}

void TstImageCodec::fillerRange()
{
    clearFillerSeed();
    // Unseeded filler spans 00 to FE; 20000 bytes make both ends all but certain to appear, and FF
    // must never appear.
    const QByteArray f = fillerBytes(20000);
    QCOMPARE(f.size(), 20000);
    QVERIFY(!f.contains(char(0xFF)));
    QVERIFY(f.contains(char(0xFE)) && f.contains(char(0x00)));
    // The same seed must yield the same filler.
    setFillerSeed(9);
    const QByteArray a = fillerBytes(32);
    setFillerSeed(9);
    QCOMPARE(fillerBytes(32), a);
}

void TstImageCodec::bodyLayout_data()
{
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<bool>("slot");
    QTest::addColumn<int>("bodySize");
    // Filler follows the data up to the next multiple of 16 and is never empty: 0 and 15 bytes
    // give 16, 16 bytes take sixteen fillers for 32, a 33-byte slot header plus 31 gives 64 and
    // then 80.
    QTest::newRow("empty file") << 0 << false << 16;
    QTest::newRow("15 bytes: one filler") << 15 << false << 16;
    QTest::newRow("16 bytes: sixteen fillers") << 16 << false << 32;
    QTest::newRow("17 bytes") << 17 << false << 32;
    QTest::newRow("slot header + 31 = 64: sixteen fillers") << 31 << true << 80;
}

void TstImageCodec::bodyLayout()
{
    QFETCH(int, fileSize);
    QFETCH(bool, slot);
    QFETCH(int, bodySize);
    ImageSpec spec;
    spec.header.imageType = 3;
    spec.slotHeader = slot;
    const QByteArray file = randomBytes(fileSize, 3);
    QByteArray body;
    QVERIFY(encodeImageBody(spec, file, &body));
    QCOMPARE(body.size(), bodySize);
    const int start = slot ? SlotHeaderSize : 0;
    // Without coding or encryption the file appears unchanged right after the optional slot
    // header.
    QCOMPARE(body.mid(start, fileSize), file);
    // The filler after the file holds no FF byte.
    QVERIFY(!body.mid(start + fileSize).contains(char(0xFF)));
}

// Crypted: 16 filler bytes in front of the (run-length coded) data, all of it encrypted.
void TstImageCodec::cryptedBodyLayout()
{
    ImageSpec spec;
    spec.header.crypted = true;
    spec.header.flags = FlagCompress;
    spec.key = testKey;
    const QByteArray file = rep(300, 0x42);
    QByteArray body;
    QVERIFY(encodeImageBody(spec, file, &body));
    const QByteArray coded = rleEncode(file); // 4 bytes
    // 16 leading filler bytes, the coded run and trailing filler round up to two 16-byte units.
    QCOMPARE(body.size(), 16 + 16);
    // Decrypting in place with the same key exposes the layout for the checks below.
    decryptUnits(body.data(), std::size_t(body.size()), testKey);
    QVERIFY(!body.left(16).contains(char(0xFF)));
    QCOMPARE(body.mid(16, coded.size()), coded);
}

// The encoder codes large files in 64 KiB pieces. Runs, escapes and units that straddle a
// piece's edge must come out as if the file had been coded in one go: the whole body built
// here from the one-shot run-length coder, the whole-buffer cipher and qCompress().
void TstImageCodec::piecewiseCodingMatchesWhole_data()
{
    QTest::addColumn<QByteArray>("file");
    const int piece = 64 * 1024;
    // A 300-byte run starting 100 bytes before the first piece's end.
    QByteArray runAcross = randomBytes(piece - 100, 21);
    runAcross += rep(300, 0x42) + randomBytes(1000, 22);
    QByteArray longRunToEdge = randomBytes(piece - 1000, 23);
    // A 1000-byte run ending exactly at the edge, continued by 700 more equal bytes after it.
    longRunToEdge += rep(1000, 0x17);
    longRunToEdge += rep(700, 0x17) + randomBytes(50, 24);
    QByteArray escapeAtEdge = randomBytes(piece - 1, 25);
    // Two escape values, the first closing the first piece and the second opening the next.
    escapeAtEdge += in(0x88);
    escapeAtEdge += in(0x88);
    escapeAtEdge += randomBytes(10, 26);
    QTest::newRow("run across a piece's edge") << runAcross;
    QTest::newRow("long run ending on the edge, going on after it") << longRunToEdge;
    QTest::newRow("escapes either side of the edge") << escapeAtEdge;
    QTest::newRow("three pieces and a bit") << (runnyBytes(3 * piece, 27) + randomBytes(5, 28));
    QTest::newRow("exactly one piece") << randomBytes(piece, 29);
}

void TstImageCodec::piecewiseCodingMatchesWhole()
{
    QFETCH(QByteArray, file);
    // All eight mixes of encryption, run-length coding and slot header are checked for each file.
    for (const bool crypted : { false, true })
        for (const quint32 flags : { 0u, FlagCompress })
            for (const bool slot : { false, true }) {
                ImageSpec spec;
                spec.header.crypted = crypted;
                spec.header.keyId = crypted ? 5 : 0;
                spec.header.imageType = 2;
                spec.header.flags = flags;
                spec.slotHeader = slot;
                spec.key = crypted ? testKey : QByteArray();
                const QByteArray what = QByteArray(crypted ? "crypted" : "plain")
                    + (flags ? ", coded" : "") + (slot ? ", slot header" : "");

                // The same seed before each build makes the filler in the expected and produced
                // bodies identical.
                setFillerSeed(77);
                QByteArray expected = crypted ? fillerBytes(16) : QByteArray();
                const QByteArray data
                    = (slot ? makeSlotHeader(spec.header, file) : QByteArray()) + file;
                expected += flags ? rleEncode(data) : data;
                // 16 - size % 16 is 16 when the data is already aligned, so a whole filler unit is
                // added then.
                expected += fillerBytes(16 - expected.size() % 16);
                if (crypted)
                    encryptUnits(expected.data(), std::size_t(expected.size()), testKey);

                setFillerSeed(77);
                QByteArray body;
                QVERIFY2(encodeImageBody(spec, file, &body), what.constData());
                QVERIFY2(body == expected, what.constData());

                setFillerSeed(77);
                QByteArray payload;
                QVERIFY2(encodeImagePayload(spec, file, &payload), what.constData());
                // The payload is the encoded header followed by the qCompress output of the whole
                // body.
                QVERIFY2(payload == encodeImageHeader(spec.header) + qCompress(expected),
                         what.constData());
            }
}

void TstImageCodec::roundTrip_data()
{
    QTest::addColumn<bool>("crypted");
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<QByteArray>("file");
    const QByteArray file = runnyBytes(70000, 11) + randomBytes(3001, 12);
    QTest::newRow("plain") << false << 0u << file;
    QTest::newRow("run-length coded") << false << FlagCompress << file;
    QTest::newRow("crypted") << true << 0u << file;
    QTest::newRow("crypted, run-length coded") << true << FlagCompress << file;
    QTest::newRow("executable, crypted, coded") << true << (FlagCompress | FlagExecutable) << file;
    QTest::newRow("executable, plain") << false << FlagExecutable << file;
    QTest::newRow("empty file, coded") << false << FlagCompress << QByteArray();
    QTest::newRow("one escape byte, crypted, coded")
        << true << FlagCompress << QByteArray(1, in(0x88));
    // Long runs first, then escaped bytes (two coded bytes each): the decoder's output catches
    // up with its unread input when it decodes within the body's own memory.
    QByteArray catchUp = rep(5000, 'A');
    for (int i = 0; i < 3000; ++i)
        catchUp += i % 2 ? in(0x01) : in(0x88);
    QTest::newRow("runs, then escapes, coded") << false << FlagCompress << catchUp;
    QTest::newRow("runs, then escapes, crypted, coded") << true << FlagCompress << catchUp;
}

// Pack into a container, read it back with the reader and decode as a bootloader would.
void TstImageCodec::roundTrip()
{
    QFETCH(bool, crypted);
    QFETCH(quint32, flags);
    QFETCH(QByteArray, file);
    ImageSpec spec;
    spec.header.crypted = crypted;
    spec.header.keyId = crypted ? 77 : 0;
    spec.header.imageType = 6;
    spec.header.boardType = 0x0004000C;
    spec.header.version = 999999999;
    spec.header.flags = flags;
    spec.header.validated = true;
    spec.slotHeader = true;
    spec.loadAddr = 0x10000000;
    spec.entryAddr = 0x10000100;
    spec.key = crypted ? testKey : QByteArray();

    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    QFWWriter writer(&buf);
    // On failure the writer's error text is shown.
    QVERIFY2(writer.writeImage(spec, file), qPrintable(writer.errorString()));
    QFWFile reader;
    // 0 means the container parsed; it must hold just the one image block.
    QCOMPARE(reader.parse(buf.data()), 0);
    QCOMPARE(reader.count(), 1);
    QCOMPARE(reader.block(0)->type, int(BlockImage));

    DecodedImage fromData, fromBlock;
    QString error;
    QVERIFY2(decodeImageData(reader.block(0)->data, testKey, &fromData, &error), qPrintable(error));
    // decodeImageData takes the reader's block data; decodeImageBlock takes the payload as
    // written, found past the stream's first 8 bytes. Both must decode alike.
    QVERIFY2(decodeImageBlock(buf.data().mid(8), testKey, &fromBlock, &error), qPrintable(error));
    for (const DecodedImage &d : { fromData, fromBlock }) {
        QCOMPARE(d.data, file);
        QVERIFY(d.hasSlotHeader);
        QVERIFY(d.headerCrcOk);
        QVERIFY(d.dataCrcOk);
        QCOMPARE(d.header.crypted, crypted);
        QCOMPARE(d.header.keyId, crypted ? 77u : 0u);
        QCOMPARE(d.header.imageType, 6u);
        QCOMPARE(d.header.boardType, 0x0004000Cu);
        QCOMPARE(d.header.version, 999999999u);
        QCOMPARE(d.header.flags, flags);
        QVERIFY(d.header.validated);
        // The slot header is 33 bytes, 45 for executable images, which alone keep load and entry
        // addresses; others store zero.
        QCOMPARE(d.slot.size(), (flags & FlagExecutable) ? 45 : 33);
        QCOMPARE(d.slot.dataLength, u32(file.size()));
        QCOMPARE(d.slot.dataCrc, Checksums::crc32(file));
        QCOMPARE(d.slot.imageType, 6u);
        QCOMPARE(d.slot.loadAddr, (flags & FlagExecutable) ? 0x10000000u : 0u);
        QCOMPARE(d.slot.entryAddr, (flags & FlagExecutable) ? 0x10000100u : 0u);
    }

    // Without a slot header the data is the file followed by the decoded filler.
    spec.slotHeader = false;
    QByteArray payload;
    QVERIFY(encodeImagePayload(spec, file, &payload, &error));
    DecodedImage bare;
    QVERIFY(decodeImageBlock(payload, testKey, &bare, &error));
    // Without a slot header, decoding can find one only if the file's own bytes begin with the
    // "SLOT" magic.
    QVERIFY(!bare.hasSlotHeader || file.startsWith("SLOT"));
    // The decoded data is the file followed by decoded filler, so only the file's length is
    // compared.
    QCOMPARE(bare.data.left(file.size()), file);
}

void TstImageCodec::wrongOrMissingKey()
{
    ImageSpec spec;
    spec.header.crypted = true;
    spec.slotHeader = true;
    spec.key = testKey;
    const QByteArray file = randomBytes(1000, 1);
    QByteArray payload;
    QVERIFY(encodeImagePayload(spec, file, &payload));
    DecodedImage d;
    QString error;
    // An empty key on a crypted block must fail with an error mentioning the key.
    QVERIFY(!decodeImageBlock(payload, QByteArray(), &d, &error));
    QVERIFY(error.contains("key"));
    QByteArray wrong = testKey;
    // Flips the lowest bit of the last key byte.
    wrong[15] = char(wrong[15] ^ 1);
    // A wrong key almost surely scrambles the slot magic away; either way no good data comes out.
    if (decodeImageBlock(payload, wrong, &d, &error))
        QVERIFY(!d.hasSlotHeader || !d.dataCrcOk);
}

void TstImageCodec::malformedInputsAreRejected_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("key");
    const QByteArray plainHeader = encodeImageHeader(ImageHeader());
    ImageHeader ch;
    ch.crypted = true;
    const QByteArray cryptHeader = encodeImageHeader(ch);
    ImageHeader rh;
    rh.flags = FlagCompress;
    const QByteArray rleHeader = encodeImageHeader(rh);

    // Cut below the header's own length.
    QTest::newRow("shorter than image header") << plainHeader.left(21) << QByteArray();
    // 20 bytes is not a multiple of the 16-byte unit.
    QTest::newRow("crypted body not whole units") << cryptHeader + QByteArray(20, 'x') << testKey;
    QTest::newRow("crypted body empty") << cryptHeader << testKey;
    QTest::newRow("slot header cut short")
        << plainHeader + QByteArray("SLOT") + QByteArray(10, 0) << QByteArray();
    // A slot header claiming 4 GiB of data on a tiny body, plain and run-length coded.
    QByteArray bogus = makeSlotHeader(ImageHeader(), QByteArray(5, 'a'));
    // Bytes 29 to 32 of the slot header hold the data length; all ones claims about 4 GiB against
    // a 5-byte file.
    bogus.replace(29, 4, QByteArray::fromHex("FFFFFFFF"));
    QTest::newRow("data length beyond body") << plainHeader + bogus << QByteArray();
    QTest::newRow("data length beyond coded body")
        << rleHeader + rleEncode(bogus) + QByteArray::fromHex("88FF88FF") << QByteArray();
}

void TstImageCodec::malformedInputsAreRejected()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, key);
    DecodedImage d;
    QString error;
    QVERIFY(!decodeImageData(data, key, &d, &error));
    // A rejection must come with an error text.
    QVERIFY(!error.isEmpty());
}

void TstImageCodec::randomGarbageNeverCrashes()
{
    QRandomGenerator gen(2024);
    const QByteArray key = testKey;
    // Random headers and bodies, sometimes behind a real slot header; results are ignored, as the
    // test passes when none of the three decoders crashes.
    for (int i = 0; i < 400; ++i) {
        ImageHeader h;
        h.crypted = gen.bounded(2);
        h.flags = gen.bounded(2) ? FlagCompress : 0;
        QByteArray body = randomBytes(int(gen.bounded(200)), gen.generate());
        if (gen.bounded(2))
            body.prepend(makeSlotHeader(h, randomBytes(int(gen.bounded(100)), i)));
        DecodedImage d;
        QString e;
        decodeImageData(encodeImageHeader(h) + body, key, &d, &e);
        decodeImageBlock(encodeImageHeader(h) + body, key, &d, &e);
        decodeImageBlock(encodeImageHeader(h) + qCompress(body), key, &d, &e);
    }
}

void TstImageCodec::bogusCompressedLengthIsRefused()
{
    QByteArray c = qCompress(QByteArray("hello"));
    QCOMPARE(uncompress(c), QByteArray("hello"));
    // qCompress output starts with the expected length as 4 big-endian bytes; a claim of
    // 0x7FFFFFFF must make uncompress return empty.
    c.replace(0, 4, QByteArray::fromHex("7FFFFFFF"));
    QVERIFY(uncompress(c).isEmpty());
    // Three bytes are too few for the length prefix.
    QVERIFY(uncompress(QByteArray::fromHex("000000")).isEmpty());
}

void TstImageCodec::writerRefuses24BitOverflow()
{
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    QFWWriter writer(&buf);
    // 16777216 is one past what a 24-bit length holds; the refused block must leave the buffer
    // empty.
    QVERIFY(!writer.writeBlock(BlockRaw, QByteArray(16777216, 'x')));
    QVERIFY(writer.errorString().contains("16777215"));
    QCOMPARE(buf.size(), 0);
    QVERIFY(writer.writeBlock(BlockRaw, QByteArray(16777215, 'x')));
    // Bytes 4 to 7 of the written stream are 04 followed by the length FF FF FF.
    QCOMPARE(buf.data().mid(4, 4).toHex(), QByteArray("04ffffff"));

    // An image whose compressed body does not fit.
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QFWWriter imageWriter(&out);
    ImageSpec spec;
    // Random data barely compresses, so 16777216 bytes give a compressed body past the 24-bit
    // limit.
    QVERIFY(!imageWriter.writeImage(spec, randomBytes(16777216, 77)));
    QVERIFY2(imageWriter.errorString().contains("16777215"), qPrintable(imageWriter.errorString()));
    QCOMPARE(out.size(), 0);
}

void TstImageCodec::invalidSpecIsRefused()
{
    ImageSpec spec;
    spec.header.crypted = true;
    spec.key = QByteArray(15, 'k');
    QByteArray body;
    QString error;
    // A crypted image needs a 16-byte key; 15 bytes are refused with an error saying so.
    QVERIFY(!encodeImageBody(spec, "abc", &body, &error));
    QVERIFY(error.contains("16-byte key"));
    spec.header.crypted = false;
    // Flags 0x2 are refused as well; the error text is not checked here.
    spec.header.flags = 0x2;
    QVERIFY(!encodeImageBody(spec, "abc", &body, &error));
}

QTEST_APPLESS_MAIN(TstImageCodec)
#include "tst_imagecodec.moc"
