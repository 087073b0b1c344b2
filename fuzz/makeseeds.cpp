// Writes a small seed corpus for each fuzz target with the project's own writer:
//   fuzz_makeseeds DIR  ->  DIR/<target>/seed-N
#include "imagecodec.h"
#include "qfwwriter.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

static void put(const QString &dir, const QString &target, int n, const QByteArray &bytes)
{
    QDir().mkpath(dir + QLatin1Char('/') + target);
    QFile f(QStringLiteral("%1/%2/seed-%3").arg(dir, target).arg(n));
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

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
    spec.key = QByteArray("0123456789abcdef");
    QByteArray file;
    for (int i = 0; i < 700; ++i)
        file.append(char(i < 300 ? 0 : (i * 7) & 0xFF));
    w.writeImage(spec, file);
    return buf.data();
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const QString dir = QString::fromLocal8Bit(argv[1]);
    ImageCodec::setFillerSeed(1);

    put(dir, "fuzz_container", 0, container(false, 0, true));
    put(dir, "fuzz_container", 1, container(true, ImageCodec::FlagCompress, false));
    put(dir, "fuzz_container", 2, container(true, ImageCodec::FlagCompress | ImageCodec::FlagExecutable, true));
    put(dir, "fuzz_container", 3, container(false, ImageCodec::FlagExecutable, false));

    const QByteArray seq = QByteArray::fromHex("000102030405060708090A0B0C0D0E0F");
    put(dir, "fuzz_srecords", 0,
        srec('0', QByteArray::fromHex("0000") + "HDR") + srec('1', QByteArray::fromHex("0000") + seq)
            + srec('2', QByteArray::fromHex("0C0000") + seq) + srec('3', QByteArray::fromHex("004001F8") + seq)
            + srec('5', QByteArray::fromHex("0003")) + srec('7', QByteArray::fromHex("00040000")));
    put(dir, "fuzz_srecords", 1, "# comment\n\n" + srec('1', QByteArray::fromHex("0010AABB")) + srec('5', QByteArray::fromHex("0001")));
    return 0;
}
