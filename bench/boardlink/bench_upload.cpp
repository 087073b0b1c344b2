// SPDX-License-Identifier: Apache-2.0
// Upload throughput over a paced virtual cable: quorsim --pace lets every byte take its wire
// time, so the figures show what a real line would. Prints, per rate, the efficiency (image
// bytes written / line capacity over the write phase) next to the protocol's own bound.
//
// usage: bench_upload [size-in-KiB] [rate...]   (default 1024 KiB at 115200 921600 2764800)

#include "blmaster.h"
#include "boardlink.h"
#include "imagecodec.h"
#include "qserialportbackend.h"
#include "serialfilter.h"
#include "serialport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

qint64 nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// This machine's floor for a turnaround on a pty: a child that answers each ack-sized frame at
// once with a chunk-sized one and does nothing else, timed the way quorsim times the tool
// (from just before its write to just after the read that brings the answer, sleeping in
// poll in between, with a pause like the board's between two answers). Returns the median and
// 99th percentile in microseconds, or -1 when no pty could be had.
const int FloorAnswer = 245; // a 224-byte chunk in its frame

struct Floor
{
    double medianUs = -1;
    double p99Us = -1;
};

Floor ptyEchoFloor(int samples)
{
    Floor f;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        if (master >= 0)
            ::close(master);
        return f;
    }
    const int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) {
        ::close(master);
        return f;
    }
    termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    const pid_t child = fork();
    if (child == 0) {
        ::close(master);
        char b[64];
        static const char chunk[FloorAnswer] = {};
        for (;;) {
            const ssize_t n = ::read(slave, b, sizeof b);
            if (n <= 0 || ::write(slave, chunk, sizeof chunk) != qint64(sizeof chunk))
                _exit(0);
        }
    }
    ::close(slave);
    QVector<qint64> v;
    char ack[13] = {};
    char answer[FloorAnswer * 2];
    for (int i = 0; child > 0 && i < samples; ++i) {
        const qint64 start = nowNs();
        if (::write(master, ack, sizeof ack) != qint64(sizeof ack))
            break;
        pollfd p { master, POLLIN, 0 };
        if (::poll(&p, 1, 1000) != 1 || ::read(master, answer, sizeof answer) <= 0)
            break;
        v.append(nowNs() - start);
        // The rest of the answer, then a pause as the board takes between two chunks.
        while (::poll(&p, 1, 1) == 1 && ::read(master, answer, sizeof answer) > 0) { }
        timespec pause { 0, 900000 };
        nanosleep(&pause, nullptr);
    }
    ::close(master);
    if (child > 0) {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
    }
    if (v.size() < samples)
        return f;
    std::sort(v.begin(), v.end());
    f.medianUs = v[v.size() / 2] / 1e3;
    f.p99Us = v[qMin(v.size() - 1, v.size() * 99 / 100)] / 1e3;
    return f;
}

// The device, with the time from each read that brought bytes to the next write: the
// tool's own share of a turnaround, without the system's hand-over of the bytes.
class TimingBackend : public SerialBackend
{
public:
    TimingBackend()
        : m_inner(new QSerialPortBackend(this))
    {
        connect(m_inner, &SerialBackend::readCompleted, this, [this](int n) {
            m_lastRead = nowNs();
            emit readCompleted(n);
        });
        connect(m_inner, &SerialBackend::writeCompleted, this, &SerialBackend::writeCompleted);
        connect(m_inner, &SerialBackend::readFailed, this, [this] {
            copyError();
            emit readFailed();
        });
        connect(m_inner, &SerialBackend::writeFailed, this, [this] {
            copyError();
            emit writeFailed();
        });
    }
    QVector<qint64> samples;

    bool open(const QString &path) override { return check(m_inner->open(path)); }
    void close() override { m_inner->close(); }
    bool isOpen() const override { return m_inner->isOpen(); }
    bool lineSettings(LineSettings *s) override { return check(m_inner->lineSettings(s)); }
    bool setLineSettings(const LineSettings &s) override
    {
        return check(m_inner->setLineSettings(s));
    }
    void clearLineErrors() override { m_inner->clearLineErrors(); }
    bool setRts(bool on) override { return check(m_inner->setRts(on)); }
    Io startRead(char *buffer, int maxSize, int *done) override
    {
        const Io io = m_inner->startRead(buffer, maxSize, done);
        if (io == IoDone)
            m_lastRead = nowNs();
        if (io == IoFailed)
            copyError();
        return io;
    }
    Io startWrite(const char *data, int size, int *done) override
    {
        if (m_lastRead) {
            samples.append(nowNs() - m_lastRead);
            m_lastRead = 0;
        }
        const Io io = m_inner->startWrite(data, size, done);
        if (io == IoFailed)
            copyError();
        return io;
    }
    void cancelIo() override { m_inner->cancelIo(); }

private:
    bool check(bool ok)
    {
        if (!ok)
            copyError();
        return ok;
    }
    void copyError() { setError(m_inner->errorCode(), m_inner->errorString()); }

