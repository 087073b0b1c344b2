// SPDX-License-Identifier: Apache-2.0
// Several boards in one quorflash-cli process: four paced quorsim boards flashed at once
// against one board alone, in the same run. Each board gets a 16 KiB MCU image through the
// boot ROM and the flasher, then two 128 KiB slot images at 921600 baud. Prints both times and
// their ratio; a board whose engines were held up by another's would stretch the four.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

QString bin(const char *rel)
{
    return QStringLiteral(QUOR_BIN_DIR "/") + QLatin1String(rel);
}

// A paced virtual board; its device path, or empty.
QString startSim(QProcess *sim, const QString &out)
{
    sim->start(bin("tools/quorsim/quorsim"),
               { "--mcu", "467", "--slot", "1:1:0x40000:0x10000", "--slot", "2:2:0x40000:0x10000",
                 "--max-baud", "921600", "--pace", "--out", out });
    QByteArray line;
    while (!line.contains('\n') && sim->waitForReadyRead(5000))
        line += sim->readAllStandardOutput();
    if (!line.startsWith("quorsim: device "))
        return QString();
    return QString::fromLocal8Bit(line.mid(16, line.indexOf('\n') - 16)).trimmed();
}

// Flashes the container onto the boards in one process; its time in seconds, or -1.
double flash(const QStringList &devices, const QString &container, const QString &config)
{
    QStringList args { "--yes", "--max-baud", "921600" };
    for (const QString &d : devices)
        args << "-p" << d;
    args << container;
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config); // stored switches of a fresh user
    cli.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    cli.start(bin("tools/quorflash-cli/quorflash-cli"), args);
    if (!cli.waitForFinished(300000) || cli.exitCode() != 0) {
        std::fprintf(stderr, "bench_cli: the run failed (%d): %s\n", cli.exitCode(),
                     cli.readAllStandardError().right(400).constData());
        return -1;
    }
    const double secs = clock.elapsed() / 1000.0;
    std::printf("%s", cli.readAllStandardOutput().constData());
    return secs;
}

double boards(int count, const QString &container, QTemporaryDir &dir)
{
    std::vector<std::unique_ptr<QProcess>> sims;
    QStringList devices;
    for (int i = 0; i < count; ++i) {
        sims.emplace_back(new QProcess);
        const QString dev = startSim(sims.back().get(),
                                     dir.filePath(QStringLiteral("sim%1-%2").arg(count).arg(i)));
        if (dev.isEmpty()) {
            std::fprintf(stderr, "bench_cli: quorsim did not start\n");
            return -1;
        }
        devices << dev;
    }
    const double secs = flash(devices, container, dir.filePath("config"));
    for (auto &sim : sims) {
        sim->terminate();
        sim->waitForFinished(5000);
    }
    return secs;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString demo = dir.filePath("demo");
    QProcess mk;
    mk.start(bin("tools/quorflash-cli/quorflash-mkdemo"),
             { "--out", demo, "--mcu-size", "16384", "--image-size", "131072,131072" });
    if (!mk.waitForFinished(60000) || mk.exitCode() != 0) {
        std::fprintf(stderr, "bench_cli: quorflash-mkdemo failed\n");
        return 1;
    }
    const QString container = demo + "/demo.qfw";

    const double one = boards(1, container, dir);
    const double four = boards(4, container, dir);
    if (one <= 0 || four <= 0)
        return 1;
    const double ratio = four / one;
    std::printf("one board    %7.2f s\nfour boards  %7.2f s\nratio        %7.3f (target <= 1.15)\n",
                one, four, ratio);
    std::printf(
        "RESULT\tCLI: four boards at once vs one\t%.2f s\tone board %.2f s\t%.3f\t<= 1.15\n", four,
        one, ratio);
    return 0;
}
