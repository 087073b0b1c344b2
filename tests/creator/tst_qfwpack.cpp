// SPDX-License-Identifier: Apache-2.0
#include "creator.h"
#include "image.h"
#include "imagecodec.h"
#include "packfixture.h"
#include "qfwblocktype.h"
#include "qfwfile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>

using namespace PackFixture;

// Runs qfwtool pack as a separate process and the Creator dialog in this process on the same
// inputs; init() and cleanup() wrap every test function, and every data row, in a fresh temporary
// directory that is also the current directory.
class TstQfwPack : public QObject
{
    Q_OBJECT
private slots:
    // Runs before every test and data row, so each one starts from the same folders and files.
    void init();
    void cleanup();
    void sameBytesAsDialog();
    void errorsLeaveNothing_data();
    void errorsLeaveNothing();
    void shippedFlasher();
    void noMcuBoardIntoFolder();
    void readmeExample();
    void everyMcuPacksItsFlasher();

private:
    int run(const QStringList &args, QByteArray *out = nullptr, QByteArray *err = nullptr);
    QByteArray packWithDialog(quint32 seed);

    QTemporaryDir *m_dir = nullptr;
    QString m_oldCwd;
    McuData m_mcu;
    const QByteArray m_binary = pattern(5000, 7, 3);
};

void TstQfwPack::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    m_oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    QVERIFY(QDir().mkpath("firmware") && QDir().mkpath("boot") && QDir().mkpath("out"));
    // The same flasher program for qfwtool (here) and for the dialog (its data folder).
    QVERIFY(writeFile("boot/flasher-467.bin", pattern(1500, 3)));
    QVERIFY(QDir().mkpath("data/quorflash/boot"));
    QVERIFY(writeFile("data/quorflash/boot/flasher-467.bin", pattern(1500, 3)));
    // Set for this process, so the in-process dialog sees only the test's own data folder; run()
    // passes the same values to qfwtool.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir->filePath("data")));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(m_dir->filePath("no-system-data")));
    // m_mcu records what the S-records hold, so tests can check, e.g., the sector count the tool
    // reports.
    QVERIFY(makeSRecords(m_dir->filePath("firmware/app.mhx"), m_mcu));
    // A user's board whose flasher program nobody ships.
    QVERIFY(QDir().mkpath("boards")
            && writeFile("boards/gull.conf",
                         "id=44 name=Gull mcu=MB91F467 type=467 ram=0x30000 "
                         "flash=0x40000-0x14FFFF flasher=gull-flasher.bin before=\"Go.\" "
                         "after=\"Done.\"\n"));
    // encoder.bin holds m_binary, the 5000 bytes later compared after decoding.
    QVERIFY(writeFile("encoder.bin", m_binary));
    QVERIFY(writeFile("fpga.img", readyImage(pattern(800, 9))));
}

void TstQfwPack::cleanup()
{
    // A failed test may leave the filler seed set; clearing it keeps the next test's filler
    // unfixed.
    ImageCodec::clearFillerSeed();
    // The current directory is left before the temporary one is deleted.
    QDir::setCurrent(m_oldCwd);
    delete m_dir;
    m_dir = nullptr;
}

// Runs the qfwtool binary, with "pack" put before args, in the test directory; returns its exit
// code, -100 when it is still running after 60 seconds and has been killed, or -101 when it
// crashed.
int TstQfwPack::run(const QStringList &args, QByteArray *out, QByteArray *err)
{
    QProcess p;
    p.setWorkingDirectory(m_dir->path());
    // Only the test's own data folder: an installed tool's files stay out of sight.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", m_dir->filePath("data"));
    env.insert("XDG_DATA_DIRS", m_dir->filePath("no-system-data"));
    // Makes the tool find boards/gull.conf, the board whose flasher program is shipped nowhere.
    env.insert("QUORFLASH_BOARDS_DIR", m_dir->filePath("boards"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QFWTOOL), QStringList(QStringLiteral("pack")) + args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return -100;
    }
    // Output is read only after the process has ended; QProcess keeps it buffered until then.
    if (out)
        *out = p.readAllStandardOutput();
    if (err)
        *err = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -101;
}