    QSerialPortBackend *m_inner;
    qint64 m_lastRead = 0;
};

double quantileUs(QVector<qint64> v, double q)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[qMin(v.size() - 1, int(q * v.size()))] / 1e3;
}

int escapedSize(const QByteArray &content)
{
    return content.size() + content.count('\0');
}

// Wire bytes of one frame: preamble, start, content (escaped, CRC included), end.
int frameWire(const QByteArray &content)
{
    return 4 + escapedSize(content) + 2 + 2; // CRC assumed free of zero bytes
}

// Bytes on the line, both ways, for the writes of this image with 224-byte chunks: each
// write request and its three-byte reply, one after the other on a half-duplex turn.
double protocolBound(const QByteArray &image, int headerLength)
{
    qint64 wire = 0;
    qint64 payload = 0;
    for (int pos = headerLength, offset = 0; pos < image.size(); pos += 224, offset += 224) {
        const QByteArray chunk = image.mid(pos, 224);
        QByteArray req = QByteArray::fromHex("01"
                                             "10"
                                             "000302");
        req.append(char(offset >> 24))
            .append(char(offset >> 16))
            .append(char(offset >> 8))
            .append(char(offset));
        req += chunk;
        wire += frameWire(req) + frameWire(QByteArray::fromHex("0130010302"));
        payload += chunk.size();
    }
    return double(payload) / double(wire);
}

struct Result
{
    bool ok = false;
    int code = 0;
    double writeSeconds = 0;
    double totalSeconds = 0;
    QString rates;
    int turnarounds = 0;
    double turnaroundMedianUs = 0;
    double turnaroundP99Us = 0;
    double toolMedianUs = 0;
    double toolP99Us = 0;
};

Result runOnce(const QString &exe, const QByteArray &image, int rate, int latencyMs)
{
    Result res;
    QTemporaryDir dir;
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // BENCH_NOPACE=1 measures the software's own round trip instead.
    const QString pace = qEnvironmentVariableIsSet("BENCH_NOPACE") ? "--seed=1" : "--pace";
    sim.start(exe,
              { pace, "--latency", QString::number(latencyMs), "--out", dir.filePath("out"),
                "--link", dir.filePath("tty"), "--slot", "1:0:0x200000:0x10000" });
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000))
        return res;
    sim.readLine();

    SerialFilter filter;
    SerialPort *port = filter.port;
    auto *timing = new TimingBackend;
    port->setBackend(timing);
    if (!port->open(dir.filePath("tty"), 115200, 8, 0, 0))
        return res;
    auto *link = new BoardLink(&filter);
    BLMaster master(link);
    master.setAllowedRates({ rate });
    QElapsedTimer total, writes;
    QEventLoop loop;
    QObject::connect(&master, qOverload<int, int>(&BLMaster::progress), [&](int p, int v) {
        if (p == int(MasterProgress::prUploadStart))
            writes.start();
        if (p == int(MasterProgress::prUpload) && v == 100)
            res.writeSeconds = writes.nsecsElapsed() / 1e9;
        if (p == int(MasterProgress::prDone) || p == int(MasterProgress::prFailed)) {
            res.ok = p == int(MasterProgress::prDone);
            res.code = v;
            res.totalSeconds = total.nsecsElapsed() / 1e9;
            loop.quit();
        }
    });
    master.attach();
    total.start();
    master.startEncryptedUpload(image);
    loop.exec();
    master.detach();
    res.toolMedianUs = quantileUs(timing->samples, 0.5);
    res.toolP99Us = quantileUs(timing->samples, 0.99);
    port->close();
    delete link;
    sim.terminate();
    sim.waitForFinished(5000);
    QFile f(dir.filePath("out/report.json"));
    if (f.open(QIODevice::ReadOnly)) {
        const QJsonObject r = QJsonDocument::fromJson(f.readAll()).object();
        res.ok = res.ok && r.value("ok").toBool();
        res.rates = QString::fromUtf8(
            QJsonDocument(r.value("ratesUsed").toArray()).toJson(QJsonDocument::Compact));
    }
    QFile h(dir.filePath("out/host.json"));
    if (h.open(QIODevice::ReadOnly)) {
        for (const QJsonValue &d : QJsonDocument::fromJson(h.readAll())["devices"].toArray()) {
            const QJsonObject t = d["turnaround"].toObject();
            if (d["name"].toString() != QLatin1String("bootloader"))
                continue;
            res.turnarounds = t["samples"].toInt();
            res.turnaroundMedianUs = t["medianUs"].toDouble();
            res.turnaroundP99Us = t["p99Us"].toDouble();
        }
    }
    return res;
}

