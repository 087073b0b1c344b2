// SPDX-License-Identifier: Apache-2.0
// A complete quorflash-cli run against quorsim with every byte taking its wire time: a 256 KiB
// MCU image through the boot ROM (9600 baud) and the flasher (115200 baud), then two 512 KiB
// slot images through the bootloader at 921600 baud. Prints the run's time phase by phase (from
// the stages of the tool's progress events) next to the wire time quorsim counted in each and
// the waits the protocols prescribe there; the target holds the run less those waits to the
// wire time.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>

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

double monotonicMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Event
{
    double ms; // monotonic clock
    QString stage;
};

// Wire seconds quorsim had counted by monotonic time ms, from its timeline.
double wireAt(const QJsonArray &timeline, double ms)
{
    double last = 0;
    for (const QJsonValue &v : timeline) {
        // Assumes the timeline is a list of [monotonic ms, wire seconds] pairs in ascending time:
        // the loop stops at the first later pair and keeps the last value at or before ms, or 0
        // before the first. For [[100, 0.5], [300, 1.2]] and ms 250, the result is 0.5.
        const QJsonArray p = v.toArray();
        if (p.at(0).toDouble() > ms)
            break;
        last = p.at(1).toDouble();
    }
    return last;
}

struct Phase
{
    QString name;
    double startMs;
    double endMs;
    double prescribedMs;
    const char *prescribedWhat;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString demo = dir.filePath("demo");

