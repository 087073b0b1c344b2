// SPDX-License-Identifier: Apache-2.0
#include "boardtypes.h"
#include "image.h"
#include "imageinfo.h"
#include "spinbox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

// Drives the Image dialog only through its child widgets, found by object name, and checks what
// validate() and getInfo() report; each test builds its own dialog, while the temporary directory
// and its one file serve every test of the run.
class TstImageDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void boardTypeTable();
    void imageTypesFollowBoard_data();
    void imageTypesFollowBoard();
    void validationOrder_data();
    void validationOrder();
    void addButton();
    void cancelledFileDialogEmptiesName();
    void info_data();
    void info();
    void typedAddress_data();
    void typedAddress();
    void spinBoxSelectsPlaceholder();

private:
    // Looks up a child of type T by object name and aborts the whole run with qFatal when none
    // exists, so a renamed or retyped widget stops the tests at once instead of leaving a null
    // pointer to be dereferenced.
    template<class T> T *w(Image &d, const char *name)
    {
        T *c = d.findChild<T *>(QLatin1String(name));
        if (!c)
            qFatal("no widget %s", name);
        return c;
    }
    // Picks the board before the type because the type list is refilled for each board; a type the
    // board does not offer makes findText return -1 and the check below fails. QVERIFY only
    // returns from this helper, so the caller goes on, but the failure is recorded.
    void selectBoard(Image &d, const QString &board, const QString &type);

    // Created once for the run and removed with the test object; it holds the one existing file
    // and the never-created missing.bin.
    QTemporaryDir m_dir;
    // Path of a file that exists with content "bitstream", used wherever a valid filename is
    // needed.
    QString m_file;
};

// Runs once before any test, so m_file exists for all of them; the QFile closes and flushes when
// it leaves scope.
void TstImageDialog::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_file = m_dir.filePath("fpga.bin");
    QFile f(m_file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("bitstream");
}

void TstImageDialog::selectBoard(Image &d, const QString &board, const QString &type)
{
    auto *boards = w<QComboBox>(d, "boardType");
    boards->setCurrentIndex(boards->findText(board));
    auto *types = w<QComboBox>(d, "imageType");
    types->setCurrentIndex(types->findText(type));
    QVERIFY(types->currentText() == type);
}

void TstImageDialog::boardTypeTable()
{
    QStringList names;
    for (const BoardInfo &b : boardTypes())
        names << b.name;
    // The exact order matters: the dialog's combo box lists boards in this order, so index 6 must
    // be "Finch V2".
    QCOMPARE(names,
             QStringList({ "Heron", "Plover", "Harrier", "Merlin", "Wren V5", "Wren V4", "Finch V2",
                           "Tern", "Godwit", "Finch", "Lapwing" }));
    // The dialog offers the table in its order, the first board's types first.
    Image d;
    auto *boards = w<QComboBox>(d, "boardType");
    QCOMPARE(boards->count(), boardTypes().size());
    QCOMPARE(boards->itemText(6), QString("Finch V2"));
    auto *types = w<QComboBox>(d, "imageType");
    // The first board, Heron, offers twelve image types.
    QCOMPARE(types->count(), 12);
    QCOMPARE(types->itemText(8), QString("AWGN"));
    // Type ids are not positions: the ninth entry (AWGN) has id 10.
    QCOMPARE(boardTypes().at(0).imageTypes.at(8).id, 10);
    QCOMPARE(boardTypes().at(4).boardType(), 0x00010006u);
}

// Each row names a board, the full type list it must offer, the type to pick, and the ids
// getInfo() must then report, e.g. Finch with Encoder gives image type 6 and board type
// 0x0004000C.
void TstImageDialog::imageTypesFollowBoard_data()
{
    QTest::addColumn<QString>("board");
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<QString>("pick");
    QTest::addColumn<uint>("imageType");
    QTest::addColumn<uint>("boardType");
    QTest::newRow("Merlin") << "Merlin" << QStringList({ "Bootloader", "Application" })
                            << "Application" << 1u << 0x00070001u;
    QTest::newRow("Finch encoder")
        << "Finch" << QStringList({ "FPGA", "Encoder" }) << "Encoder" << 6u << 0x0004000Cu;
    QTest::newRow("Wren V4 DVB-S/S2")
        << "Wren V4" << QStringList({ "Encoder", "DVB-S", "DVB-S/S2" }) << "DVB-S/S2" << 8u
        << 0x00010007u;
}

