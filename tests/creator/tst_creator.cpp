// SPDX-License-Identifier: Apache-2.0
#include "creator.h"
#include "image.h"
#include "imagecodec.h"
#include "imageinfo.h"
#include "packfixture.h"
#include "qfwblocktype.h"
#include "qfwfile.h"
#include "qfwheader.h"
#include "sectorlist.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

using namespace PackFixture;

class TstCreator : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void form();
    void packMcuBoard();
    void noMcuBoard();
    void missingFlasher();
    void userBoard();
    void notAnImage();
    void srecordErrors_data();
    void srecordErrors();
    void headerAndFileName_data();
    void headerAndFileName();
    void versionTooLarge();
    void saveCancelledOrUnwritable();
    void plantedLinkReplaced();
    void imageList();
    void execListsFirmwareFiles();
    void failShowsCriticalBox();
    void bufferHelpers();

private:
    template<class T> T *w(const char *name)
    {
        T *c = m_creator->findChild<T *>(QLatin1String(name));
        if (!c)
            qFatal("no widget %s", name);
        return c;
    }
    void selectBoard(const QString &name);
    // Creates an image through the image dialog, filled as a user would.
    void createImage(const QString &file, const QString &board, const QString &type, int version,
                     bool compress, bool crypted);
    QString pack(const QString &name); // returns the path written, empty when nothing was
    QList<QFWBlock> blocks(const QString &path);

    QTemporaryDir *m_dir = nullptr;
    QTemporaryDir m_boards; // a user's board file, read once with the catalogue
    QString m_oldCwd;
    Creator *m_creator = nullptr;
    QStringList m_errors;
    QString m_suggested;
    McuData m_mcu;
    QByteArray m_flasher = pattern(2000, 3, 9);
};

void TstCreator::initTestCase()
{
    // Gull is a user's board with a flasher program of its own, named by no shipped row.
    QVERIFY(m_boards.isValid());
    QVERIFY(writeFile(m_boards.filePath("gull.conf"),
                      "id=44 name=Gull mcu=MB91F467 type=467 ram=0x30000 flash=0x40000-0x14FFFF "
                      "flasher=gull-flasher.bin before=\"Open the lid.\" after=\"Close it.\" "
                      "image-board=9.2 image-types=\"1 Encoder\"\n"));
    qputenv("QUORFLASH_BOARDS_DIR", QFile::encodeName(m_boards.path()));
}

void TstCreator::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    m_oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    QVERIFY(QDir().mkpath("firmware") && QDir().mkpath("out"));
    // The flasher programs come from the user's data folder, never the working folder.
    QVERIFY(QDir().mkpath("data/quorflash/boot"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir->filePath("data")));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(m_dir->filePath("no-system-data")));
    QVERIFY(writeFile("data/quorflash/boot/flasher-467.bin", m_flasher));
    // A working folder's own "boot" is not looked at (missingFlasher).
    QVERIFY(QDir().mkpath("boot") && writeFile("boot/flasher-272.bin", m_flasher));
    QVERIFY(makeSRecords(m_dir->filePath("firmware/app.mhx"), m_mcu));
    // The creator's remembered choices of an earlier test do not carry over.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "quorvane", "quorflash").clear();
    m_creator = new Creator;
    m_errors.clear();
    m_creator->setErrorBox([this](QWidget *, const QString &title, const QString &text) {
        QCOMPARE(title, QString("Error"));
        m_errors << text;
    });
    ImageCodec::clearFillerSeed();
}

void TstCreator::cleanup()
{
    delete m_creator;
    m_creator = nullptr;
    QDir::setCurrent(m_oldCwd);
    delete m_dir;
    m_dir = nullptr;
}

void TstCreator::selectBoard(const QString &name)
{
    auto *target = w<QComboBox>("target");
    target->setCurrentIndex(target->findText(name));
    QCOMPARE(target->currentText(), name);
    // As exec() does: the first board is current without a change signal.
    QMetaObject::invokeMethod(m_creator, "slotHardware");
}

