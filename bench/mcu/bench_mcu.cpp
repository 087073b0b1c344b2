// SPDX-License-Identifier: Apache-2.0
// Page throughput of the flasher phase against quorsim with wire pacing at 115200 baud,
// as a fraction of what the page protocol allows at that rate.
//
// Per 512-byte page the exchange is strictly sequential: page command (4 bytes), answer "01"
// (2), page data and CRC (514), answers "0" and "1" (2): 522 bytes of 10 bit times each.

#include "boardcatalogue.h"
#include "flashimage.h"
#include "fr30flasher.h"
#include "mb91f467loader.h"
#include "serialfilter.h"
#include "serialport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <cstdio>

namespace {

// Measures how fast the flasher sends pages to the quorsim simulator and compares the rate with
// what the page exchange allows at 115200 baud. run starts the simulator, opens the device it
// announces, lets the loader run until its progress 3, then hands over to the flasher and times
// from its first page until it reports 4 or more. main does this with pacing, then without, and
// prints both rates against the bound and a tab-separated RESULT line.
constexpr int PageBytesOnWire = 4 + 2 + 512 + 2 + 2;

struct Result
{
    bool ok = false;
    int pages = 0;
    double seconds = 0;
};

// Returns ok false if the simulator does not start or print a line within 5 s each, or if the
// flasher does not report 4.
Result run(const QString &quorsim, bool pace, int pages)
{
    Result r;
    QProcess sim;
    QStringList args { "--mcu", "467" };
    if (pace)
        args << "--pace";
    sim.start(quorsim, args);
    if (!sim.waitForStarted(5000))
        return r;
    QByteArray out;
    while (!out.contains('\n')) {
        if (!sim.waitForReadyRead(5000))
            return r;
        out += sim.readAllStandardOutput();
    }
    // The device is the first output line with its first 16 characters dropped and whitespace
    // trimmed.
    const QString device = QString::fromLocal8Bit(out.left(out.indexOf('\n'))).mid(16).trimmed();

    FlashImage image;
    image.init(0x40000, 0x14FFFF, 512);
    // Fills pages × 512 bytes from offset 0x2000; adding the page index is what makes pages
    // differ, since 512 × 31 is a multiple of 256 and every page would otherwise repeat the same
    // bytes.
    for (int i = 0; i < pages * 512; ++i)
        image.data[0x2000 + i] = char((i * 31 + i / 512) & 0xFF);

    SerialFilter filter;
    filter.port->open(device, 115200, 8, 0, 0);
    MB91F467Loader loader(&filter);
    FR30Flasher flasher(&filter);
    QEventLoop loop;
    QElapsedTimer clock;
    QObject::connect(&loader, &FR30Loader::progress, [&](int p) {
        if (p == 3) {
            loader.detach();
            flasher.attach(&image);
        }
    });
    QObject::connect(&flasher, &FR30Flasher::progress, [&](int p, int v) {
        // The clock starts once, at the first (3, 0) report.
        if (p == 3 && v == 0 && !clock.isValid())
            clock.start(); // just before the first page command
        if (p >= 4) {
            // Any progress of 4 or more ends the run; only 4 counts as success.
            r.ok = (p == 4);
            loop.quit();
        }
    });
    // After 120 s the loop quits regardless and ok stays false.
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loader.attach();
    loader.start();
    loop.exec();
    r.seconds = clock.isValid() ? clock.nsecsElapsed() / 1e9 : 0;
    r.pages = flasher.pagesSent();
    flasher.detach();
    filter.port->close();
    sim.terminate();
    sim.waitForFinished(5000);
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("BENCH_VERBOSE"))
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const QString quorsim = QCoreApplication::applicationDirPath() + "/../../tools/quorsim/quorsim";
    const int pages = argc > 1 ? atoi(argv[1]) : 128;

    // 11520 bytes/s over 522 bytes a page gives about 22.07 pages/s.
    const double bound = 115200.0 / 10.0 / PageBytesOnWire; // pages per second
    const Result paced = run(quorsim, true, pages);
    const Result raw = run(quorsim, false, pages);
    if (!paced.ok || !raw.ok) {
        std::printf("bench_mcu: flash run failed (paced %d, unpaced %d)\n", paced.ok, raw.ok);
        return 1;
    }
    const double pacedRate = paced.pages / paced.seconds;
    const double rawRate = raw.pages / raw.seconds;
    std::printf("flasher pages at 115200 baud, 512-byte pages, %d pages\n", pages);
    std::printf("  protocol bound      %8.2f pages/s (%d bytes on the wire per page)\n", bound,
                PageBytesOnWire);
    std::printf("  quorsim --pace      %8.2f pages/s  = %.3f of the bound\n", pacedRate,
                pacedRate / bound);
    std::printf("  quorsim unpaced     %8.2f pages/s  = %.1f x the bound (tool-side ceiling)\n",
                rawRate, rawRate / bound);
    std::printf(
        "RESULT\tflasher pages at 115200 baud\t%.2f pages/s\tbound %.2f pages/s\t%.3f\t>= 0.90\n",
        pacedRate, bound, pacedRate / bound);
    return 0;
}
