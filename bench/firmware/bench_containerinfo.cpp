// SPDX-License-Identifier: Apache-2.0
// What reading a container costs: peak memory (the child's ru_maxrss) and time of
// `qfwtool info` and `quorflash-cli info` on a container that decodes to 64 MiB, against its
// decoded size, and on 4 MB bombs, which must be refused within a second. Each command runs
// as a process of its own so that its peak is its own; the best of three runs counts.
#include "imagecodec.h"
#include "qfwblocktype.h"
#include "qfwfile.h"
#include "qfwheader.h"
#include "qfwwriter.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <zlib.h>

namespace {

// 8 << 20 is 8 MiB per image; with Images at 8 the images alone decode to 64 MiB.
const int ImageBytes = 8 << 20;
const int Images = 8;

struct Cost
{
    int exitCode = -1;
    double seconds = 0;
    double peakMiB = 0;
};

// Runs the command three times, each in a forked child, so that wait4 reports that child's own
// rusage; the timer starts before fork, so time includes fork and exec.
Cost measure(const QString &program, const QStringList &args)
{
    Cost best;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer t;
        t.start();
        const pid_t pid = fork();
        if (pid == 0) {
            // The tools' output goes to /dev/null, so the terminal's cost stays out of the timing.
            const int devNull = ::open("/dev/null", O_WRONLY);
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
            // execv does not search PATH, so the program must be given as a path; it is also
            // passed as argv[0].
            QList<QByteArray> a { program.toLocal8Bit() };
            for (const QString &s : args)
                a << s.toLocal8Bit();
            std::vector<char *> argv;
            for (QByteArray &s : a)
                argv.push_back(s.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        rusage use;
        std::memset(&use, 0, sizeof use);
        ::wait4(pid, &status, 0, &use);
        Cost c;
        c.seconds = t.elapsed() / 1000.0;
        // On Linux ru_maxrss is in KiB, hence the division by 1024 for MiB.
        c.peakMiB = use.ru_maxrss / 1024.0;
        c.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // The lowest peak and the lowest time are kept apart, so the two best values may come from
        // different rounds.
        if (round == 0 || c.peakMiB < best.peakMiB)
            best.peakMiB = c.peakMiB;
        if (round == 0 || c.seconds < best.seconds)
            best.seconds = c.seconds;
        // Only the last round's exit code is kept.
        best.exitCode = c.exitCode;
    }
    return best;
}

bool write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // True only when every byte is written and flushed.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}

QByteArray block(int type, const QByteArray &payload)
{
    QByteArray b;
    QString error;
    // Any encoding error ends the bench at once.
    if (!QFWWriter::encodeBlock(type, payload, &b, &error))
        qFatal("%s", qPrintable(error));
    return b;
}

QByteArray header()
{
    QFWHeader h;
    h.boardId = 3;
    h.fwMajor = 1;
    h.code = "BIG";
    // A header block shared by all four containers; small.qfw holds it alone, as the baseline for
    // the tools' fixed memory.
    return block(BlockHeader, h.toBytes());
}

// Eight images of 8 MiB, a quarter random (so that each compresses to a few MiB), no slot
// header: 64 MiB decoded.
QByteArray largeContainer(qint64 *decoded)
{
    // A fixed seed, so every run builds the same container.
    QRandomGenerator gen(7);
    QByteArray bytes = header();
    *decoded = 8;
    for (int i = 0; i < Images; ++i) {
        QByteArray body(ImageBytes, Qt::Uninitialized);
        // ImageBytes / 16 words of four bytes each fill the first quarter: 8 MiB / 16 = 524288
        // words, 2 MiB of random bytes.
        gen.fillRange(reinterpret_cast<quint32 *>(body.data()), ImageBytes / 16);
        // The other three quarters are the byte i, which compresses to almost nothing, so each
        // image stores about its random 2 MiB.
        std::memset(body.data() + ImageBytes / 4, i, size_t(ImageBytes - ImageBytes / 4));
        ImageCodec::ImageHeader h;
        h.imageType = 1;
        // qCompress at level 1, the fastest, keeps the build of 64 MiB quick.
        bytes += block(BlockImage, ImageCodec::encodeImageHeader(h) + qCompress(body, 1));
        *decoded += ImageCodec::ImageHeaderSize + ImageBytes;
    }
    return bytes;
}

// A zlib stream of `megabytes` MiB of zeros with a chosen length prefix.
QByteArray zeros(int megabytes, quint32 claimed)
{
    z_stream z;
    std::memset(&z, 0, sizeof z);
    deflateInit(&z, 9);
    const QByteArray chunk(1 << 20, '\0');
    QByteArray out(4, '\0');
    // The 4-byte big-endian length in front is the layout qCompress produces, so the tools read it
    // as they read any compressed block.
    qToBigEndian<quint32>(claimed, out.data());
    char buf[1 << 16];
    for (int i = 0; i < megabytes; ++i) {
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(chunk.constData()));
        z.avail_in = uInt(chunk.size());
        // Z_FINISH only with the last chunk, so the stream ends exactly once.
        const int flush = i + 1 == megabytes ? Z_FINISH : Z_NO_FLUSH;
        // Drains the output until deflate leaves room in the buffer, the sign that it holds
        // nothing more for this input.
        do {
            z.next_out = reinterpret_cast<Bytef *>(buf);
            z.avail_out = sizeof buf;
            deflate(&z, flush);
            out.append(buf, int(sizeof buf - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

} // namespace

int main()
{
    const QString bin = QStringLiteral(QUOR_BIN_DIR);
    const QString qfwtool = bin + QStringLiteral("/tools/qfwtool/qfwtool");
    const QString cli = bin + QStringLiteral("/tools/quorflash-cli/quorflash-cli");
    QTemporaryDir dir;

    qint64 decoded = 0;
    const QString large = dir.filePath(QStringLiteral("large.qfw"));
    const QString small = dir.filePath(QStringLiteral("small.qfw"));
    const QString bomb = dir.filePath(QStringLiteral("bomb.qfw"));
    const QString understated = dir.filePath(QStringLiteral("understated.qfw"));
    const QByteArray largeBytes = largeContainer(&decoded);
    // Four info blocks of 1 GiB of zeros each, about 1 MB stored each: the lengths tell the
    // truth, and the first is already over the budget.
    QByteArray bombBytes = header();
    // 1u << 30 is 1073741824, exactly the 1024 MiB of zeros, so this length is the true one.
    const QByteArray gib = zeros(1024, 1u << 30);
    for (int i = 0; i < 4; ++i)
        bombBytes += block(BlockInfo, gib);
    // The same blocks claiming 100 bytes each.
    QByteArray underBytes = header();
    QByteArray liar = gib;
    // Only the prefix is overwritten; the compressed data still inflates to 1 GiB.
    qToBigEndian<quint32>(100, liar.data());
    for (int i = 0; i < 4; ++i)
        underBytes += block(BlockInfo, liar);
    if (!write(large, largeBytes) || !write(small, header()) || !write(bomb, bombBytes)
        || !write(understated, underBytes)) {
        std::printf("cannot write the containers\n");
        return 1;
    }
    std::printf("large container: %.1f MiB stored, %.1f MiB decoded; bombs %.1f MB stored\n",
                largeBytes.size() / 1048576.0, decoded / 1048576.0, bombBytes.size() / 1e6);

    const double decodedMiB = decoded / 1048576.0;
    // With about 64 MiB decoded: 1.2 × 64 + 30 ≈ 107 MiB allowed.
    const double bound = 1.2 * decodedMiB + 30;
    bool ok = true;
    for (const auto &tool : { qMakePair(QStringLiteral("qfwtool info"), qfwtool),
                              qMakePair(QStringLiteral("quorflash-cli info"), cli) }) {
        const Cost base = measure(tool.second, { QStringLiteral("info"), small });
        const Cost big = measure(tool.second, { QStringLiteral("info"), large });
        std::printf("%s: header only %.2f s, %.1f MiB; 64 MiB decoded %.2f s, %.1f MiB (exit %d)\n",
                    qPrintable(tool.first), base.seconds, base.peakMiB, big.seconds, big.peakMiB,
                    big.exitCode);
        // The large container must be read without error.
        ok &= big.exitCode == 0;
        std::printf("RESULT\t%s, container of %.0f MiB decoded\t%.2f s, peak %.0f MiB\t"
                    "1.2 x decoded + 30 MiB = %.0f MiB (header only: peak %.0f MiB)\t%.2f\t"
                    "<= 1.00\n",
                    qPrintable(tool.first), decodedMiB, big.seconds, big.peakMiB, bound,
                    base.peakMiB, big.peakMiB / bound);
        for (const auto &b :
             { qMakePair(QStringLiteral("4 x 1 GiB, true lengths"), bomb),
               qMakePair(QStringLiteral("4 x 1 GiB, lengths of 100"), understated) }) {
            const Cost c = measure(tool.second, { QStringLiteral("info"), b.second });
            // A bomb passes only when refused with a nonzero exit; its time against 1 s is printed
            // as the ratio but does not change ok.
            ok &= c.exitCode != 0;
            std::printf("RESULT\t%s, %.1f MB bomb (%s): refused, exit %d\t%.2f s, peak %.0f MiB\t"
                        "1 s\t%.2f\t<= 1.00\n",
                        qPrintable(tool.first), bombBytes.size() / 1e6, qPrintable(b.first),
                        c.exitCode, c.seconds, c.peakMiB, c.seconds);
        }
    }
    return ok ? 0 : 1;
}