void TstCreator::createImage(const QString &file, const QString &board, const QString &type,
                             int version, bool compress, bool crypted)
{
    m_creator->setImageDialogRunner([&](Image *d) {
        d->findChild<QLineEdit *>("filename")->setText(file);
        d->findChild<QSpinBox *>("version")->setValue(version);
        auto *boards = d->findChild<QComboBox *>("boardType");
        boards->setCurrentIndex(boards->findText(board));
        auto *types = d->findChild<QComboBox *>("imageType");
        types->setCurrentIndex(types->findText(type));
        d->findChild<QCheckBox *>("compress")->setChecked(compress);
        d->findChild<QCheckBox *>("slotheader")->setChecked(true);
        d->findChild<QCheckBox *>("validated")->setChecked(true);
        d->findChild<QGroupBox *>("crypted")->setChecked(crypted);
        d->findChild<QSpinBox *>("keyId")->setValue(5);
        d->findChild<QLineEdit *>("key")->setText(key.toHex());
        d->findChild<QGroupBox *>("executable")->setChecked(true);
        d->findChild<QLineEdit *>("loadAddr")->setText("0x00030000");
        d->findChild<QLineEdit *>("entryAddr")->setText("0x00030100");
        d->setWarningBox(
            [](QWidget *, const QString &, const QString &text) { QFAIL(qPrintable(text)); });
        QTest::mouseClick(d->findChild<QPushButton *>("addBtn"), Qt::LeftButton);
        return d->result();
    });
    QMetaObject::invokeMethod(m_creator, "createImage");
}

QString TstCreator::pack(const QString &name)
{
    const QString path = name.isEmpty() ? QString() : m_dir->filePath("out/" + name);
    QString caption, filter;
    m_suggested.clear();
    m_creator->setSaveFileDialog(
        [&](QWidget *, const QString &c, const QString &dir, const QString &f) {
            caption = c;
            filter = f;
            m_suggested = dir;
            return path;
        });
    QSignalSpy created(m_creator, SIGNAL(created(QString)));
    QTest::mouseClick(w<QPushButton>("Baccept"), Qt::LeftButton);
    if (!caption.isEmpty()
        && (caption != "Save as..." || filter != "Firmware (*.qfw);;All Files (*)"))
        qWarning() << "save dialog asked with" << caption << filter;
    if (created.isEmpty())
        return QString();
    return created.first().first().toString();
}

QList<QFWBlock> TstCreator::blocks(const QString &path)
{
    QFWFile reader;
    const int rc = reader.load(path);
    if (rc != 0)
        qWarning() << "load failed" << rc;
    QList<QFWBlock> list;
    for (int i = 0; i < reader.count(); ++i)
        list << *reader.block(i);
    return list;
}

void TstCreator::form()
{
    QCOMPARE(m_creator->windowTitle(), QString("Create Firmware"));
    QCOMPARE(w<QLineEdit>("fill")->text(), QString("VARN"));
    QCOMPARE(w<QLineEdit>("required")->text(), QString(".0"));
    QCOMPARE(w<QLineEdit>("version")->text(), QString());
    QVERIFY(w<QLineEdit>("version")->validator());
    QCOMPARE(w<QPushButton>("Baccept")->text(), QString("&Pack"));
    QVERIFY(w<QPushButton>("Baccept")->isDefault());
    QCOMPARE(w<QComboBox>("target")->count(), boardCatalogue().size());
    QCOMPARE(w<QComboBox>("target")->itemText(0), boardCatalogue().first().name);
    QCOMPARE(m_creator->lastFolder(), QDir::currentPath() + "/firmware");
    QVERIFY(!w<QWidget>("guide")->isEnabled());
}