void TstImageDialog::imageTypesFollowBoard()
{
    QFETCH(QString, board);
    QFETCH(QStringList, types);
    QFETCH(QString, pick);
    QFETCH(uint, imageType);
    QFETCH(uint, boardType);
    Image d;
    selectBoard(d, board, pick);
    auto *box = w<QComboBox>(d, "imageType");
    QStringList offered;
    // Collects every offered label so the whole list, not only the picked one, is compared.
    for (int i = 0; i < box->count(); ++i)
        offered << box->itemText(i);
    QCOMPARE(offered, types);
    ImageInfo info;
    d.getInfo(&info);
    QCOMPARE(info.imageType, imageType);
    QCOMPARE(info.boardType, boardType);
}

void TstImageDialog::validationOrder_data()
{
    QTest::addColumn<bool>("file");
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("crypted");
    QTest::addColumn<int>("keyId");
    QTest::addColumn<int>("keyDigits");
    QTest::addColumn<bool>("executable");
    QTest::addColumn<QString>("load");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("field"); // empty: valid
    // Each rule is checked before the next: every row breaks the rules after its own, too.
    QTest::newRow("no file") << false << -1 << true << 0 << 0 << true << ""
                             << ""
                             << "filename";
    QTest::newRow("no version") << true << -1 << true << 0 << 0 << true << ""
                                << ""
                                << "version";
    QTest::newRow("no key id") << true << 0 << true << 0 << 0 << true << ""
                               << ""
                               << "encryption key id";
    // The key must have exactly 32 hex digits: 31 is rejected, and the next row with 32 passes,
    // with executable off so the address rules do not apply.
    QTest::newRow("31 digits") << true << 3 << true << 1 << 31 << true << ""
                               << ""
                               << "encryption key";
    QTest::newRow("32 digits") << true << 3 << true << 1 << 32 << false << ""
                               << ""
                               << "";
    // With encryption off neither key id nor key is checked, and 999999999 is still an accepted
    // version.
    QTest::newRow("not crypted, no key") << true << 999999999 << false << 0 << 0 << false << ""
                                         << ""
                                         << "";
    // "0x" without digits fails at the load address, before the unreadable entry is looked at.
    QTest::newRow("load address only 0x") << true << 3 << false << 0 << 0 << true << "0x"
                                          << "zz"
                                          << "load address";
    // A load address without the 0x prefix is read, so the failure falls on the entry.
    QTest::newRow("entry address not hex") << true << 3 << false << 0 << 0 << true << "30000"
                                           << "0xzz"
                                           << "entry address";
    QTest::newRow("no entry address") << true << 3 << false << 0 << 0 << true << "0x30000"
                                      << ""
                                      << "entry address";
    // 0xFFFFFFFF is the largest entry that fits, and it passes.
    QTest::newRow("addresses") << true << 3 << false << 0 << 0 << true << "30000"
                               << "0xFFFFFFFF"
                               << "";
}

void TstImageDialog::validationOrder()
{
    QFETCH(bool, file);
    QFETCH(int, version);
    QFETCH(bool, crypted);
    QFETCH(int, keyId);
    QFETCH(int, keyDigits);
    QFETCH(bool, executable);
    QFETCH(QString, load);
    QFETCH(QString, entry);
    QFETCH(QString, field);
    Image d;
    // missing.bin is never created, so the "no file" row fails the filename check.
    w<QLineEdit>(d, "filename")->setText(file ? m_file : m_dir.filePath("missing.bin"));
    w<QSpinBox>(d, "version")->setValue(version);
    w<QGroupBox>(d, "crypted")->setChecked(crypted);
    w<QSpinBox>(d, "keyId")->setValue(keyId);
    // Takes the first keyDigits characters of a 32-digit key, e.g. 31 gives a key one digit short;
    // 0 gives an empty key.
    w<QLineEdit>(d, "key")->setText(QString("0123456789ABCDEF0123456789ABCDEF").left(keyDigits));
    w<QGroupBox>(d, "executable")->setChecked(executable);
    w<QLineEdit>(d, "loadAddr")->setText(load);
    w<QLineEdit>(d, "entryAddr")->setText(entry);
    QString got;
    // validate() returns true exactly when it names no field, and puts the name of the first
    // broken rule into got.
    QCOMPARE(d.validate(got), field.isEmpty());
    QCOMPARE(got, field);
}

