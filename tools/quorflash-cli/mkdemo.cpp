// SPDX-License-Identifier: Apache-2.0
// quorflash-mkdemo: makes a demo firmware container for the virtual board, from generated
// S-records (MCU) and generated binaries (slot images), with the same packing code as the
// firmware creator. Writes into DIR: demo.qfw, mcu.mhx and image<N>.bin (the slot images'
// file bytes, which a bootloader must end up with).

#include "boardcatalogue.h"
#include "firmwarestore.h"
#include "flasherprograms.h"
#include "imagecodec.h"
#include "qfwheader.h"
#include "qfwwriter.h"
#include "serialport.h"
#include "srecords.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTextStream>
#include <QtEndian>

#include <cstdio>

namespace {

QByteArray pattern(int size, quint32 seed)
{
    QByteArray b(size, 0);
    quint32 x = seed * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = char(x >> 16);
    }
    // Some runs of equal bytes, so that run-length coding has something to do.
    for (int i = 0; i + 64 < size; i += 1024)
        b.replace(i, 64, QByteArray(64, char(0x00)));
    return b;
}

// S3 records of 32 data bytes each, and the S7 end record.
QByteArray sRecords(u32 address, const QByteArray &data)
{
    QByteArray out;
    auto record = [&out](char type, const QByteArray &body) {
        QByteArray r;
        r.append(char(body.size() + 1));
        r.append(body);
        u8 sum = 0;
        for (char c : r)
            sum += u8(c);
        r.append(char(~sum));
        out += 'S';
        out += type;
        out += r.toHex().toUpper();
        out += "\r\n";
    };
    auto be32 = [](u32 v) {
        char b[4];
        qToBigEndian(v, b);
        return QByteArray(b, 4);
    };
    out += "S00600004844521B\r\n";
    for (int i = 0; i < data.size(); i += 32)
        record('3', be32(address + u32(i)) + data.mid(i, 32));
    record('7', be32(address));
    return out;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Makes a demo firmware container for quorsim."));
    p.addHelpOption();
    p.addOptions({
        { "out", "Output folder.", "DIR", "." },
        { "board", "Board name.", "NAME", "Plover" },
        { "mcu-size", "Bytes of MCU firmware (0: no MCU phase).", "N", "8192" },
        { "image-size", "Bytes of each slot image (a list: 65536,32768).", "N,...", "65536,49152" },
        { "require", "Tool major version the container demands.", "N", "2" },
        { "version", "Firmware version major.minor.", "V", "2.51" },
        { "code", "Firmware code (up to 4 characters).", "C", "demo" },
        { "rle", "Run-length code the slot images." },
        { "prefer-port", "Make PATH the flash tool's port, unless the stored port is present.",
          "PATH" },
        { "import", "Put FILE into the firmware store (a stored file of its name stays).", "FILE" },
    });
    p.process(app);
    QTextStream err(stderr);

    if (p.isSet("prefer-port")) {
        // A stored port that exists is the user's board: it stays. Otherwise the demo port
        // is made the one the window selects.
        QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("quorvane"),
                    QStringLiteral("quorflash"));
        const QString stored = s.value(QStringLiteral("port")).toString();
        if (stored.isEmpty() || !QFileInfo::exists(SerialPort::devicePath(stored)))
            s.setValue(QStringLiteral("port"), p.value("prefer-port"));
        return 0;
    }
    if (p.isSet("import")) {
        // Before the window opens, so that its first sight is the demo, not the empty store.
        QString stored, error;
        if (!FirmwareStore::importUnattended(p.value("import"), &stored, &error)) {
            err << "quorflash-mkdemo: " << error << "\n";
            return 1;
        }
        std::printf("%s\n", qPrintable(stored));
        return 0;
    }
    // The same bytes every time, so that the store takes a second import as the same file.
    ImageCodec::setFillerSeed(1);

    const BoardInfo board = getBoard(getBoardIdFromName(p.value("board")));
    if (board.isEmpty()) {
        err << "quorflash-mkdemo: unknown board " << p.value("board") << "\n";
        return 2;
    }
    const QString dir = p.value("out");
    QDir().mkpath(dir);

    // MCU firmware: a block at the start of the board's flash, through an S-record file.
    SectorMap sectors;
    const int mcuSize = p.value("mcu-size").toInt();
    if (mcuSize > 0) {
        const QString srec = QDir(dir).filePath(QStringLiteral("mcu.mhx"));
        if (!writeFile(srec, sRecords(board.flashStart, pattern(mcuSize, 7)))) {
            err << "quorflash-mkdemo: cannot write " << srec << "\n";
            return 1;
        }
        QString error;
        if (!loadSRecords(srec, 512, &sectors, &error)) {
            err << "quorflash-mkdemo: " << error << "\n";
            return 1;
        }
    }

    const QStringList version = p.value("version").split('.');
    QFWHeader header;
    header.boardId = u8(board.boardId);
    header.minToolMajor = u8(p.value("require").toInt());
    header.fwMajor = u8(version.value(0).toInt());
    header.fwMinor = u8(version.value(1).toInt(nullptr, 16));
    header.code = p.value("code").toLatin1().left(4);

    const QString qfw = QDir(dir).filePath(QStringLiteral("demo.qfw"));
    QFile f(qfw);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        err << "quorflash-mkdemo: cannot write " << qfw << "\n";
        return 1;
    }
    QFWWriter w(&f);
    bool ok = w.writeHeader(header)
        && w.writeInfo(
            QStringLiteral("Demo firmware for the virtual board (%1 MCU bytes).").arg(mcuSize));
    if (ok && mcuSize > 0)
        ok = w.writeFlasher(FlasherPrograms::forBoard(board)) && w.writeSectors(sectors);

    int n = 0;
    for (const QString &s : p.value("image-size").split(',', Qt::SkipEmptyParts)) {
        ++n;
        const QByteArray file = pattern(s.toInt(), 100 + u32(n));
        ImageCodec::ImageSpec spec;
        spec.header.imageType = u32(n); // quorsim's slot of the same type takes it
        spec.header.boardType = 0x00010001;
        spec.header.version = 0x0100 + u32(n);
        spec.header.flags = p.isSet("rle") ? ImageCodec::FlagCompress : 0;
        spec.slotHeader = true;
        ok = ok && w.writeImage(spec, file)
            && writeFile(QDir(dir).filePath(QStringLiteral("image%1.bin").arg(n)), file);
    }
    if (!ok) {
        err << "quorflash-mkdemo: "
            << (w.errorString().isEmpty() ? QStringLiteral("write failed") : w.errorString())
            << "\n";
        return 1;
    }
    f.close();
    std::printf("%s\n", qPrintable(qfw));
    return 0;
}