// The whole path: MCU part from srec_cat's output, one crypted and compressed image made in
// the dialog and one ready image, read back and decoded byte-exact.
void TstCreator::packMcuBoard()
{
    const QByteArray binary = pattern(3000, 5, 2) + QByteArray(700, char(0x33));
    QVERIFY(writeFile("encoder.bin", binary));
    const QByteArray readyFile = pattern(999, 13);
    const QByteArray ready = readyImage(readyFile);
    QVERIFY(writeFile("fpga.img", ready));

    selectBoard("Plover");
    QVERIFY(w<QGroupBox>("groupBox")->isChecked());
    QCOMPARE(w<QComboBox>("flasher")->currentText(), QString("flasher-467.bin"));
    w<QComboBox>("firmware")->addItem("app.mhx");
    w<QPlainTextEdit>("info")->setPlainText("Plover main firmware");
    w<QLineEdit>("version")->setText("01.10");
    w<QLineEdit>("fill")->setText("TEST");

    createImage(QDir::current().filePath("encoder.bin"), "Finch", "Encoder", 4711, true, true);
    m_creator->setOpenFileDialog(
        [](QWidget *parent, const QString &, const QString &, const QString &filter) {
            Q_ASSERT(!parent);
            Q_ASSERT(filter == "Images (*.img *.rle)");
            return QDir::current().filePath("fpga.img");
        });
    QMetaObject::invokeMethod(m_creator, "addImage");
    QCOMPARE(w<QListWidget>("imageList")->count(), 2);
    QCOMPARE(w<QLineEdit>("required")->text(), QString("2.0"));

    const QString path = pack("plover.qfw");
    QCOMPARE(m_errors, QStringList());
    QCOMPARE(path, m_dir->filePath("out/plover.qfw"));
    QCOMPARE(m_suggested, QDir::currentPath() + "/firmware/Plover.v1.10.TEST.qfw");
    QCOMPARE(m_creator->lastFolder(), m_dir->filePath("out"));
    QCOMPARE(m_creator->result(), int(QDialog::Accepted));

    const QList<QFWBlock> b = blocks(path);
    QCOMPARE(b.size(), 6);
    QList<int> types;
    for (const QFWBlock &x : b)
        types << x.type;
    QCOMPARE(
        types,
        QList<int>({ BlockHeader, BlockFlasher, BlockSectors, BlockInfo, BlockImage, BlockImage }));
    QCOMPARE(b[0].data, QByteArray("\x03\x02\x01\x10TEST", 8));
    QCOMPARE(b[1].data, m_flasher);
    SectorMap sectors;
    QVERIFY(SectorList::decode(b[2].data, &sectors));
    QCOMPARE(sectors, m_mcu.expectedSectors());
    QCOMPARE(b[3].data, QByteArray("Plover main firmware"));

    ImageCodec::DecodedImage img;
    QString error;
    QVERIFY2(ImageCodec::decodeImageData(b[4].data, key, &img, &error), qPrintable(error));
    QVERIFY(img.header.crypted);
    QCOMPARE(img.header.keyId, 5u);
    QCOMPARE(img.header.imageType, 6u);
    QCOMPARE(img.header.boardType, 0x0004000Cu);
    QCOMPARE(img.header.version, 4711u);
    QCOMPARE(img.header.flags, 0x80000001u);
    QVERIFY(img.header.validated);
    QVERIFY(img.hasSlotHeader && img.headerCrcOk && img.dataCrcOk);
    QCOMPARE(img.slot.loadAddr, 0x30000u);
    QCOMPARE(img.slot.entryAddr, 0x30100u);
    QCOMPARE(img.data, binary);

    // The ready image is copied unchanged: its raw block sits at the end of the file.
    QVERIFY(readFile(path).endsWith(ready));
    QVERIFY(ImageCodec::decodeImageData(b[5].data, QByteArray(), &img, &error));
    QCOMPARE(img.data, readyFile);
    QVERIFY(img.dataCrcOk);
    QCOMPARE(QDir(m_dir->filePath("out")).entryList(QDir::Files), QStringList({ "plover.qfw" }));
}

