// SPDX-License-Identifier: Apache-2.0
// Loader, then flasher, over the real serial port on a pseudo-terminal against quorsim.

#include "boardcatalogue.h"
#include "flasherprograms.h"
#include "flashimage.h"
#include "fr30flasher.h"
#include "mb91f272loader.h"
#include "mb91f465loader.h"
#include "mb91f467loader.h"
#include "serialfilter.h"
#include "serialport.h"
#include "srecords.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

enum Outcome { Complete, FlasherFailed, PortError };

// Returns the first catalogue entry whose cpuType matches, or a default-constructed BoardInfo when
// none does; flashRun then checks the returned cpuType against the row's.
BoardInfo boardFor(int cpuType)
{
    for (const BoardInfo &b : boardCatalogue()) {
        if (b.cpuType == cpuType)
            return b;
    }
    return BoardInfo();
}

// Resolves a catalogue name to its board through the board id, for rows that name a specific board
// rather than an MCU type.
BoardInfo boardNamed(const QString &name)
{
    return getBoard(getBoardIdFromName(name));
}

// Fills the buffer with deterministic pseudo-random bytes, so the same size and seed always give
// the same bytes. The seed is multiplied by 2654435761, then each step is a 32-bit wrapping linear
// congruential update, and bits 16..23 become the byte. For seed 0, x starts at 0, the first step
// gives 12345, and 12345 >> 16 = 0, so the first byte is 0.
QByteArray knownBinary(int size, int seed)
{
    QByteArray b(size, 0);
    quint32 x = quint32(seed) * 2654435761u;
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = char(x >> 16);
    }
    return b;
}

} // namespace

// Runs each row's MCU loader and then the flasher over a real SerialPort against the quorsim
// process, then compares the simulator's report and flash dump with the expected image.
class TstMcuEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void flashRun_data();
    void flashRun();

private:
    // Returns false if quorsim does not start within 5 s, if no output arrives for 5 s, or if the
    // first stdout line lacks the device prefix.
    bool startSim(const QStringList &args, QString *device);
    void stopSim();

    // The port inside this filter is opened per row on the simulator's device and closed in
    // cleanup.
    SerialFilter m_filter;
    QProcess m_sim;
    // Root folder for all rows; each row works in its own subfolder named after its data tag.
    QTemporaryDir m_dir;
    QString m_quorsim;
};

void TstMcuEndToEnd::initTestCase()
{
    // Every row needs the simulator binary under QUOR_BINARY_DIR and srec_cat on PATH, so a
    // missing tool stops the whole test case here.
    QVERIFY(m_dir.isValid());
    m_quorsim = qEnvironmentVariable("QUOR_BINARY_DIR") + "/tools/quorsim/quorsim";
    QVERIFY2(QFile::exists(m_quorsim), qPrintable(m_quorsim));
    QVERIFY(!QStandardPaths::findExecutable("srec_cat").isEmpty());
}

void TstMcuEndToEnd::cleanup()
{
    // Runs after every row, including failed ones, so one row's port and simulator never carry
    // into the next.
    m_filter.port->close();
    stopSim();
}

bool TstMcuEndToEnd::startSim(const QStringList &args, QString *device)
{
    m_sim.setProgram(m_quorsim);
    m_sim.setArguments(args);
    m_sim.setProcessChannelMode(QProcess::SeparateChannels);
    m_sim.start();
    if (!m_sim.waitForStarted(5000))
        return false;
    QByteArray out;
    // Output can arrive in pieces, so reading continues until a whole first line is buffered.
    while (!out.contains('\n')) {
        if (!m_sim.waitForReadyRead(5000))
            return false;
        out += m_sim.readAllStandardOutput();
    }
    const QString line = QString::fromLocal8Bit(out.left(out.indexOf('\n')));
    if (!line.startsWith("quorsim: device "))
        return false;
    *device = line.mid(16).trimmed();
    return true;
}

void TstMcuEndToEnd::stopSim()
{
    // Gives the process 5 s to end on terminate, then kills it and waits up to 2 s more.
    if (m_sim.state() == QProcess::NotRunning)
        return;
    m_sim.terminate();
    if (!m_sim.waitForFinished(5000)) {
        m_sim.kill();
        m_sim.waitForFinished(2000);
    }
}

