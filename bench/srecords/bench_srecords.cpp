// SPDX-License-Identifier: Apache-2.0
// Reads an 8 MiB binary as S3 records and compares the time with srec_cat converting the
// same S-record file back to a binary, both measured in this run.
#include "srecords.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>

// Times loadSRecords reading an S3-record file made from 8 MiB of seeded random data, against
// srec_cat turning the same file back into a binary. main writes the binary, has srec_cat convert
// it once to S-records at offset 0x40000, then runs three rounds, each loading the file, checking
// the sector count and timing srec_cat, and keeps the fastest time of each side. runSrecCat
// returns the wall time of one srec_cat run in milliseconds, measured from before the process
// starts, or -1 if it does not exit with 0; it waits with no time limit.
static double runSrecCat(const QStringList &args)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(QStringLiteral("srec_cat"), args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return -1;
    return t.nsecsElapsed() / 1e6;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    if (QStandardPaths::findExecutable(QStringLiteral("srec_cat")).isEmpty()) {
        std::fprintf(stderr, "srec_cat not found (package srecord)\n");
        return 1;
    }
    QTemporaryDir dir;
    const int size = 8 * 1024 * 1024;
    const u32 offset = 0x40000;
    QByteArray bin(size, Qt::Uninitialized);
    QRandomGenerator rng(1);
    // A fixed seed gives the same data on every run; the size is a multiple of 4, so each step
    // fills a whole word.
    for (int i = 0; i < size; i += 4) {
        const quint32 v = rng.generate();
        std::memcpy(bin.data() + i, &v, 4);
    }
    const QString binPath = dir.filePath(QStringLiteral("in.bin"));
    const QString srecPath = dir.filePath(QStringLiteral("in.mhx"));
    const QString outPath = dir.filePath(QStringLiteral("out.bin"));
    {
        QFile f(binPath);
        f.open(QIODevice::WriteOnly);
        f.write(bin);
    }
    // The S-record file is made once, outside the timed rounds.
    if (QProcess::execute(QStringLiteral("srec_cat"),
                          { binPath, "-binary", "-offset", QString::number(offset), "-o", srecPath,
                            "-Motorola", "-address-length=4" })
        != 0)
        return 1;
    const qint64 srecSize = QFileInfo(srecPath).size();

    const int rounds = 3;
    double best = 1e18, bestPeer = 1e18;
    for (int r = 0; r < rounds; ++r) {
        SectorMap sectors;
        QString error;
        QElapsedTimer t;
        t.start();
        if (!loadSRecords(srecPath, 512, &sectors, &error)) {
            std::fprintf(stderr, "load failed: %s\n", qPrintable(error));
            return 1;
        }
        best = std::min(best, t.nsecsElapsed() / 1e6);
        // With 512-byte sectors, 8 MiB must give 16384 entries in the map.
        if (sectors.size() != size / 512) {
            std::fprintf(stderr, "wrong sector count %d\n", int(sectors.size()));
            return 1;
        }
        // The negative offset moves the data from address 0x40000 back to the start of the output
        // binary.
        const double peer
            = runSrecCat({ srecPath, "-Motorola", "-offset", QString::number(-qint64(offset)), "-o",
                           outPath, "-binary" });
        if (peer < 0)
            return 1;
        bestPeer = std::min(bestPeer, peer);
    }
    std::printf("S-record read of %.1f MiB (%lld bytes of S3 text), best of %d:\n",
                size / 1048576.0, static_cast<long long>(srecSize), rounds);
    std::printf("  loadSRecords   %8.1f ms\n", best);
    std::printf("  srec_cat       %8.1f ms\n", bestPeer);
    // Below 1.00 means loadSRecords was faster than srec_cat.
    std::printf("  ratio (ours / srec_cat) %.2f  (target < 1.00)\n", best / bestPeer);
    // One line for scripts/bench's table.
    std::printf("RESULT\tS-record read, 8 MiB as S3\t%.0f ms\tsrec_cat %.0f ms\t%.2f\t< 1.00\n",
                best, bestPeer, best / bestPeer);
    return 0;
}