QByteArray makeImage(int kib)
{
    // Random file bytes: no run-length gain, and zero bytes as often as on a real image.
    QByteArray file(kib * 1024, 0);
    QRandomGenerator rng(42);
    rng.fillRange(reinterpret_cast<quint32 *>(file.data()), file.size() / 4);
    ImageCodec::ImageSpec spec;
    spec.slotHeader = true;
    QByteArray body;
    ImageCodec::encodeImageBody(spec, file, &body);
    return ImageCodec::encodeImageHeader(spec.header) + body;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int kib = args.size() > 1 ? args[1].toInt() : 1024;
    QList<int> rates;
    for (int i = 2; i < args.size(); ++i)
        rates << args[i].toInt();
    if (rates.isEmpty())
        rates = { 115200, 921600, 2764800 };
    const QString exe = QCoreApplication::applicationDirPath() + "/../../tools/quorsim/quorsim";

    const QByteArray image = makeImage(kib);
    const double bound = protocolBound(image, 22);
    // Behind an adapter's latency timer every answer waits for it: a smaller image will do.
    const int latencyKib = qMin(kib, 128);
    const QByteArray latencyImage = makeImage(latencyKib);
    const double latencyBound = protocolBound(latencyImage, 22);

    std::printf("upload of %d KiB (image %d bytes), 224-byte chunks, paced cable\n", kib,
                image.size());
    std::printf("turnaround: from the board's last byte to the tool's next, seen by the board "
                "(link), and from the tool's read of it to its write (tool)\n");
    std::printf("%9s %7s %9s %9s %10s %8s %8s %9s %9s %9s %9s  %s\n", "rate", "latency", "writes s",
                "total s", "efficiency", "bound", "ratio", "link med", "link p99", "tool med",
                "tool p99", "rates used by the board");
    struct Run
    {
        int rate;
        int latencyMs;
    };
    QList<Run> runs;
    for (int rate : rates)
        runs.append({ rate, 0 });
    if (rates.contains(2764800)) {
        runs.append({ 2764800, 1 });
        runs.append({ 2764800, 16 });
    }
    int failures = 0;
    for (const Run &run : runs) {
        const QByteArray &img = run.latencyMs ? latencyImage : image;
        const double b = run.latencyMs ? latencyBound : bound;
        const int size = run.latencyMs ? latencyKib : kib;
        const Result r = runOnce(exe, img, run.rate == 115200 ? 0 : run.rate, run.latencyMs);
        if (!r.ok) {
            std::printf("%9d %5d ms  upload failed (%d)\n", run.rate, run.latencyMs, r.code);
            ++failures;
            continue;
        }
        const double written = img.size() - 22;
        const double efficiency = written / (run.rate / 10.0 * r.writeSeconds);
        std::printf("%9d %4d ms %9.2f %9.2f %10.3f %8.3f %8.3f %6.1f us %6.1f us %6.1f us "
                    "%6.1f us  %s\n",
                    run.rate, run.latencyMs, r.writeSeconds, r.totalSeconds, efficiency, b,
                    efficiency / b, r.turnaroundMedianUs, r.turnaroundP99Us, r.toolMedianUs,
                    r.toolP99Us, qPrintable(r.rates));
        if (run.latencyMs == 0) {
            std::printf("RESULT\tupload efficiency at %d baud, %d KiB\t%.3f\tbound %.3f "
                        "(224-byte chunks)\t%.3f\t%s\n",
                        run.rate, size, efficiency, b, efficiency / b,
                        run.rate >= 2764800      ? ">= 0.85"
                            : run.rate <= 115200 ? ">= 0.95"
                                                 : "-");
        } else {
            std::printf("RESULT\tupload efficiency at %d baud behind a %d ms adapter latency "
                        "timer, %d KiB\t%.3f\tbound %.3f (224-byte chunks)\t%.3f\t-\n",
                        run.rate, run.latencyMs, size, efficiency, b, efficiency / b);
        }
        if (run.rate == 2764800 && run.latencyMs == 0) {
            // Measured right after the upload, so that both see the machine alike.
            const Floor floor = ptyEchoFloor(2000);
            std::printf("pty floor: an echo that does nothing else answers in %.1f us median, "
                        "%.1f us p99\n",
                        floor.medianUs, floor.p99Us);
            std::printf("RESULT\tturnaround on a pty at %d baud, board's last byte to the "
                        "tool's next, median of %d\t%.1f us\tp99 %.1f us\t%.2f of 50 us\t< 1.00\n",
                        run.rate, r.turnarounds, r.turnaroundMedianUs, r.turnaroundP99Us,
                        r.turnaroundMedianUs / 50.0);
            std::printf("RESULT\tthe same through an echo that does nothing else (this pty's "
                        "floor), median of 2000\t%.1f us\tp99 %.1f us\t%.2f of the floor\t-\n",
                        floor.medianUs, floor.p99Us,
                        r.turnaroundMedianUs / qMax(0.1, floor.medianUs));
            std::printf("RESULT\tof that in the tool, its read to its write, median\t%.1f us\t"
                        "p99 %.1f us\t%.2f of 50 us\t< 1.00\n",
                        r.toolMedianUs, r.toolP99Us, r.toolMedianUs / 50.0);
        }
        std::fflush(stdout);
    }
    return failures ? 1 : 0;
}