void TstCreator::noMcuBoard()
{
    QVERIFY(writeFile("app.img", readyImage("merlin application")));
    selectBoard("Merlin");
    QVERIFY(!w<QGroupBox>("groupBox")->isChecked());
    QVERIFY(!w<QGroupBox>("groupBox")->isEnabled());
    QCOMPARE(w<QComboBox>("flasher")->count(), 1);
    QCOMPARE(w<QComboBox>("flasher")->currentText(), QString("none"));
    w<QLineEdit>("version")->setText("2.3");
    m_creator->setOpenFileDialog([](QWidget *, const QString &, const QString &, const QString &) {
        return QString("app.img");
    });
    QMetaObject::invokeMethod(m_creator, "addImage");
    const QString path = pack("merlin.qfw");
    QVERIFY(!path.isEmpty());
    QCOMPARE(m_errors, QStringList());
    QCOMPARE(m_suggested, QDir::currentPath() + "/firmware/Merlin.v2.03.VARN.qfw");
    const QList<QFWBlock> b = blocks(path);
    QCOMPARE(b.size(), 2);
    QCOMPARE(b[0].data, QByteArray("\x0D\x02\x02\x03VARN", 8));
    QCOMPARE(b[1].type, int(BlockImage));
}

// A ready image that is not made of container blocks is refused; the other images are packed.
void TstCreator::notAnImage()
{
    selectBoard("Merlin");
    w<QLineEdit>("version")->setText("1.0");
    QVERIFY(writeFile("junk.img", "not blocks"));
    QVERIFY(writeFile("x.img", readyImage("x")));
    for (const char *name : { "junk.img", "x.img" }) {
        m_creator->setOpenFileDialog([name](QWidget *, const QString &, const QString &,
                                            const QString &) { return QString(name); });
        QMetaObject::invokeMethod(m_creator, "addImage");
    }
    // Told before the user is asked where to save; nothing is written.
    QCOMPARE(pack("junk.qfw"), QString());
    QCOMPARE(m_errors,
             QStringList({ "An error occurred:\njunk.img is not an image file (MAGIC FAILED)" }));
    QCOMPARE(m_suggested, QString());
    QCOMPARE(QDir(m_dir->filePath("out")).entryList(QDir::Files), QStringList());
}

void TstCreator::missingFlasher()
{
    // A board whose flasher program is in no "boot" of the data folders.
    selectBoard("Gull");
    QCOMPARE(w<QComboBox>("flasher")->currentText(), QString("gull-flasher.bin"));
    w<QComboBox>("firmware")->addItem("app.mhx");
    w<QLineEdit>("version")->setText("1.0");
    QVERIFY(writeFile("x.img", readyImage("x")));
    m_creator->setOpenFileDialog([](QWidget *, const QString &, const QString &, const QString &) {
        return QString("x.img");
    });
    QMetaObject::invokeMethod(m_creator, "addImage");
    QCOMPARE(pack("wren.qfw"), QString());
    QCOMPARE(m_errors, QStringList({ "An error occurred:\nboot/gull-flasher.bin not found!" }));
    QCOMPARE(QDir(m_dir->filePath("out")).entryList(QDir::Files), QStringList());
}

// A board that only a user's file adds is packed with its id, flasher program and image
// board type.
void TstCreator::userBoard()
{
    QVERIFY(writeFile("data/quorflash/boot/gull-flasher.bin", pattern(900, 4)));
    QVERIFY(writeFile("encoder.bin", pattern(500, 6)));
    selectBoard("Gull");
    QVERIFY(w<QGroupBox>("groupBox")->isChecked());
    w<QComboBox>("firmware")->addItem("app.mhx");
    w<QLineEdit>("version")->setText("1.0");
    createImage(QDir::current().filePath("encoder.bin"), "Gull", "Encoder", 3, false, false);
    const QString path = pack("gull.qfw");
    QCOMPARE(m_errors, QStringList());
    const QList<QFWBlock> b = blocks(path);
    QCOMPARE(b.size(), 4);
    QCOMPARE(b[0].type, int(BlockHeader));
    QCOMPARE(int(u8(b[0].data.at(0))), 44);
    QCOMPARE(b[1].type, int(BlockFlasher));
    QCOMPARE(b[1].data, pattern(900, 4));
    QCOMPARE(b[3].type, int(BlockImage));
    // The image header names the board type 9.2 (family 9, model 2), big-endian.
    QVERIFY(b[3].data.contains(QByteArray("\x00\x09\x00\x02", 4)));
}