// Builds a container through the Creator dialog with the same inputs sameBytesAsDialog gives
// qfwtool, and returns its bytes, or an empty array when no single created() signal came.
QByteArray TstQfwPack::packWithDialog(quint32 seed)
{
    Creator c;
    // Errors go to the test log instead of a modal box that would block the test.
    c.setErrorBox(
        [](QWidget *, const QString &, const QString &text) { qWarning("%s", qPrintable(text)); });
    auto *target = c.findChild<QComboBox *>("target");
    target->setCurrentIndex(target->findText("Plover"));
    c.findChild<QComboBox *>("firmware")->addItem("app.mhx");
    c.findChild<QPlainTextEdit *>("info")->setPlainText("info text");
    c.findChild<QLineEdit *>("version")->setText("03.2f");
    c.findChild<QLineEdit *>("fill")->setText("ABCD");
    // Replaces running the Image dialog: fills it as a user would, accepts it and returns its
    // result, so createImage adds the encoder image.
    c.setImageDialogRunner([](Image *d) {
        d->findChild<QLineEdit *>("filename")->setText("encoder.bin");
        d->findChild<QSpinBox *>("version")->setValue(4711);
        auto *boards = d->findChild<QComboBox *>("boardType");
        boards->setCurrentIndex(boards->findText("Finch"));
        auto *types = d->findChild<QComboBox *>("imageType");
        types->setCurrentIndex(types->findText("Encoder"));
        d->findChild<QCheckBox *>("compress")->setChecked(true);
        d->findChild<QCheckBox *>("slotheader")->setChecked(true);
        d->findChild<QGroupBox *>("crypted")->setChecked(true);
        d->findChild<QSpinBox *>("keyId")->setValue(5);
        d->findChild<QLineEdit *>("key")->setText(key.toHex());
        d->findChild<QGroupBox *>("executable")->setChecked(true);
        // The "0x" form here and the tool's "load=00030000" must give the same bytes.
        d->findChild<QLineEdit *>("loadAddr")->setText("0x00030000");
        d->findChild<QLineEdit *>("entryAddr")->setText("0x00030100");
        d->accept();
        return d->result();
    });
    QMetaObject::invokeMethod(&c, "createImage");
    // The open-file dialog is replaced only now, after createImage, and is used by addImage for
    // the ready image.
    c.setOpenFileDialog([](QWidget *, const QString &, const QString &, const QString &) {
        return QString("fpga.img");
    });
    QMetaObject::invokeMethod(&c, "addImage");
    c.setSaveFileDialog([](QWidget *, const QString &, const QString &, const QString &) {
        return QString("out/dialog.qfw");
    });
    QSignalSpy created(&c, SIGNAL(created(QString)));
    // The seed is fixed only around accept, which writes the file, so its filler bytes match the
    // tool's --filler-seed 1234.
    ImageCodec::setFillerSeed(seed);
    QMetaObject::invokeMethod(&c, "accept");
    ImageCodec::clearFillerSeed();
    if (created.size() != 1)
        return QByteArray();
    return readFile("out/dialog.qfw");
}

void TstQfwPack::sameBytesAsDialog()
{
    const QByteArray dialog = packWithDialog(1234);
    QVERIFY(!dialog.isEmpty());

    QByteArray out, err;
    const QStringList args
        = { "-o",
            "out/tool.qfw",
            "--board",
            "Plover",
            "--firmware-version",
            "03.2f",
            "--code",
            "ABCD",
            "--srec",
            "firmware/app.mhx",
            "--info",
            "info text",
            "--image",
            "file=encoder.bin,board-type=Finch,image-type=Encoder,version=4711,compress,"
            "slot-header,key-id=5,key="
                + key.toHex() + ",load=00030000,entry=0x30100",
            "--image",
            "fpga.img",
            "--filler-seed",
            "1234" };
    // Same board, firmware, code, info and images, in the same order, and the same seed as the
    // dialog run.
    QCOMPARE(run(args, &out, &err), 0);
    const QByteArray tool = readFile("out/tool.qfw");
    QCOMPARE(tool.size(), dialog.size());
    QVERIFY(tool == dialog);

    // It says what it wrote.
    const QString text = QString::fromUtf8(out);
    // The typed version "03.2f" is reported as 3.2F.
    QVERIFY2(text.contains(
                 "header: board 3 (Plover), firmware 3.2F, code \"ABCD\", min. tool version 2"),
             qPrintable(text));
    QVERIFY(text.contains("flasher: boot/flasher-467.bin, 1500 bytes"));
    // The sector count follows from the S-records the fixture wrote.
    QVERIFY(text.contains(QString("sectors: %1 of 512 bytes").arg(m_mcu.expectedSectors().size())));
    QVERIFY(text.contains(
        "image: encoder.bin, 5000 bytes, board type Finch (0x0004000C), image type 6, version "
        "4711, compressed, slot header, crypted with key id 5, executable, load 0x00030000, "
        "entry 0x00030100"));
    QVERIFY(text.contains("image: fpga.img, ready"));
    QVERIFY(text.contains("wrote out/tool.qfw (" + QString::number(tool.size()) + " bytes)"));

    // And it decodes: the crypted image comes back byte-exact.
    QFWFile reader;
    // parse() returns 0 on success.
    QCOMPARE(reader.parse(tool), 0);
    const QList<QFWBlock> images = reader.blocksOfType(BlockImage);
    QCOMPARE(images.size(), 2);
    ImageCodec::DecodedImage img;
    // images[0] is the encoder image, given first; it decodes only with the key it was crypted
    // with.
    QVERIFY(ImageCodec::decodeImageData(images[0].data, key, &img));
    QVERIFY(img.headerCrcOk && img.dataCrcOk);
    QCOMPARE(img.data, m_binary);

    // Another seed only changes filler bytes.
    QCOMPARE(run(QStringList(args).replaceInStrings("1234", "99")), 0);
    QVERIFY(readFile("out/tool.qfw") != dialog);
}

