// SPDX-License-Identifier: Apache-2.0
#pragma once

// Inputs for packing tests: a working folder with "firmware/" and "boot/", an S-record file
// made by srec_cat, a flasher program, a binary and a ready image file.

#include "imagecodec.h"
#include "qfwwriter.h"
#include "srecords.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace PackFixture {

const QByteArray key = QByteArray::fromHex("0F1E2D3C4B5A69788796A5B4C3D2E1F0");

inline QByteArray pattern(int n, int mul, int add = 0)
{
    QByteArray a(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        a[i] = char(((i * mul) >> 4) + add);
    return a;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The MCU contents, laid out here independently of the reader: two regions, the first one
// starting and ending inside sectors so that its records cross sector boundaries.
struct McuData
{
    u32 start1 = 0x401F8;
    QByteArray part1 = pattern(1300, 37, 5);
    u32 start2 = 0x60000;
    QByteArray part2 = pattern(512, 11, 1);

    SectorMap expectedSectors() const
    {
        SectorMap map;
        auto put = [&map](u32 start, const QByteArray &data) {
            for (int i = 0; i < data.size(); ++i) {
                const u32 a = start + u32(i);
                QByteArray &s = map[a & ~0x1FFu];
                if (s.isEmpty())
                    s = QByteArray(512, char(0xFF));
                s[int(a & 0x1FF)] = data[i];
            }
        };
        put(start1, part1);
        put(start2, part2);
        return map;
    }
};

// Makes path (an S-record file) from the two regions with srec_cat.
inline bool makeSRecords(const QString &path, const McuData &mcu)
{
    const QString dir = QFileInfo(path).absolutePath();
    if (!writeFile(dir + "/part1.bin", mcu.part1) || !writeFile(dir + "/part2.bin", mcu.part2))
        return false;
    QProcess p;
    p.start("srec_cat",
            { dir + "/part1.bin", "-binary", "-offset", QString::number(mcu.start1),
              dir + "/part2.bin", "-binary", "-offset", QString::number(mcu.start2), "-o", path,
              "-motorola", "-address-length=3" });
    const bool ok
        = p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    QFile::remove(dir + "/part1.bin");
    QFile::remove(dir + "/part2.bin");
    return ok;
}

// A ready image file: one complete type-5 block, as an earlier packing would have made it.
inline QByteArray readyImage(const QByteArray &file)
{
    ImageCodec::ImageSpec spec;
    spec.header.imageType = 0;
    spec.header.boardType = 0x00040004;
    spec.header.version = 7;
    spec.header.validated = true;
    spec.slotHeader = true;
    QByteArray block;
    QByteArray payload;
    if (!ImageCodec::encodeImagePayload(spec, file, &payload))
        return QByteArray();
    QFWWriter::encodeBlock(5, payload, &block);
    return block;
}

} // namespace PackFixture