void TstImageDialog::addButton()
{
    Image d;
    QStringList warnings;
    // Replaces the modal warning box with a recorder, so a click on Add never blocks the test.
    d.setWarningBox(
        [&](QWidget *, const QString &title, const QString &text) { warnings << title << text; });
    d.show();
    w<QLineEdit>(d, "filename")->setText(m_file);
    QTest::mouseClick(w<QPushButton>(d, "addBtn"), Qt::LeftButton);
    // With only a filename set, the unset version is the one rule broken: Add warns once and
    // leaves the dialog open.
    QCOMPARE(warnings,
             QStringList({ "Invalid Input",
                           "Invalid data in field <version>: expected a whole "
                           "number from 0 to 999999999" }));
    QVERIFY(d.isVisible());

    w<QSpinBox>(d, "version")->setValue(12);
    QTest::mouseClick(w<QPushButton>(d, "addBtn"), Qt::LeftButton);
    // No new warning: the list still holds just the first title and text.
    QCOMPARE(warnings.size(), 2);
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QVERIFY(!d.isVisible());
}

void TstImageDialog::cancelledFileDialogEmptiesName()
{
    Image d;
    QStringList asked;
    // Stands in for the file dialog and returns an empty name, as a cancelled dialog does; the
    // starting folder it receives is the current filename.
    d.setOpenFileDialog(
        [&](QWidget *, const QString &caption, const QString &dir, const QString &filter) {
            asked << caption << dir << filter;
            return QString();
        });
    QStringList warnings;
    d.setWarningBox([&](QWidget *, const QString &, const QString &text) { warnings << text; });
    w<QLineEdit>(d, "filename")->setText(m_file);
    w<QSpinBox>(d, "version")->setValue(1);
    QTest::mouseClick(w<QPushButton>(d, "fileBtn"), Qt::LeftButton);
    QCOMPARE(asked, QStringList({ "Select Image", m_file, "Image (*);;All Files (*)" }));
    // A cancel clears the filename instead of keeping the old one, so Add then warns about the
    // filename.
    QCOMPARE(w<QLineEdit>(d, "filename")->text(), QString());
    QTest::mouseClick(w<QPushButton>(d, "addBtn"), Qt::LeftButton);
    QCOMPARE(warnings,
             QStringList({ "Invalid data in field <filename>: expected the name of an "
                           "existing file" }));
}

void TstImageDialog::info_data()
{
    QTest::addColumn<bool>("compress");
    QTest::addColumn<bool>("executable");
    QTest::addColumn<QString>("load");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<uint>("flags");
    QTest::addColumn<uint>("loadAddr");
    QTest::addColumn<uint>("entryAddr");
    // Executable sets flag 0x80000000 and compression adds 0x1, so the compressed executable row
    // expects 0x80000001.
    QTest::newRow("executable") << false << true << "0x00030000"
                                << "0x80000000" << 0x80000000u << 0x30000u << 0x80000000u;
    QTest::newRow("compressed executable")
        << true << true << "0x12345678"
        << "0x7FFFFFFF" << 0x80000001u << 0x12345678u << 0x7FFFFFFFu;
    // Hex letters pass; an address that cannot be read stays 0 (validate() warns of it).
    QTest::newRow("entry with letters") << false << true << ""
                                        << "0x0003A0F0" << 0x80000000u << 0u << 0x3A0F0u;
    QTest::newRow("load with letters") << false << true << "0x0003A0F0"
                                       << "0x00000000" << 0x80000000u << 0x3A0F0u << 0u;
    QTest::newRow("entry not a number") << false << true << "0x00000010"
                                        << "0xzz" << 0x80000000u << 0x10u << 0u;
    // Without executable both addresses are reported as 0 even though the fields hold text.
    QTest::newRow("not executable") << true << false << "0x00030000"
                                    << "0x00030000" << 0x1u << 0u << 0u;
}

void TstImageDialog::info()
{
    QFETCH(bool, compress);
    QFETCH(bool, executable);
    QFETCH(QString, load);
    QFETCH(QString, entry);
    QFETCH(uint, flags);
    QFETCH(uint, loadAddr);
    QFETCH(uint, entryAddr);
    Image d;
    w<QLineEdit>(d, "filename")->setText(m_file);
    w<QSpinBox>(d, "version")->setValue(123456789);
    w<QCheckBox>(d, "compress")->setChecked(compress);
    w<QCheckBox>(d, "validated")->setChecked(true);
    w<QCheckBox>(d, "slotheader")->setChecked(true);
    w<QGroupBox>(d, "crypted")->setChecked(true);
    w<QSpinBox>(d, "keyId")->setValue(77);
    // Lower-case hex digits give the same key bytes as the upper-case form compared below.
    w<QLineEdit>(d, "key")->setText("00112233445566778899aabbccddeeff");
    w<QGroupBox>(d, "executable")->setChecked(executable);
    w<QLineEdit>(d, "loadAddr")->setText(load);
    w<QLineEdit>(d, "entryAddr")->setText(entry);
    ImageInfo info;
    d.getInfo(&info);
    QCOMPARE(info.flags, flags);
    QCOMPARE(info.loadAddr, loadAddr);
    QCOMPARE(info.entryAddr, entryAddr);
    QCOMPARE(info.version, 123456789u);
    QCOMPARE(info.filename, m_file);
    QVERIFY(info.crypted && info.validated && info.slotHeader);
    QCOMPARE(info.keyId, 77u);
    QCOMPARE(info.key, QByteArray::fromHex("00112233445566778899AABBCCDDEEFF"));
    QCOMPARE(info.boardType, 0x00010001u); // first board, first type
    QCOMPARE(info.imageType, 0u);
}

