// SPDX-License-Identifier: Apache-2.0
#include "blmaster.h"
#include "boardlink.h"
#include "imagecodec.h"
#include "serialfilter.h"
#include "serialport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The bootloader master over the real serial port on a pty, against quorsim.
class TestUploadE2E : public QObject
{
    Q_OBJECT

    const QByteArray key = QByteArray::fromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f0");

    // Builds a slot image as the encoded header followed by the encoded body, or returns an empty
    // array if body encoding fails, which upload() rejects. keyId 7 matches the "7 <hex>" line
    // that upload() writes to the simulator's key file.
    QByteArray makeImage(const QByteArray &file, bool crypted)
    {
        ImageCodec::ImageSpec spec;
        spec.header.crypted = crypted;
        spec.header.keyId = 7;
        spec.header.imageType = 3;
        // Compression is requested only for the crypted rows.
        spec.header.flags = crypted ? ImageCodec::FlagCompress : 0;
        spec.slotHeader = true;
        spec.key = key;
        QByteArray body;
        if (!ImageCodec::encodeImageBody(spec, file, &body))
            return QByteArray();
        return ImageCodec::encodeImageHeader(spec.header) + body;
    }

private slots:
    // Rows with mustSucceed false may end in failure, but they must never end in a false success.
    // A corrupt rate above zero is passed to quorsim for both directions.
    void upload_data()
    {
        QTest::addColumn<bool>("crypted");
        QTest::addColumn<int>("rate"); // speed switch turned on, 0 none
        QTest::addColumn<double>("corrupt"); // per byte, each way
        QTest::addColumn<bool>("mustSucceed");
        QTest::addColumn<QStringList>("extra"); // further quorsim options
        QTest::addColumn<bool>("hangUp"); // the board's end of the line goes at the first write
        QTest::newRow("plain, 115200") << false << 0 << 0.0 << true << QStringList() << false;
        QTest::newRow("crypted, 115200") << true << 0 << 0.0 << true << QStringList() << false;
        QTest::newRow("crypted, 921600") << true << 921600 << 0.0 << true << QStringList() << false;
        QTest::newRow("plain, 460800, 0.1% corrupted")
            << false << 460800 << 0.001 << true << QStringList() << false;
        QTest::newRow("crypted, 1% corrupted")
            << true << 0 << 0.01 << false << QStringList() << false;
        QTest::newRow("plain, 0.1% dropped and duplicated")
            << false << 0 << 0.0 << true
            << QStringList { "--rx-drop", "0.001", "--tx-drop", "0.001",
                             "--rx-dup",  "0.001", "--tx-dup",  "0.001" }
            << false;
        QTest::newRow("plain, 921600, 1% corrupted")
            << false << 921600 << 0.01 << false << QStringList() << false;
        // The port fails mid-upload; like the window, the failed run then lets go of the
        // master from inside the master's own end, while the socket is still giving up.
        QTest::newRow("port fails mid-upload")
            << false << 921600 << 0.0 << false << QStringList() << true;
    }
    void upload()
    {
        QFETCH(bool, crypted);
        QFETCH(int, rate);
        QFETCH(double, corrupt);
        QFETCH(bool, mustSucceed);
        QFETCH(QStringList, extra);
        QFETCH(bool, hangUp);

        // The temporary directory holds the key file, the pty link path "tty" and the simulator's
        // "out" directory, and all of them go when the test ends.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile keys(dir.filePath("keys"));
        QVERIFY(keys.open(QIODevice::WriteOnly));
        keys.write("7 " + key.toHex() + "\n");
        keys.close();

        // Each payload byte comes from its index. For example, i = 8 gives (8*131) ^ (8>>3) = 1048
        // ^ 1 = 1049, which is stored as 0x19.
        QByteArray file(3000, 0);
        for (int i = 0; i < file.size(); ++i)
            file[i] = char((i * 131) ^ (i >> 3)); // little for the run-length coder to do
        const QByteArray image = makeImage(file, crypted);
        QVERIFY(!image.isEmpty());

        QProcess sim;
        sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The simulator path is built from QUOR_BINARY_DIR. If that variable is unset, the path
        // starts at "/tools".
        const QString exe = qEnvironmentVariable("QUOR_BINARY_DIR") + "/tools/quorsim/quorsim";
        QStringList args { "--out",       dir.filePath("out"),
                           "--keys",      keys.fileName(),
                           "--link",      dir.filePath("tty"),
                           "--slot",      "4:3:0x8000:0x1000",
                           "--info-busy", "1",
                           "--seed",      "7" };
        if (corrupt > 0)
            args << "--rx-corrupt" << QString::number(corrupt) << "--tx-corrupt"
                 << QString::number(corrupt);
        sim.start(exe, args + extra);
        QVERIFY2(sim.waitForStarted(5000), qPrintable(exe));
        // The first stdout line must announce the device, so the pty link is opened only after
        // quorsim has reported it.
        QVERIFY(sim.waitForReadyRead(5000));
        QVERIFY(sim.readLine().startsWith("quorsim: device "));

        SerialFilter filter;
        SerialPort *port = filter.port;
        // The port always opens at 115200. The check after detach() expects it to be back at that
        // rate even after a faster upload.
        QVERIFY(port->open(dir.filePath("tty"), 115200, 8, 0, 0));
        // The link lives on the heap and is deleted by hand only after the master has been
        // detached or released.
        auto *link = new BoardLink(&filter);
        BLMaster master(link);
        master.setAllowedRates({ rate });
        QList<QPair<int, int>> steps;
        bool portFailed = false, released = false;
        // Every progress pair is recorded. In the hang-up row, the first prUpload step kills
        // quorsim; the Running check keeps later steps from killing it again. Once a port error
        // has been seen, the final step closes and detaches the master from inside its own signal.
        connect(&master, qOverload<int, int>(&BLMaster::progress), [&](int p, int v) {
            steps.append({ p, v });
            if (hangUp && p == int(MasterProgress::prUpload) && sim.state() == QProcess::Running)
                sim.kill();
            if (p == int(MasterProgress::prPortError))
                portFailed = true;
            if (portFailed
                && (p == int(MasterProgress::prFailed) || p == int(MasterProgress::prDone))) {
                master.closeConnection();
                master.detach();
                released = true;
            }
        });
        master.attach();
        master.startEncryptedUpload(image);
        // A run has ended when the last recorded step is prDone or prFailed.
        auto ended = [&steps] {
            return !steps.isEmpty()
                && (steps.last().first == int(MasterProgress::prDone)
                    || steps.last().first == int(MasterProgress::prFailed));
        };
        // QTRY keeps the event loop running while it polls, for up to 30 s.
        QTRY_VERIFY_WITH_TIMEOUT(ended(), 30000);
        const QPair<int, int> result = steps.last();
        if (hangUp) {
            // The socket gave up on the dead line: the reset path, after the port's error.
            QVERIFY(released);
            // The hang-up row must fail with -2, after a prPortError step with value 0.
            QCOMPARE(result, qMakePair(int(MasterProgress::prFailed), -2));
            QVERIFY(steps.contains(qMakePair(int(MasterProgress::prPortError), 0)));
            QVERIFY(sim.waitForFinished(5000) || sim.state() == QProcess::NotRunning);
            // Spinning the event loop for 500 ms lets anything still queued run before the link is
            // deleted.
            QTest::qWait(500); // nothing may still run on what was released
            delete link;
            return;
        }
        master.detach();
        QCOMPARE(port->baudrate(), 115200);
        port->close();
        delete link;
        // The report and slot files are read only after quorsim has finished.
        sim.terminate();
        QVERIFY(sim.waitForFinished(5000));

        QFile reportFile(dir.filePath("out/report.json"));
        QVERIFY(reportFile.open(QIODevice::ReadOnly));
        const QJsonObject report = QJsonDocument::fromJson(reportFile.readAll()).object();
        QFile slot(dir.filePath("out/slot4.bin"));
        // Any injected corruption, drops or duplicates must show up as bad frames in the
        // simulator's report.
        if (corrupt > 0 || !extra.isEmpty())
            QVERIFY(report.value("badFrames").toInt() > 0);

        // On success, the slot file must equal the original 3000 bytes. When a rate was allowed,
        // the first rate quorsim used must be that rate.
        if (result.first == int(MasterProgress::prDone)) {
            // Success means the board holds exactly the file.
            QVERIFY(report.value("ok").toBool());
            QVERIFY(slot.open(QIODevice::ReadOnly));
            QCOMPARE(slot.readAll(), file);
            if (rate) {
                QCOMPARE(report.value("ratesUsed").toVariant().toList().value(0).toInt(), rate);
            }
        } else {
            // A failure fails the test only for rows marked mustSucceed, and it reports the
            // master's error text.
            QVERIFY2(!mustSucceed, qPrintable(master.errorString(result.second)));
            // Gave up: the line failed (-2, -3) or the board refused; never a false success.
            qInfo("gave up with %d: %s", result.second,
                  qPrintable(master.errorString(result.second)));
            // The only failure codes accepted are -2, -3 or a non-negative value.
            QVERIFY(result.second == -2 || result.second == -3 || result.second >= 0);
            // If the report claims ok after a failed run, the slot file must at least exist.
            QVERIFY(!report.value("ok").toBool() || slot.exists());
        }
    }
};

// The test runs without a GUI application object.
QTEST_GUILESS_MAIN(TestUploadE2E)
#include "tst_blupload_e2e.moc"