// Each row gives the arguments, a piece of the expected error text and the exit code: 2 with field
// messages and rejected options, 1 with files that cannot be read or are of the wrong kind.
void TstQfwPack::errorsLeaveNothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("exitCode");
    const QStringList plover = { "--board", "Plover", "--firmware-version", "1.0" };
    QTest::newRow("checksum") << plover + QStringList { "--srec", "firmware/bad.mhx" }
                              << "Firmware: wrong checksum (firmware/bad.mhx, line 1)" << 1;
    QTest::newRow("S-record past 4 GiB")
        << plover + QStringList { "--srec", "firmware/high.mhx" }
        << "Firmware: record runs past address 0xFFFFFFFF (firmware/high.mhx, line 2)" << 1;
    // none.mhx is never written.
    QTest::newRow("no S-records") << plover + QStringList { "--srec", "firmware/none.mhx" }
                                  << "firmware/none.mhx could not be opened!" << 1;
    // This row and the next check two ends of one message, whose middle lists the folders
    // searched.
    QTest::newRow("no flasher")
        << QStringList { "--board", "Gull", "--firmware-version", "1.0", "--srec", "firmware/app.mhx" }
        << "flasher program gull-flasher.bin of board Gull not found; looked in " << 1;
    QTest::newRow("no flasher names the option")
        << QStringList { "--board", "Gull", "--firmware-version", "1.0", "--srec", "firmware/app.mhx" }
        << "/share/quorflash/boot. Name one with --flasher FILE." << 1;
    QTest::newRow("no image") << plover
            + QStringList { "--image", "fpga.img", "--image", "gone.img" }
                              << "gone.img not found!" << 1;
    QTest::newRow("not an image") << plover + QStringList { "--image", "firmware/bad.mhx" }
                                  << "firmware/bad.mhx is not an image file (MAGIC FAILED)" << 1;
    QTest::newRow("image version")
        << plover + QStringList { "--image", "file=encoder.bin,board-type=Tern,image-type=FPGA" }
        << "Invalid data in field <version>" << 2;
    QTest::newRow("image file") << plover
            + QStringList { "--image", "file=gone.bin,board-type=Tern,image-type=FPGA" }
                                << "Invalid data in field <filename>" << 2;
    // A key without a key id is rejected.
    QTest::newRow("key id") << plover
            + QStringList { "--image",
                            "file=encoder.bin,board-type=Tern,image-type=0,version=1,key="
                                + key.toHex() }
                            << "Invalid data in field <encryption key id>" << 2;
    QTest::newRow("short key")
        << plover
            + QStringList { "--image",
                            "file=encoder.bin,board-type=Tern,image-type=0,version=1,key-id=3,key="
                                + key.toHex().left(31) }
        << "Invalid data in field <encryption key>: expected 32 hexadecimal digits "
           "(16 bytes)"
        << 2;
    // Merlin offers only Bootloader and Application, so FPGA is unknown for it.
    QTest::newRow("image type") << plover
            + QStringList { "--image",
                            "file=encoder.bin,board-type=Merlin,image-type=FPGA,version=1" }
                                << "unknown image type 'FPGA'" << 2;
    QTest::newRow("no MCU") << QStringList { "--board", "Merlin", "--firmware-version",
                                             "1.0",     "--srec", "firmware/app.mhx" }
                            << "board Merlin has no MCU" << 2;
    QTest::newRow("version") << QStringList { "--board", "Plover", "--firmware-version", "1.100" }
                             << "does not fit the firmware header" << 2;
    // The option's old name with a value: refused, never the tool's version and exit 0.
    QTest::newRow("old --version V") << QStringList { "--board", "Plover", "--version", "1.0" }
                                     << "the firmware's version is --firmware-version V" << 2;
    QTest::newRow("old --version=V") << QStringList { "--board", "Plover", "--version=1.0" }
                                     << "the firmware's version is --firmware-version V" << 2;
    // run() always adds -o, yet the message names all three needed options.
    QTest::newRow("no firmware version")
        << QStringList { "--board", "Plover" }
        << "--output, --board and --firmware-version are needed" << 2;
}

