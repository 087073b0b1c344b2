// Several boards in one quorflash-cli process: four and 32 paced quorsim boards flashed at
// once against one board alone, in the same run. Each board gets a 16 KiB MCU image through
// the boot ROM and the flasher, then two 128 KiB slot images at 921600 baud. Prints the times
// and their ratio; a board whose engines were held up by another's would stretch the many.
// For 32 boards also the CPU time and peak memory of the tool per board.
//
// The log console flooded by 50 clients: one board flashed while the tool is connected to the
// console, against the same flood with the tool not connected (it finds no console), taking
// turns, the best of each counting.
//
// bench_cli --flood DIR N: N clients flooding the console in the runtime folder DIR (used by
// the bench itself).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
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

struct Usage
{
    double cpuSecs = 0; // the tool's user and system time
    qint64 peakKiB = 0; // the tool's peak resident memory
    double boardCpuSecs = 0; // the virtual boards' (quorsim) user and system time
};

// The tool's peak resident memory so far, from /proc.
qint64 peakKiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

double cpuOfChildren()
{
    rusage ru {};
    getrusage(RUSAGE_CHILDREN, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec
        + ru.ru_stime.tv_usec / 1e6;
}

// Flashes the container onto the boards in one process; its time in seconds, or -1.
// runtimeDir: where the tool looks for the log console (empty: the caller's).
double flash(const QStringList &devices, const QString &container, const QString &config,
             Usage *usage = nullptr, const QString &runtimeDir = QString())
{
    QStringList args { "--yes", "--max-baud", "921600" };
    for (const QString &d : devices)
        args << "-p" << d;
    args << container;
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config); // stored switches of a fresh user
    if (!runtimeDir.isEmpty())
        env.insert("XDG_RUNTIME_DIR", runtimeDir);
    cli.setProcessEnvironment(env);
    // Only the tool is reaped while this runs: the boards' processes live on.
    const double cpuBefore = cpuOfChildren();
    QElapsedTimer clock;
    clock.start();
    cli.start(bin("tools/quorflash-cli/quorflash-cli"), args);
    qint64 peak = 0;
    if (cli.waitForStarted(10000)) {
        while (!cli.waitForFinished(100) && clock.elapsed() < 300000)
            peak = qMax(peak, peakKiB(cli.processId()));
    }
    if (usage) {
        usage->cpuSecs = cpuOfChildren() - cpuBefore;
        usage->peakKiB = peak;
    }
    if (cli.state() != QProcess::NotRunning || cli.exitCode() != 0) {
        std::fprintf(stderr, "bench_cli: the run failed (%d): %s\n", cli.exitCode(),
                     cli.readAllStandardError().right(400).constData());
        return -1;
    }
    const double secs = clock.elapsed() / 1000.0;
    if (devices.size() <= 4)
        std::printf("%s", cli.readAllStandardOutput().constData());
    return secs;
}

double boards(int count, const QString &container, QTemporaryDir &dir, Usage *usage = nullptr,
              const QString &runtimeDir = QString())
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
    const double secs = flash(devices, container, dir.filePath("config"), usage, runtimeDir);
    const double before = cpuOfChildren();
    for (auto &sim : sims) {
        sim->terminate();
        sim->waitForFinished(5000);
    }
    if (usage)
        usage->boardCpuSecs = cpuOfChildren() - before;
    return secs;
}

// Clients that send log frames as fast as the console takes them, until killed.
int flood(const QString &runtimeDir, int clients)
{
    const QByteArray path = QFile::encodeName(runtimeDir + "/quorvaneLogScope");
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    std::vector<pollfd> fds;
    for (int i = 0; i < clients; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
            std::fprintf(stderr, "bench_cli --flood: connect: %s\n", std::strerror(errno));
            return 1;
        }
        fds.push_back({ fd, POLLOUT, 0 });
    }
    // 32 frames of 80 characters at a time: level 1, length 80.
    QByteArray batch;
    for (int i = 0; i < 32; ++i) {
        const char header[8] = { 1, 0, 0, 0, 80, 0, 0, 0 };
        batch.append(header, 8);
        batch.append(QByteArray(80, 'x'));
    }
    for (;;) {
        if (::poll(fds.data(), fds.size(), 1000) < 0)
            return 1;
        for (pollfd &p : fds) {
            if (p.revents & (POLLERR | POLLHUP))
                return 0;
            if ((p.revents & POLLOUT)
                && ::send(p.fd, batch.constData(), size_t(batch.size()), MSG_NOSIGNAL) < 0
                && errno != EAGAIN)
                return 0;
        }
    }
}