void TstMcuEndToEnd::flashRun_data()
{
    QTest::addColumn<int>("cpuType");
    QTest::addColumn<QString>("board"); // empty: the first board of that MCU type
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("uploads"); // program uploads the boot ROM took

    // Every shipped board with an MCU flashes with its own row: loader type, flasher
    // program, RAM address and flash range.
    for (const BoardInfo &b : boardCatalogue()) {
        // Boards with an empty mcuName get no row of their own.
        if (!b.mcuName.isEmpty())
            QTest::newRow(qPrintable(b.name))
                << b.cpuType << b.name << QStringList() << int(Complete) << 1;
    }

    // The uploads column counts the program uploads the simulator recorded; a garbled program byte
    // leads to a second upload.
    QTest::newRow("467 late sync, garbled program byte")
        << 467 << QString()
        << QStringList { "--mcu-sync-from", "5", "--mcu-corrupt-program", "100" } << int(Complete)
        << 2;
    QTest::newRow("272 wrong sync answer, reset after 3 syncs")
        << 272 << QString() << QStringList { "--mcu-wrong-sync", "1", "--mcu-boot-after", "3" }
        << int(Complete) << 1;
    QTest::newRow("465 wrong sync answers")
        << 465 << QString() << QStringList { "--mcu-wrong-sync", "3" } << int(Complete) << 1;
    QTest::newRow("662 garbled program byte")
        << 662 << QString() << QStringList { "--mcu-corrupt-program", "0" } << int(Complete) << 2;
    QTest::newRow("273 page refused")
        << 273 << QString() << QStringList { "--mcu-page-nak", "2" } << int(FlasherFailed) << 1;
    QTest::newRow("355 page unanswered")
        << 355 << QString() << QStringList { "--mcu-page-silent", "1" } << int(FlasherFailed) << 1;
    QTest::newRow("467 port vanishes during the pages")
        << 467 << QString() << QStringList { "--mcu-vanish-at", "page:2" } << int(PortError) << 1;
    // The port vanishes before the first upload completes, so the report lists 0 uploads.
    QTest::newRow("272 port vanishes while catching")
        << 272 << QString() << QStringList { "--mcu-vanish-at", "sync:1" } << int(PortError) << 0;
}