void TstCreator::srecordErrors_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    const QByteArray good = "S1130000000102030405060708090A0B0C0D0E0F74\n";
    QTest::newRow("not an S-record") << QByteArray("# comment\n\n") + good + "X1130000\n"
                                     << "Firmware: [S] line expected (bad.mhx, line 4)";
    QTest::newRow("line length") << QByteArray("S1140000000102030405060708090A0B0C0D0E0F74\n")
                                 << "Firmware: wrong line length (bad.mhx, line 1)";
    QTest::newRow("checksum") << QByteArray("S1130000000102030405060708090A0B0C0D0E0F75\n")
                              << "Firmware: wrong checksum (bad.mhx, line 1)";
    // The count says 2 where one data record came before it.
    QTest::newRow("line count") << good + "S5030002FA\n"
                                << "Firmware: wrong line count (bad.mhx, line 2)";
    QTest::newRow("missing file") << QByteArray() << "gone.mhx could not be opened!";
    QTest::newRow("no data records")
        << QByteArray("# nothing\nS9030000FC\n") << "Firmware: bad.mhx holds no data records";
}

void TstCreator::srecordErrors()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    const QString name = text.isEmpty() ? "gone.mhx" : "bad.mhx";
    if (!text.isEmpty())
        QVERIFY(writeFile("firmware/bad.mhx", text));
    selectBoard("Plover");
    w<QComboBox>("firmware")->addItem(name);
    w<QLineEdit>("version")->setText("1.0");
    QVERIFY(writeFile("x.img", readyImage("x")));
    m_creator->setOpenFileDialog([](QWidget *, const QString &, const QString &, const QString &) {
        return QString("x.img");
    });
    QMetaObject::invokeMethod(m_creator, "addImage");
    // A container without its MCU part is never made: nothing is written, the creator
    // stays open.
    QCOMPARE(pack("bad.qfw"), QString());
    QCOMPARE(m_errors, QStringList({ "An error occurred:\n" + message }));
    QCOMPARE(QDir(m_dir->filePath("out")).entryList(QDir::Files), QStringList());
    QVERIFY(m_creator->result() != QDialog::Accepted);
}

void TstCreator::headerAndFileName_data()
{
    QTest::addColumn<QString>("board");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("required");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("name");
    QTest::newRow("Plover 01.05") << "Plover"
                                  << "01.05"
                                  << "VARN"
                                  << ".0" << QByteArray("\x03\x00\x01\x05VARN", 8)
                                  << "Plover.v1.05.VARN.qfw";
    QTest::newRow("minor in hex") << "Plover"
                                  << "01.10"
                                  << "VARN"
                                  << "2.0" << QByteArray("\x03\x02\x01\x10VARN", 8)
                                  << "Plover.v1.10.VARN.qfw";
    QTest::newRow("hex digit") << "Heron"
                               << "12.3a"
                               << "ab"
                               << "12.0"
                               << QByteArray("\x05\x0C\x0C\x3A"
                                             "ab\0\0",
                                             8)
                               << "Heron.v12.3a.ab.qfw";
    QTest::newRow("space in name")
        << "Osprey V2"
        << "255.99"
        << "Q1-7"
        << "3.0" << QByteArray("\x08\x03\xFF\x99Q1-7", 8) << "Osprey_V2.v255.99.Q1-7.qfw";
    // The code is replaced as store names are: no folder "...A" and file "BC.qfw".
    QTest::newRow("slash in code") << "Plover"
                                   << "1.0"
                                   << "A/BC"
                                   << ".0"
                                   << QByteArray("\x03\x00\x01\x00"
                                                 "A/BC",
                                                 8)
                                   << "Plover.v1.00.A_BC.qfw";
    QTest::newRow("unsafe characters in code") << "Plover"
                                               << "1.0"
                                               << "<?|>"
                                               << ".0"
                                               << QByteArray("\x03\x00\x01\x00"
                                                             "<?|>",
                                                             8)
                                               << "Plover.v1.00.____.qfw";
}