// Typed as a user types, key by key: the field keeps what it takes, and "Add" warns about an
// address that cannot be read.
void TstImageDialog::typedAddress_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<uint>("loadAddr");
    QTest::addColumn<bool>("accepted");
    // Each row gives what is typed, what the field then shows, the load address getInfo() reads
    // and whether Add closes the dialog.
    QTest::newRow("digits only") << "30000"
                                 << "30000" << 0x30000u << true;
    QTest::newRow("with 0x and letters") << "0x0003a0f0"
                                         << "0x0003a0f0" << 0x3A0F0u << true;
    QTest::newRow("top bit set") << "0X80000000"
                                 << "0X80000000" << 0x80000000u << true;
    // The field takes at most eight digits, so the ninth key is dropped and 0x12345678 remains.
    QTest::newRow("ninth digit refused") << "123456789"
                                         << "12345678" << 0x12345678u << true;
    // Keys that are not hex digits are refused one by one, leaving "30" from "z3g0".
    QTest::newRow("non-hex keys refused") << "z3g0"
                                          << "30" << 0x30u << true;
    // The field keeps "0x" and an empty text, but Add rejects both and the address reads as 0.
    QTest::newRow("0x without digits") << "0x"
                                       << "0x" << 0u << false;
    QTest::newRow("nothing typed") << ""
                                   << "" << 0u << false;
}

void TstImageDialog::typedAddress()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(uint, loadAddr);
    QFETCH(bool, accepted);
    Image d;
    QStringList warnings;
    d.setWarningBox([&](QWidget *, const QString &, const QString &text) { warnings << text; });
    d.show();
    // Key events are delivered only to a shown, exposed window.
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    w<QLineEdit>(d, "filename")->setText(m_file);
    w<QSpinBox>(d, "version")->setValue(1);
    w<QGroupBox>(d, "executable")->setChecked(true);
    auto *load = w<QLineEdit>(d, "loadAddr");
    load->setFocus();
    // Types key by key so the field's input rules apply to each character, unlike setText.
    QTest::keyClicks(load, typed);
    QTest::keyClicks(w<QLineEdit>(d, "entryAddr"), "30100");
    QCOMPARE(load->text(), shown);

    QTest::mouseClick(w<QPushButton>(d, "addBtn"), Qt::LeftButton);
    // The dialog hides only when Add accepted its input.
    QCOMPARE(d.isVisible(), !accepted);
    QCOMPARE(warnings,
             accepted ? QStringList()
                      : QStringList { "Invalid data in field <load address>: expected a "
                                      "hexadecimal number of 1 to 8 digits" });
    // getInfo() still works after a rejected Add: an unreadable load address comes back as 0, the
    // entry as typed.
    ImageInfo info;
    d.getInfo(&info);
    QCOMPARE(info.loadAddr, loadAddr);
    QCOMPARE(info.entryAddr, 0x30100u);
    // Only the executable flag is set, since compression was never checked.
    QCOMPARE(info.flags, 0x80000000u);
}

// The version SpinBox shows the text "Version Number" while unset; focus by Tab must select all of
// it so typing replaces it rather than appending.
void TstImageDialog::spinBoxSelectsPlaceholder()
{
    Image d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // Focus changes only take effect in the active window.
    d.activateWindow();
    auto *version = w<SpinBox>(d, "version");
    auto *edit = version->findChild<QLineEdit *>();
    QVERIFY(edit);
    QCOMPARE(version->text(), QString("Version Number"));
    version->setFocus(Qt::TabFocusReason);
    // The selection may be made after the focus event is handled, so the comparison is retried
    // while the event loop runs.
    QTRY_COMPARE(edit->selectedText(), QString("Version Number"));
    // Typing replaces the placeholder; from then on nothing is held selected.
    QTest::keyClicks(version, "42");
    QCOMPARE(version->value(), 42);
    QTRY_VERIFY(!edit->hasSelectedText());
}

// Creates the application object and runs every private slot as a test, each data row separately.
QTEST_MAIN(TstImageDialog)
#include "tst_imagedialog.moc"
