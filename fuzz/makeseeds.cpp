// SPDX-License-Identifier: Apache-2.0
// Writes a small seed corpus for each fuzz target with the project's own writer:
//   fuzz_makeseeds DIR  ->  DIR/<target>/seed-N
#include "imagecodec.h"
#include "qfwwriter.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

// Makes DIR/target if needed and writes the seed there as seed-N. arg(dir, target) fills %1 and
// %2, and the following arg(n) fills %3, so put("out", "fuzz_srecords", 1, ...) writes
// out/fuzz_srecords/seed-1. A file that cannot be opened is passed over without a message.
static void put(const QString &dir, const QString &target, int n, const QByteArray &bytes)
{
    QDir().mkpath(dir + QLatin1Char('/') + target);
    QFile f(QStringLiteral("%1/%2/seed-%3").arg(dir, target).arg(n));
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

// The count byte covers address, data and checksum. The checksum is the ones' complement of the
// low byte of the sum of count, address and data. For srec('5', 00 03) the body is 03 00 03, the
// sum is 6, and the line is S5030003F9.
static QByteArray srec(char type, const QByteArray &addrAndData)
{
    QByteArray body;
    body.append(char(addrAndData.size() + 1));
    body.append(addrAndData);
    unsigned sum = 0;
    for (char c : body)
        sum += u8(c);
    body.append(char(~sum));
    return QByteArray("S") + type + body.toHex().toUpper() + "\n";
}

// Writes a container into memory: the header, then the flasher, a sector list and the info text
// when mcu is set, and last one image built from spec. Only containers made with mcu carry the
// flasher and sector blocks that flashImageOf in fuzz_container needs before it lays out a flash
// image.
static QByteArray container(bool crypted, u32 flags, bool mcu)
{
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    QFWWriter w(&buf);
    QFWHeader h;
    h.boardId = 3;
    h.fwMajor = 1;
    h.fwMinor = 0x10;
    h.code = "VARN";
    w.writeHeader(h);
    if (mcu) {
        w.writeFlasher(QByteArray(300, '\x42'));
        QMap<u32, QByteArray> sectors;
        sectors.insert(0x40000, QByteArray(512, '\x11'));
        sectors.insert(0x40400, QByteArray(512, '\x22'));
        w.writeSectors(sectors);
        w.writeInfo(QStringLiteral("info text"));
    }
    ImageCodec::ImageSpec spec;
    spec.header.crypted = crypted;
    spec.header.keyId = crypted ? 7 : 0;
    spec.header.imageType = 2;
    spec.header.boardType = 0x00010002;
    spec.header.version = 12345;
    spec.header.flags = flags;
    spec.slotHeader = true;
    spec.loadAddr = 0x1000;
    spec.entryAddr = 0x1004;
    // The same 16 bytes that fuzz_container passes as its key to decodeImageData.
    spec.key = QByteArray("0123456789abcdef");
    QByteArray file;
    // 700 bytes: 300 zeros, then (i * 7) & 0xFF, so i = 300 gives 2100 & 255 = 0x34.
    for (int i = 0; i < 700; ++i)
        file.append(char(i < 300 ? 0 : (i * 7) & 0xFF));
    w.writeImage(spec, file);
    return buf.data();
}

// Bit-by-bit CRC-16/CCITT-FALSE, apart from the board link's table.
static u16 crc16(const QByteArray &d)
{
    // Starts at 0xFFFF, XORs each byte into the high byte and shifts it out most significant bit
    // first with polynomial 0x1021; there is no final XOR.
    u16 c = 0xFFFF;
    for (char ch : d) {
        c ^= u16(u8(ch) << 8);
        for (int i = 0; i < 8; ++i)
            c = (c & 0x8000) ? u16((c << 1) ^ 0x1021) : u16(c << 1);
    }
    return c;
}

// A board-link frame as a board sends it: route and control byte first in content.
static QByteArray blFrame(const QByteArray &content)
{
    // The CRC covers content alone, before stuffing, and goes high byte first. Then every zero
    // byte of content and CRC is sent as 00 FF between the fixed 00 00 00 01 and 00 02, so content
    // starting 00 05 starts the body as 00 FF 05.
    QByteArray c = content;
    const u16 crc = crc16(content);
    c.append(char(crc >> 8)).append(char(crc));
    QByteArray w = QByteArray::fromHex("00000001");
    for (char ch : c) {
        w.append(ch);
        if (ch == 0)
            w.append(char(0xFF));
    }
    return w + QByteArray::fromHex("0002");
}

// Level and text length as 32-bit little-endian words, then the text: logFrame(1, "ok") is 01 00
// 00 00 02 00 00 00 6F 6B.
static QByteArray logFrame(qint32 level, const QByteArray &text)
{
    QByteArray f;
    for (u32 v : { u32(level), u32(text.size()) })
        for (int i = 0; i < 4; ++i)
            f.append(char(v >> (8 * i)));
    return f + text;
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const QString dir = QString::fromLocal8Bit(argv[1]);
    // Set before the first container is written, so every container below is built with filler
    // seed 1.
    ImageCodec::setFillerSeed(1);

    put(dir, "fuzz_container", 0, container(false, 0, true));
    put(dir, "fuzz_container", 1, container(true, ImageCodec::FlagCompress, false));
    put(dir, "fuzz_container", 2,
        container(true, ImageCodec::FlagCompress | ImageCodec::FlagExecutable, true));
    put(dir, "fuzz_container", 3, container(false, ImageCodec::FlagExecutable, false));

    const QByteArray seq = QByteArray::fromHex("000102030405060708090A0B0C0D0E0F");
    // One record of each address length: S1, S2 and S3 take 2, 3 and 4 address bytes. The S3
    // record at 0x4001F8 ends at 0x400207, across the boundary at 0x400200, so it spans two
    // sectors at fuzz_srecords' 512-byte size.
    put(dir, "fuzz_srecords", 0,
        srec('0', QByteArray::fromHex("0000") + "HDR")
            + srec('1', QByteArray::fromHex("0000") + seq)
            + srec('2', QByteArray::fromHex("0C0000") + seq)
            + srec('3', QByteArray::fromHex("004001F8") + seq)
            + srec('5', QByteArray::fromHex("0003")) + srec('7', QByteArray::fromHex("00040000")));
    // A comment line and an empty line come before the records, and the S5 count of 1 matches the
    // single data record.
    put(dir, "fuzz_srecords", 1,
        "# comment\n\n" + srec('1', QByteArray::fromHex("0010AABB"))
            + srec('5', QByteArray::fromHex("0001")));

    // Frame layer: 4 option bytes, then the line. Connect accepted (UA), data both ways,
    // receive-ready, disconnect, reject, frame reject, and a frame to forward to port 1.
    const QByteArray ua = blFrame(QByteArray::fromHex("0173"));
    const QByteArray data0 = blFrame(QByteArray::fromHex("0130") + "hello");
    const QByteArray data1 = blFrame(QByteArray::fromHex("0152") + QByteArray(200, '\0'));
    const QByteArray rr = blFrame(QByteArray::fromHex("0171"));
    put(dir, "fuzz_boardlink", 0, QByteArray::fromHex("00010200") + ua + data0 + rr + data1);
    put(dir, "fuzz_boardlink", 1, QByteArray::fromHex("10030400") + ua + data0 + data1);
    put(dir, "fuzz_boardlink", 2,
        QByteArray::fromHex("01050685") + blFrame(QByteArray::fromHex("0005c0ffee0102")));
    put(dir, "fuzz_boardlink", 3,
        QByteArray::fromHex("50070800") + ua + blFrame(QByteArray::fromHex("0153")) + ua
            + blFrame(QByteArray::fromHex("011f")));
    put(dir, "fuzz_boardlink", 4,
        QByteArray::fromHex("00090a00") + blFrame(QByteArray::fromHex("0197")) + ua
            + blFrame(QByteArray::fromHex("0197")) + QByteArray::fromHex("0000000001aa0003bb0002"));
    put(dir, "fuzz_boardlink", 5,
        QByteArray::fromHex("3c0b0c00") + blFrame(QByteArray::fromHex("060173"))
            + blFrame(QByteArray::fromHex("050173")) + blFrame(QByteArray::fromHex("0601300102")));

    // Bootloader master: option byte (good replies first in the high nibble), then records.
    for (int prefix = 0; prefix < 16; ++prefix) {
        for (int speed = 0; speed < 2; ++speed) {
            // The option byte holds prefix in the high nibble and speed in bit 0, with bit 2
            // always set. Prefix 5 with speed 1 gives 0x55 and seed number 11. The 32 seeds take
            // numbers 0 to 31, below 40 and 41.
            QByteArray in(1, char((prefix << 4) | speed | 0x04));
            if (prefix & 1)
                in += QByteArray::fromHex("0003020306"); // an error reply
            else
                in += QByteArray::fromHex("0004010304018a8a8a"); // a reply, then silence
            put(dir, "fuzz_blmaster", prefix * 2 + speed, in);
        }
    }
    put(dir, "fuzz_blmaster", 40,
        QByteArray::fromHex(
            "0a00270100010000000000000000000000000000000000000000000000000000000000000000000000"));
    put(dir, "fuzz_blmaster", 41, QByteArray::fromHex("2b2004010304009f400273"));

    // Log console decoder: seed byte for the piece sizes, then frames.
    put(dir, "fuzz_logdecoder", 0,
        QByteArray(1, '\x07') + logFrame(1, "Info line") + logFrame(4, "")
            + logFrame(3, QString::fromUtf8("Gr\u00fc\u00dfe \u20ac").toUtf8()));
    // Each seed starts with the byte that fuzz_logdecoder uses to seed its piece sizes; this one's
    // first text holds a NUL between two letters.
    put(dir, "fuzz_logdecoder", 1,
        QByteArray(1, '\x00') + logFrame(2, QByteArray("a\0b", 3)) + logFrame(0, "x"));
    put(dir, "fuzz_logdecoder", 2,
        QByteArray(1, '\x33') + logFrame(1, "ok") + logFrame(1, "")
            + QByteArray::fromHex("01000000ffffffff"));
    return 0;
}