void TstCreator::headerAndFileName()
{
    QFETCH(QString, board);
    QFETCH(QString, version);
    QFETCH(QString, code);
    QFETCH(QString, required);
    QFETCH(QByteArray, header);
    QFETCH(QString, name);
    selectBoard(board);
    w<QGroupBox>("groupBox")->setChecked(false);
    w<QLineEdit>("version")->setText(version);
    w<QLineEdit>("fill")->setText(code);
    w<QLineEdit>("required")->setText(required);
    const QString path = pack("h.qfw");
    QCOMPARE(m_errors, QStringList());
    QCOMPARE(m_suggested, QDir::currentPath() + "/firmware/" + name);
    const QList<QFWBlock> b = blocks(path);
    QCOMPARE(b.size(), 1);
    QCOMPARE(b[0].data, header);
}

void TstCreator::versionTooLarge()
{
    selectBoard("Plover");
    w<QLineEdit>("version")->setText("256.1");
    bool asked = false;
    m_creator->setSaveFileDialog([&](QWidget *, const QString &, const QString &, const QString &) {
        asked = true;
        return QString();
    });
    QMetaObject::invokeMethod(m_creator, "accept");
    QVERIFY(!asked);
    QCOMPARE(m_errors.size(), 1);
    QVERIFY(m_errors.first().contains("256.1"));
}

void TstCreator::saveCancelledOrUnwritable()
{
    selectBoard("Merlin");
    w<QLineEdit>("version")->setText("1.0");
    QCOMPARE(pack(QString()), QString());
    QCOMPARE(m_errors, QStringList());
    QCOMPARE(m_creator->result(), 0);

    const QString path = pack("no/such/folder/x.qfw");
    QCOMPARE(path, QString());
    QCOMPARE(m_errors,
             QStringList({ "An error occurred:\n" + m_dir->filePath("out/no/such/folder/x.qfw")
                           + " could not be written!" }));
}

// A link at the chosen name (planted by someone who may write the folder) is replaced by the
// container; the file it pointed to is not touched.
void TstCreator::plantedLinkReplaced()
{
    QVERIFY(QDir().mkpath("private") && writeFile("private/secret", "the user's own"));
    QVERIFY(QFile::link(m_dir->filePath("private/secret"), m_dir->filePath("out/link.qfw")));
    QVERIFY(writeFile("app.img", readyImage("merlin application")));
    selectBoard("Merlin");
    w<QLineEdit>("version")->setText("2.3");
    m_creator->setOpenFileDialog([](QWidget *, const QString &, const QString &, const QString &) {
        return QString("app.img");
    });
    QMetaObject::invokeMethod(m_creator, "addImage");
    const QString path = pack("link.qfw");
    QCOMPARE(m_errors, QStringList());
    QCOMPARE(path, m_dir->filePath("out/link.qfw"));
    QVERIFY(!QFileInfo(path).isSymLink());
    QCOMPARE(blocks(path).size(), 2);
    QFile secret("private/secret");
    QVERIFY(secret.open(QIODevice::ReadOnly));
    QCOMPARE(secret.readAll(), QByteArray("the user's own"));
}