    QProcess mk;
    // 262144 bytes is the 256 KiB MCU image and the two 524288 entries are the 512 KiB slot
    // images. The fixed phase list below expects exactly these two slots.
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
    // Collects output until the first full line arrives, or until quorsim stays silent for 5 s.
    while (!line.contains('\n') && sim.waitForReadyRead(5000))
        line += sim.readAllStandardOutput();
    if (!line.startsWith("quorsim: device ")) {
        std::fprintf(stderr, "bench_flashrun: quorsim did not start\n");
        return 1;
    }
    // 16 is the length of "quorsim: device ", so the device path is the rest of that first line.
    const QString device = QString::fromLocal8Bit(line.mid(16, line.indexOf('\n') - 16)).trimmed();

    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.filePath("config")); // stored switches of a fresh user
    cli.setProcessEnvironment(env);
    QList<Event> events;
    // Taken before the tool starts, so process start, container reading and port opening fall into
    // the first phase.
    const double startMs = monotonicMs();
    cli.start(bin("tools/quorflash-cli/quorflash-cli"),
              { "--port", device, "--yes", "--json", "--max-baud", "921600", demo + "/demo.qfw" });
    QByteArray pending;
    // Keeps reading after the process exits while output is still buffered, so the last progress
    // lines are not lost. pending carries a partial line over to the next read.
    while (cli.state() != QProcess::NotRunning || cli.bytesAvailable() > 0) {
        cli.waitForReadyRead(100);
        // Events are stamped when this loop reads them, not when the tool wrote them.
        const double now = monotonicMs();
        pending += cli.readAllStandardOutput();
        int nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            // A line that is not JSON gives an empty object and is skipped by the event test.
            const QJsonObject o = QJsonDocument::fromJson(pending.left(nl)).object();
            pending.remove(0, nl + 1);
            if (o.value("event").toString() == "progress")
                events.append({ now, o.value("stage").toString() });
        }
    }
    const double endMs = monotonicMs();
    const int rc = cli.exitCode();
    sim.terminate();
    sim.waitForFinished(5000);
    if (rc != 0) {
        std::fprintf(stderr, "bench_flashrun: the run failed (%d): %s\n", rc,
                     cli.readAllStandardError().right(400).constData());
        return 1;
    }

    // If the file is missing or is not JSON, this is an empty object. wire then stays 0 and the
    // ratio prints as 0.
    const QJsonObject host = readJson(dir.filePath("sim/host.json"));
    double wire = 0;
    std::printf("device       wire time   (bytes to/from the board)\n");
    for (const QJsonValue &v : host.value("devices").toArray()) {
        const QJsonObject d = v.toObject();
        wire += d.value("wireSeconds").toDouble();
        std::printf("%-10s %9.2f s   (%lld/%lld)\n", qPrintable(d.value("name").toString()),
                    d.value("wireSeconds").toDouble(), qint64(d.value("bytesToBoard").toDouble()),
                    qint64(d.value("bytesFromBoard").toDouble()));
    }

    // The first event of a stage, at or after an index.
    auto find = [&events](const char *stage, int from = 0) {
        for (int i = qMax(0, from); i < events.size(); ++i) {
            if (events[i].stage == QLatin1String(stage))
                return i;
        }
        return -1;
    };
    // Gives the stamp of event i, or the fallback when the stage was not found.
    auto at = [&](int i, double fallback) { return i >= 0 ? events[i].ms : fallback; };

    // The waits the protocols prescribe: the 467 loader's 100 ms flush, 10 ms sleep and
    // 100 ms flush after the first sync; the flasher's 100 ms flushes before and after the
    // greeting; the 1000 ms RTS pulse after the flasher; 2000 ms after each image.
    QList<Phase> phases;
    // Each stage is searched from the index of the one before it, so the MCU stages must appear in
    // this order.
    const int reset = find("loader-reset-begins");
    const int uploading = find("loader-uploading", reset);
    const int running = find("loader-flasher-running", uploading);
    const int erasing = find("flasher-erasing", running);
    const int programming = find("flasher-programming", erasing);
    const int complete = find("flasher-complete", programming);
    if (reset < 0 || uploading < 0 || running < 0 || erasing < 0 || programming < 0
        || complete < 0) {
        std::fprintf(stderr, "bench_flashrun: the MCU stages were not all seen in the events\n");
        return 1;
    }
    phases.append({ "start: program, container, port", startMs, at(reset, startMs), 0, "" });
    phases.append(
        { "boot ROM catch", at(reset, startMs), at(uploading, startMs), 210, "flushes, sleep" });
    phases.append(
        { "flasher program at 9600 baud", at(uploading, startMs), at(running, startMs), 0, "" });
    phases.append(
        { "flasher greeting", at(running, startMs), at(erasing, startMs), 200, "two flushes" });
    phases.append(
        { "MCU erase and blank check", at(erasing, startMs), at(programming, startMs), 0, "" });
    phases.append({ "MCU pages at 115200 baud, RTS pulse", at(programming, startMs),
                    at(complete, startMs), 1000, "RTS pulse" });
    // last carries where the previous phase ended, so each slot's connect phase starts where the
    // MCU's last phase or the previous pause ended.
    int from = complete;
    double last = at(complete, startMs);
    // Each pass takes the next master-connecting after the previous image's done. The loop ends
    // when there is none or when that image never reaches master-done.
    for (int image = 1;; ++image) {
        const int connecting = find("master-connecting", from);
        if (connecting < 0)
            break;
        const int erase = find("master-erase", connecting);
        const int upload = find("master-upload-start", erase);
        const int verify = find("master-verify", upload);
        const int done = find("master-done", verify);
        if (done < 0)
            break;
        const QString n = QString::number(image);
        phases.append(
            { "slot " + n + ": connect, rate change, slot info", last, at(erase, last), 0, "" });
        phases.append({ "slot " + n + ": erase", at(erase, last), at(upload, last), 0, "" });
        phases.append({ "slot " + n + ": write", at(upload, last), at(verify, last), 0, "" });
        phases.append({ "slot " + n + ": rate back, finalize, disconnect", at(verify, last),
                        at(done, last), 0, "" });
        const int next = find("master-connecting", done);
        // For the final image there is no further connect, so its pause runs to the end of the
        // run.
        last = at(next, endMs);
        phases.append({ "slot " + n + ": pause after the image", at(done, last), last, 2000,
                        "controller pause" });
        from = done;
    }
    // 6 MCU phases plus 5 per slot image for the 2 images makes 16. Any other count means a stage
    // was missed or extra images ran.
    if (phases.size() != 6 + 2 * 5) {
        std::fprintf(stderr, "bench_flashrun: the stages of both slot images were not seen\n");
        return 1;
    }
    if (last < endMs - 1)
        phases.append({ "end of the run", last, endMs, 0, "" });

    const QJsonArray timeline = host.value("wireTimeline").toArray();
    double prescribed = 0;
    std::printf("\n%-48s %9s %9s %10s %9s\n", "phase", "elapsed", "wire", "prescribed", "rest");
    for (const Phase &p : qAsConst(phases)) {
        const double elapsed = (p.endMs - p.startMs) / 1e3;
        // Wire time within the phase is the counter at its end less the counter at its start.
        const double w = wireAt(timeline, p.endMs) - wireAt(timeline, p.startMs);
        // What the phase spent beyond the wire and the prescribed waits. For elapsed 2.50 s, wire
        // 0.20 s and a 2.00 s pause, rest is 0.30 s.
        const double rest = elapsed - w - p.prescribedMs / 1e3;
        // The prescribed waits add up to 210 + 200 + 1000 + 2 × 2000 ms, which is 5.41 s.
        prescribed += p.prescribedMs / 1e3;
        std::printf("%-48s %8.2fs %8.2fs %9.2fs %8.2fs\n", qPrintable(p.name), elapsed, w,
                    p.prescribedMs / 1e3, rest);
        const QString waits = p.prescribedMs > 0 ? QStringLiteral(" + %1 %2 s")
                                                       .arg(QLatin1String(p.prescribedWhat))
                                                       .arg(p.prescribedMs / 1e3, 0, 'f', 2)
                                                 : QString();
        // When a phase has neither wire time nor a prescribed wait, the ratio prints as 0 instead
        // of dividing by zero.
        const double peer = w + p.prescribedMs / 1e3;
        std::printf("RESULT\tCLI flash phase: %s\t%.2f s\twire %.2f s%s\t%.3f\t-\n",
                    qPrintable(p.name), elapsed, w, qPrintable(waits),
                    peer > 0 ? elapsed / peer : 0.0);
    }
    const double secs = (endMs - startMs) / 1e3;
    // Compares the run, less the fixed waits, with the summed wire time of all devices. Example:
    // 60 s total, 5.41 s prescribed and 50 s of wire give 54.59 / 50 = 1.092, which is within the
    // 1.10 target.
    const double ratio = wire > 0 ? (secs - prescribed) / wire : 0.0;
    std::printf("total        %9.2f s\nwire sum     %9.2f s\nprescribed   %9.2f s\n"
                "ratio        %9.3f (run less prescribed waits over wire; target <= 1.10)\n",
                secs, wire, prescribed, ratio);
    std::printf("RESULT\tCLI flash: waits the protocols prescribe\t%.2f s\t-\t-\t-\n", prescribed);
    std::printf("RESULT\tCLI flash: 256 KiB MCU + 2 x 512 KiB slots\t%.2f s\twire time %.2f s + "
                "prescribed waits %.2f s\t%.3f\t<= 1.10\n",
                secs, wire, prescribed, ratio);
    return 0;
}