// The log console in a runtime folder of its own, flooded by 50 clients: one board flashed
// with the tool connected to it against the same with the tool finding no console.
bool floodedConsole(const QString &container, QTemporaryDir &dir)
{
    constexpr int Flooders = 50;
    const QString runtime = dir.filePath("runtime");
    const QString elsewhere = dir.filePath("no-console");
    QDir().mkpath(runtime);
    QDir().mkpath(elsewhere);
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    ::chmod(QFile::encodeName(elsewhere).constData(), 0700);
    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("HOME", dir.filePath("home"));
    console.setProcessEnvironment(env);
    console.start(bin("logscope/logscope"), QStringList());
    QElapsedTimer wait;
    wait.start();
    while (!QFile::exists(runtime + "/quorvaneLogScope") && wait.elapsed() < 20000)
        QThread::msleep(50);
    if (!QFile::exists(runtime + "/quorvaneLogScope")) {
        std::fprintf(stderr, "bench_cli: the log console did not start\n");
        return false;
    }
    QProcess flooders;
    flooders.start(QCoreApplication::applicationFilePath(),
                   { "--flood", runtime, QString::number(Flooders) });
    QThread::msleep(2000); // the flood under way
    double connected = 1e9, alone = 1e9;
    for (int pass = 0; pass < 2; ++pass) {
        const double a = boards(1, container, dir, nullptr, runtime);
        const double b = boards(1, container, dir, nullptr, elsewhere);
        if (a <= 0 || b <= 0)
            return false;
        std::printf("flooded console, pass %d: connected %.2f s, not connected %.2f s\n", pass + 1,
                    a, b);
        connected = qMin(connected, a);
        alone = qMin(alone, b);
    }
    const bool flooding = !flooders.waitForFinished(0) && flooders.state() == QProcess::Running;
    flooders.kill();
    flooders.waitForFinished(5000);
    console.terminate();
    if (!console.waitForFinished(10000)) {
        console.kill();
        console.waitForFinished(5000);
    }
    if (!flooding) {
        std::fprintf(stderr, "bench_cli: the flood stopped early: %s\n",
                     flooders.readAllStandardError().constData());
        return false;
    }
    std::printf(
        "RESULT\tCLI: one board, log console flooded by %d clients, tool connected (best of "
        "2)\t%.2f s\tnot connected %.2f s\t%.3f\t<= 1.03\n",
        Flooders, connected, alone, connected / alone);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "--flood") == 0)
        return flood(QString::fromLocal8Bit(argv[2]), atoi(argv[3]));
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

    const QStringList only = qEnvironmentVariable("BENCH_ONLY").split(',', Qt::SkipEmptyParts);
    auto wanted = [&only](const char *name) { return only.isEmpty() || only.contains(name); };
    bool ok = true;
    if (wanted("gang")) {
        Usage u1, u32;
        const double one = boards(1, container, dir, &u1);
        const double four = boards(4, container, dir);
        const double many = boards(32, container, dir, &u32);
        if (one <= 0 || four <= 0 || many <= 0)
            return 1;
        const double ratio = four / one;
        std::printf("one board    %7.2f s\nfour boards  %7.2f s\nratio        %7.3f (target <= "
                    "1.15)\n32 boards    %7.2f s\nratio        %7.3f (target <= 1.15)\n",
                    one, four, ratio, many, many / one);
        std::printf("tool, one board: CPU %.2f s, peak %lld KiB; 32 boards: CPU %.2f s, peak %lld "
                    "KiB\nvirtual boards: one %.2f s CPU, 32 %.2f s CPU (%.2f cores over the "
                    "run)\n",
                    u1.cpuSecs, u1.peakKiB, u32.cpuSecs, u32.peakKiB, u1.boardCpuSecs,
                    u32.boardCpuSecs, u32.boardCpuSecs / many);
        std::printf("RESULT\tCLI: four boards at once vs one\t%.2f s\tone board %.2f s\t%.3f\t<= "
                    "1.15\n",
                    four, one, ratio);
        std::printf("RESULT\tCLI: 32 boards at once vs one (tool per board: CPU %.2f s against "
                    "%.2f s alone, peak %.1f MiB against %.1f MiB; the 32 virtual boards took "
                    "%.1f CPU s, %.2f cores)\t%.2f s\tone board %.2f s\t%.3f\t<= 1.15\n",
                    u32.cpuSecs / 32, u1.cpuSecs, u32.peakKiB / 32 / 1024.0, u1.peakKiB / 1024.0,
                    u32.boardCpuSecs, u32.boardCpuSecs / many, many, one, many / one);
    }
    if (wanted("console"))
        ok = floodedConsole(container, dir) && ok;
    return ok ? 0 : 1;
}