void TstCreator::imageList()
{
    QVERIFY(writeFile("a.bin", "aaaa"));
    QVERIFY(writeFile("b.img", readyImage("b")));
    auto *list = w<QListWidget>("imageList");
    auto *required = w<QLineEdit>("required");
    const QString a = QDir::current().filePath("a.bin");

    createImage(a, "Tern", "Encoder", 1, false, false);
    createImage(a, "Tern", "FPGA", 2, false, false);
    QCOMPARE(list->count(), 1);
    QVERIFY(m_creator->findImage(a));
    QCOMPARE(m_creator->findImage(a)->imageType, 1u); // the first record stays

    m_creator->setOpenFileDialog([](QWidget *, const QString &, const QString &, const QString &) {
        return QString("b.img");
    });
    QMetaObject::invokeMethod(m_creator, "addImage");
    QMetaObject::invokeMethod(m_creator, "addImage");
    QCOMPARE(list->count(), 2);
    QCOMPARE(required->text(), QString("2.0"));

    // Removing the only created image: the ready image does not keep the requirement.
    list->setCurrentRow(0);
    QMetaObject::invokeMethod(m_creator, "removeImage");
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->item(0)->text(), QString("b.img"));
    QVERIFY(!m_creator->findImage(a));
    QCOMPARE(required->text(), QString(".0"));
}

void TstCreator::execListsFirmwareFiles()
{
    QVERIFY(writeFile("firmware/other.mhs", "S9030000FC\n"));
    QVERIFY(writeFile("firmware/notes.txt", "x"));
    QVERIFY(QDir().mkpath("firmware/dir.mhx"));
    selectBoard("Plover");
    w<QComboBox>("firmware")->addItem("stale.mhx");
    QTimer::singleShot(0, m_creator, [this] {
        QVERIFY(m_creator->isVisible());
        m_creator->reject();
    });
    QCOMPARE(m_creator->exec(), int(QDialog::Rejected));
    auto *box = w<QComboBox>("firmware");
    QStringList files;
    for (int i = 0; i < box->count(); ++i)
        files << box->itemText(i);
    files.sort();
    QCOMPARE(files, QStringList({ "app.mhx", "other.mhs" }));
    QCOMPARE(w<QComboBox>("flasher")->currentText(), QString("flasher-467.bin"));
}

void TstCreator::failShowsCriticalBox()
{
    m_creator->setErrorBox(DialogHooks::MessageHook());
    QString seen;
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        seen = box->windowTitle() + "|" + box->text();
        box->accept();
    });
    QCOMPARE(m_creator->fail("boot/x not found!"), false);
    QCOMPARE(seen, QString("Error|An error occurred:\nboot/x not found!"));
}

void TstCreator::bufferHelpers()
{
    QByteArray a;
    m_creator->bufAppendU8(a, 0xFF);
    m_creator->bufAppendU16(a, 0x2345);
    m_creator->bufAppendU24(a, 0x89ABCDEF);
    m_creator->bufAppendU32(a, 0x01020304);
    QCOMPARE(a, QByteArray::fromHex("FF2345ABCDEF01020304"));
    m_creator->bufPeaku32(a, 0xDEADBEEF, 8);
    QCOMPARE(a, QByteArray::fromHex("FF2345ABCDEF0102DEADBEEF"));
    QByteArray d("xy");
    m_creator->bufAppendData(a, d);
    QCOMPARE(a.right(2), QByteArray("xy"));
    QByteArray r("AB");
    m_creator->bufInsertRandomData(r, 1, 300);
    m_creator->bufAppendRandomData(r, 5);
    QCOMPARE(r.size(), 307);
    QCOMPARE(r.front(), 'A');
    QCOMPARE(r.at(301), 'B');
    for (int i = 1; i < 301; ++i)
        QVERIFY(u8(r.at(i)) != 0xFF); // filler stays within 0..254
}

int main(int argc, char **argv)
{
    // The creator remembers its choices in the user's settings: a private folder for them.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication app(argc, argv);
    TstCreator tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_creator.moc"