void TstMcuEndToEnd::flashRun()
{
    QFETCH(int, cpuType);
    QFETCH(QString, board);
    QFETCH(QStringList, faults);
    QFETCH(int, outcome);
    QFETCH(int, uploads);

    // An empty board column takes the first catalogue board of the row's cpuType.
    const BoardInfo cpu = board.isEmpty() ? boardFor(cpuType) : boardNamed(board);
    QCOMPARE(cpu.cpuType, cpuType);
    const QByteArray program = FlasherPrograms::forBoard(cpu);
    QCOMPARE(program.size(), FlasherPrograms::expectedLength(cpuType));

    // The firmware: two pieces of a known binary, one unaligned, one ending at the flash's end.
    const QString work
        = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
    // The data tag, with spaces turned into underscores, names the row's work folder, which keeps
    // each row's files apart.
    QVERIFY(QDir().mkpath(work));
    const QByteArray first = knownBinary(1500, cpuType);
    const QByteArray last = knownBinary(700, cpuType + 1);
    // 0x1234 (4660) from the flash start is not a multiple of the 512-byte page. lastAt puts the
    // 700 bytes so that their last byte lands on flashEnd; for a flash ending at 0x7FFFF, lastAt =
    // 0x80000 - 700 = 0x7FD44.
    const u32 firstAt = cpu.flashStart + 0x1234;
    const u32 lastAt = cpu.flashEnd + 1 - u32(last.size());
    for (auto piece :
         { qMakePair(QString("first.bin"), first), qMakePair(QString("last.bin"), last) }) {
        QFile f(work + "/" + piece.first);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(piece.second);
    }
    QProcess srec;
    srec.setWorkingDirectory(work);
    // srec_cat places each binary at its absolute offset and writes both into one Motorola
    // S-record file, fw.mot.
    srec.start("srec_cat",
               { "first.bin", "-binary", "-offset", QString::number(firstAt), "last.bin", "-binary",
                 "-offset", QString::number(lastAt), "-o", "fw.mot", "-motorola" });
    QVERIFY(srec.waitForFinished(10000));
    QCOMPARE(srec.exitCode(), 0);

    SectorMap sectors;
    QString error;
    // Reads the S-records into 512-byte sectors; the image below uses the same page size.
    QVERIFY2(loadSRecords(work + "/fw.mot", 512, &sectors, &error), qPrintable(error));
    FlashImage image;
    image.init(cpu.flashStart, cpu.flashEnd, 512);
    QVERIFY(image.fill(sectors));
    // The image holds exactly the known binary where the records put it.
    QCOMPARE(image.data.mid(int(firstAt - cpu.flashStart), first.size()), first);
    // right() is valid here only because the second piece ends exactly at flashEnd.
    QCOMPARE(image.data.right(last.size()), last);

    QString device;
    const QString out = work + "/out";
    // The row's fault options are appended after the MCU type and output folder.
    QVERIFY(startSim(QStringList { "--mcu", QString::number(cpuType), "--out", out } + faults,
                     &device));
    QVERIFY2(m_filter.port->open(device, 115200, 8, 0, 0), qPrintable(device));

    // Only 467 and 465 get their own loaders, which take the flasher program; every other cpuType
    // uses the 272 loader, which takes the board info.
    FR30Loader *loader = nullptr;
    if (cpuType == 467)
        loader = new MB91F467Loader(&m_filter, program, this);
    else if (cpuType == 465)
        loader = new MB91F465Loader(&m_filter, program, this);
    else
        loader = new MB91F272Loader(&m_filter, cpu, this);
    FR30Flasher flasher(&m_filter);
    QList<int> loaderProgress;
    QList<QPair<int, int>> flasherProgress;
    // The loop runs until loader progress 4, flasher progress 4 or above, or the 30 s timer.
    QEventLoop loop;
    connect(loader, &FR30Loader::progress, this, [&](int p) {
        loaderProgress.append(p);
        // At loader progress 3 the loader hands the port over: it detaches and the flasher
        // attaches with the image. Progress 4 from the loader ends the run without the flasher.
        if (p == 3) {
            loader->detach();
            flasher.attach(&image);
        } else if (p == 4) {
            loop.quit();
        }
    });
    connect(&flasher, &FR30Flasher::progress, this, [&](int p, int v) {
        flasherProgress.append({ p, v });
        if (p >= 4)
            loop.quit();
    });
    // The cap lets a hung exchange still reach the checks below instead of blocking the test.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loader->attach();
    loader->start();
    loop.exec();
    loader->detach();
    delete loader;

    switch (outcome) {
    case Complete:
        // A complete run ends with flasher progress (4, 0); on failure the message gives the
        // number of loader progress steps seen.
        QVERIFY2(!flasherProgress.isEmpty() && flasherProgress.last() == qMakePair(4, 0),
                 qPrintable(QString("loader %1").arg(loaderProgress.size())));
        break;
    case FlasherFailed:
        QVERIFY(!flasherProgress.isEmpty());
        // Failed; 1 where the flasher program went silent, 0 where it answered wrongly.
        QCOMPARE(flasherProgress.last(),
                 qMakePair(5, QString(QTest::currentDataTag()).contains("unanswered") ? 1 : 0));
        break;
    case PortError:
        // A lost port shows either as the loader's last progress being 4 or as the flasher's last
        // being (6, 0).
        QVERIFY(loaderProgress.endsWith(4)
                || (!flasherProgress.isEmpty() && flasherProgress.last() == qMakePair(6, 0)));
        break;
    }

    // The simulator is stopped before its report and dump are read.
    stopSim();
    QFile reportFile(out + "/mcu-report.json");
    QVERIFY(reportFile.open(QIODevice::ReadOnly));
    const QJsonObject report = QJsonDocument::fromJson(reportFile.readAll()).object();
    QCOMPARE(report.value("uploads").toArray().size(), uploads);
    // Only complete runs have a flash dump worth comparing.
    if (outcome != Complete)
        return;

    QFile dump(out + "/mcu-flash.bin");
    QVERIFY(dump.open(QIODevice::ReadOnly));
    const QByteArray flash = dump.readAll();
    // The whole simulated flash must match the image, including areas outside the two pieces.
    QCOMPARE(flash.size(), image.data.size());
    QVERIFY(flash == image.data);
    // 1500 bytes from 0x1234 touch pages 9..12; the last 700 bytes the last two pages.
    QCOMPARE(report.value("pagesWritten").toInt(), 6);
    // This also holds for complete rows whose faults hit only the loading stage.
    QCOMPARE(report.value("crcErrors").toInt(), 0);
}

QTEST_GUILESS_MAIN(TstMcuEndToEnd)
#include "tst_mcu_e2e.moc"
