// A complete quorflash-cli run against quorsim with every byte taking its wire time: a 256 KiB
// MCU image through the boot ROM (9600 baud) and the flasher (115200 baud), then two 512 KiB
// slot images through the bootloader at 921600 baud. Prints the run's time next to the sum of
// the wire times of its phases, as quorsim counted them.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QString bin(const char *rel)
{
    return QStringLiteral(QUOR_BIN_DIR "/") + QLatin1String(rel);
}

QJsonObject readJson(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(f.readAll()).object();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString demo = dir.filePath("demo");

    QProcess mk;
    mk.start(bin("tools/quorflash-cli/quorflash-mkdemo"),
             { "--out", demo, "--mcu-size", "262144", "--image-size", "524288,524288" });
    if (!mk.waitForFinished(60000) || mk.exitCode() != 0) {
        std::fprintf(stderr, "bench_flashrun: quorflash-mkdemo failed\n");
        return 1;
    }

    QProcess sim;
    sim.start(bin("tools/quorsim/quorsim"),
              { "--mcu", "467", "--slot", "1:1:0x100000:0x10000", "--slot", "2:2:0x100000:0x10000",
                "--max-baud", "921600", "--pace", "--out", dir.filePath("sim") });
    QByteArray line;
    while (!line.contains('\n') && sim.waitForReadyRead(5000))
        line += sim.readAllStandardOutput();
    if (!line.startsWith("quorsim: device ")) {
        std::fprintf(stderr, "bench_flashrun: quorsim did not start\n");
        return 1;
    }
    const QString device = QString::fromLocal8Bit(line.mid(16, line.indexOf('\n') - 16)).trimmed();

    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.filePath("config")); // stored switches of a fresh user
    cli.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    cli.start(bin("tools/quorflash-cli/quorflash-cli"),
              { "--port", device, "--yes", "--json", "--max-baud", "921600", demo + "/demo.qfw" });
    qint64 mcuDone = -1;
    QByteArray pending;
    while (cli.state() != QProcess::NotRunning || cli.bytesAvailable() > 0) {
        cli.waitForReadyRead(100);
        pending += cli.readAllStandardOutput();
        int nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QJsonObject o = QJsonDocument::fromJson(pending.left(nl)).object();
            pending.remove(0, nl + 1);
            if (mcuDone < 0 && o.value("event").toString() == "phase"
                && o.value("phase").toString() == "slot")
                mcuDone = clock.elapsed();
        }
    }
    const qint64 total = clock.elapsed();
    const int rc = cli.exitCode();
    sim.terminate();
    sim.waitForFinished(5000);
    if (rc != 0) {
        std::fprintf(stderr, "bench_flashrun: the run failed (%d): %s\n", rc,
                     cli.readAllStandardError().right(400).constData());
        return 1;
    }

    const QJsonObject host = readJson(dir.filePath("sim/host.json"));
    double wire = 0;
    std::printf("phase        wire time   (bytes to/from the board)\n");
    for (const QJsonValue &v : host.value("devices").toArray()) {
        const QJsonObject d = v.toObject();
        wire += d.value("wireSeconds").toDouble();
        std::printf("%-10s %9.2f s   (%lld/%lld)\n", qPrintable(d.value("name").toString()),
                    d.value("wireSeconds").toDouble(), qint64(d.value("bytesToBoard").toDouble()),
                    qint64(d.value("bytesFromBoard").toDouble()));
    }
    const double secs = total / 1000.0;
    std::printf("MCU phase    %9.2f s (ends when the first slot image begins, RTS pulse included)\n",
                mcuDone / 1000.0);
    std::printf("slot phase   %9.2f s (two 2 s pauses included)\n",
                (total - mcuDone) / 1000.0);
    std::printf("total        %9.2f s\nwire sum     %9.2f s\nratio        %9.3f (target <= 1.25)\n",
                secs, wire, wire > 0 ? secs / wire : 0.0);
    std::printf("RESULT\tCLI flash: 256 KiB MCU + 2 x 512 KiB slots\t%.2f s\twire time %.2f s\t%.3f\t<= 1.25\n",
                secs, wire, wire > 0 ? secs / wire : 0.0);
    return 0;
}
