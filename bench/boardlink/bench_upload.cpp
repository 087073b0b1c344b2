// Upload throughput over a paced virtual cable: quorsim --pace lets every byte take its wire
// time, so the figures show what a real line would. Prints, per rate, the efficiency (image
// bytes written / line capacity over the write phase) next to the protocol's own bound.
//
// usage: bench_upload [size-in-KiB] [rate...]   (default 1024 KiB at 115200 921600 2764800)

#include "blmaster.h"
#include "boardlink.h"
#include "imagecodec.h"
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

#include <cstdio>

namespace {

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
};

Result runOnce(const QString &exe, const QByteArray &image, int rate)
{
    Result res;
    QTemporaryDir dir;
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // BENCH_NOPACE=1 measures the software's own round trip instead.
    const QString pace = qEnvironmentVariableIsSet("BENCH_NOPACE") ? "--seed=1" : "--pace";
    sim.start(exe,
              { pace, "--out", dir.filePath("out"), "--link", dir.filePath("tty"), "--slot",
                "1:0:0x200000:0x10000" });
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000))
        return res;
    sim.readLine();

    SerialFilter filter;
    SerialPort *port = filter.port;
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
    return res;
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

    // Random file bytes: no run-length gain, and zero bytes as often as on a real image.
    QByteArray file(kib * 1024, 0);
    QRandomGenerator rng(42);
    rng.fillRange(reinterpret_cast<quint32 *>(file.data()), file.size() / 4);
    ImageCodec::ImageSpec spec;
    spec.slotHeader = true;
    QByteArray body;
    ImageCodec::encodeImageBody(spec, file, &body);
    const QByteArray image = ImageCodec::encodeImageHeader(spec.header) + body;
    const double bound = protocolBound(image, 22);

    std::printf("upload of %d KiB (image %d bytes), 224-byte chunks, paced cable\n", kib,
                image.size());
    std::printf("%9s %9s %9s %10s %8s %8s  %s\n", "rate", "writes s", "total s", "efficiency",
                "bound", "ratio", "rates used by the board");
    int failures = 0;
    for (int rate : rates) {
        const Result r = runOnce(exe, image, rate == 115200 ? 0 : rate);
        if (!r.ok) {
            std::printf("%9d  upload failed (%d)\n", rate, r.code);
            ++failures;
            continue;
        }
        const double written = image.size() - 22;
        const double efficiency = written / (rate / 10.0 * r.writeSeconds);
        std::printf("%9d %9.2f %9.2f %10.3f %8.3f %8.3f  %s\n", rate, r.writeSeconds,
                    r.totalSeconds, efficiency, bound, efficiency / bound, qPrintable(r.rates));
        std::printf("RESULT\tupload efficiency at %d baud, %d KiB\t%.3f\tbound %.3f (224-byte chunks)\t%.3f\t%s\n",
                    rate, kib, efficiency, bound, efficiency / bound,
                    rate >= 2764800 ? ">= 0.85" : rate <= 115200 ? ">= 0.95" : "-");
        std::fflush(stdout);
    }
    return failures ? 1 : 0;
}