void TstQfwPack::errorsLeaveNothing()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QFETCH(int, exitCode);
    QVERIFY(writeFile("firmware/bad.mhx", "S1130000000102030405060708090A0B0C0D0E0F75\n"));
    // 16 bytes at 0xFFFFFFF8: half of them would lie past the 32-bit address space.
    QVERIFY(writeFile("firmware/high.mhx",
                      "S1130000000102030405060708090A0B0C0D0E0F74\n"
                      "S315FFFFFFF8000102030405060708090A0B0C0D0E0F7D\n"));
    // An earlier container at the output path must survive a failed run unchanged.
    QVERIFY(writeFile("out/old.qfw", "previous container"));
    QByteArray err;
    QCOMPARE(run(QStringList { "-o", "out/old.qfw" } + args, nullptr, &err), exitCode);
    QVERIFY2(err.contains(message.toUtf8()), err.constData());
    QCOMPARE(readFile("out/old.qfw"), QByteArray("previous container"));
    // And no other file, finished or partial, is left in "out".
    QCOMPARE(QDir("out").entryList(QDir::Files), QStringList({ "old.qfw" }));
}

// With -o naming a folder the tool picks the file name itself; board 13 is given by number and an
// image by raw board-type id.
void TstQfwPack::noMcuBoardIntoFolder()
{
    QByteArray out;
    QCOMPARE(run({ "-o", "out", "--board", "13", "--firmware-version", "2.3", "--code", "a b",
                   "--required", "3.0", "--image",
                   "file=encoder.bin,board-type=0x00070001,image-type=1,version=9,validated" },
                 &out),
             0);
    // The name takes the code as store names do: no blank in it.
    const QString path = "out/Merlin.v2.03.a_b.qfw";
    QVERIFY2(out.contains(path.toUtf8()), out.constData());
    QCOMPARE(QDir("out").entryList(QDir::Files), QStringList { "Merlin.v2.03.a_b.qfw" });
    QFWFile reader;
    QCOMPARE(reader.load(path), 0);
    QCOMPARE(reader.count(), 2);
    // The size 8 keeps the trailing NUL and the blank of the code "a b" in the compared bytes.
    QCOMPARE(reader.block(0)->data,
             QByteArray("\x0D\x03\x02\x03"
                        "a b\0",
                        8));
    ImageCodec::DecodedImage img;
    // The image is not crypted, so it decodes with an empty key.
    QVERIFY(ImageCodec::decodeImageData(reader.block(1)->data, QByteArray(), &img));
    QCOMPARE(img.header.boardType, 0x00070001u);
    QCOMPARE(img.header.imageType, 1u);
    QCOMPARE(img.header.version, 9u);
    QVERIFY(img.header.validated && !img.hasSlotHeader);
    QVERIFY(img.data.startsWith(m_binary)); // filler follows when there is no slot header
    // After the data come 1 to 16 filler bytes.
    QVERIFY(img.data.size() - m_binary.size() >= 1 && img.data.size() - m_binary.size() <= 16);
}

void TstQfwPack::shippedFlasher()
{
    // No "boot" here: the flasher program comes from the data folder.
    const QString shipped = m_dir->filePath("data/quorflash/boot/flasher-272.bin");
    // Wren's flasher program, written only into the data folder the tool is given.
    QVERIFY(QDir().mkpath(QFileInfo(shipped).path()) && writeFile(shipped, pattern(700, 5)));
    const QStringList args { "--board",          "Wren", "--firmware-version", "1.0", "--srec",
                             "firmware/app.mhx", "-o",   "out/wren.qfw" };
    QByteArray out, err;
    QCOMPARE(run(args, &out, &err), 0);
    // A flasher from the data folder is reported with its full path.
    QVERIFY2(out.contains("flasher: " + QFile::encodeName(shipped) + ", 700 bytes"), out);

    // A "boot" folder where the command runs is the user's choice and comes first.
    QVERIFY(writeFile("boot/flasher-272.bin", pattern(600, 5)));
    QCOMPARE(run(args, &out, &err), 0);
    // The size, 600 instead of 700, shows which of the two files was taken.
    QVERIFY2(out.contains("flasher: boot/flasher-272.bin, 600 bytes"), out);
}

// The README's example, run as written from the build tree: the shipped flasher program is
// found there without --flasher.
void TstQfwPack::readmeExample()
{
    // Reads the README of the source tree named by QUOR_SOURCE_DIR.
    QFile readme(qEnvironmentVariable("QUOR_SOURCE_DIR") + "/README.md");
    QVERIFY(readme.open(QIODevice::ReadOnly));
    QString command;
    // Takes the first line starting with "qfwtool pack " and appends each following line while the
    // text so far ends in a backslash, dropping it and joining with a blank; with no such line
    // command stays empty and the check below fails.
    for (const QString &line : QString::fromUtf8(readme.readAll()).split('\n')) {
        if (command.isEmpty() && !line.startsWith("qfwtool pack "))
            continue;
        command += line.trimmed();
        if (!command.endsWith('\\'))
            break;
        command.chop(1);
        command += ' ';
    }
    QVERIFY2(command.startsWith("qfwtool pack "), qPrintable(command));
    // The shell's words: blanks split, double quotes group.
    QStringList words;
    QString word;
    bool quoted = false, any = false;
    // The appended blank flushes the last word; "any" lets "" become an empty word while runs of
    // blanks give none. Backslash escapes are not handled.
    for (const QChar c : command + ' ') {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any)
                words << word;
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    // run() adds "pack" itself.
    words = words.mid(2); // "qfwtool pack"

    // Its inputs, and no "boot" here: only the build tree has the flasher program.
    QVERIFY(QDir("boot").removeRecursively());
    QVERIFY(QDir("data/quorflash/boot").removeRecursively());
    QVERIFY(writeFile("fpga.bin", m_binary));
    QVERIFY(writeFile("ready.img", readyImage(pattern(800, 9))));
    QByteArray out, err;
    QCOMPARE(run(words, &out, &err), 0);
    const QString shipped
        = qEnvironmentVariable("QUOR_BINARY_DIR") + "/share/quorflash/boot/flasher-467.bin";
    // cleanPath turns the joined path into the form the tool prints.
    QVERIFY2(out.contains("flasher: " + QFile::encodeName(QDir::cleanPath(shipped))), out + err);
    QVERIFY2(out.contains("board type Finch (0x0004000C)"), out);
    QVERIFY(QFileInfo("out.qfw").size() > 0);
}

// Each MCU of the catalogue packs the flasher program of its own row from the build tree.
void TstQfwPack::everyMcuPacksItsFlasher()
{
    // With both boot folders gone, the flasher program must come from another boot folder, as the
    // pattern below requires.
    QVERIFY(QDir("boot").removeRecursively());
    QVERIFY(QDir("data/quorflash/boot").removeRecursively());
    for (const char *board : { "Wren", "Heron", "Osprey", "Plover", "MB91F465", "Puffin" }) {
        QByteArray out, err;
        QCOMPARE(run({ "--board", board, "--firmware-version", "1.0", "--srec", "firmware/app.mhx", "-o",
                       "out/" + QString(board) + ".qfw" },
                     &out, &err),
                 0);
        // Built once for all iterations; captures the flasher file name and its size.
        static const QRegularExpression flasher(
            "flasher: .*/boot/(flasher-\\d+\\.bin), (\\d+) bytes");
        const QRegularExpressionMatch m = flasher.match(QString::fromUtf8(out));
        QVERIFY2(m.hasMatch(), out + err);
        // Wren and Heron share flasher-272.bin.
        const QString expected = QMap<QString, QString> {
            { "Wren", "flasher-272.bin 836" },   { "Heron", "flasher-272.bin 836" },
            { "Osprey", "flasher-355.bin 864" }, { "Plover", "flasher-467.bin 924" },
            { "MB91F465", "flasher-465.bin 940" }, { "Puffin", "flasher-662.bin 944" },
        }.value(board);
        QCOMPARE(m.captured(1) + ' ' + m.captured(2), expected);
    }
}

// Creates the application object the Creator dialog needs, then runs every test.
QTEST_MAIN(TstQfwPack)
#include "tst_qfwpack.moc"
