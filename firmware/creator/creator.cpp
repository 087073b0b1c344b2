// SPDX-License-Identifier: Apache-2.0
#include "creator.h"

#include "datafiles.h"
#include "firmwarepack.h"
#include "image.h"
#include "imagecodec.h"
#include "imageinfo.h"
#include "logcategories.h"
#include "qfwwriter.h"
#include "safesavefile.h"
#include "savefile.h"
#include "screenfit.h"
#include "ui_creator.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QDataStream>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QSettings>
#include <QtEndian>

Creator::Creator(QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , ui(new Ui::CreatorUI)
{
    ui->setupUi(this);
    // Where the save dialog starts. accept() moves it to the folder of each container that is
    // saved.
    m_lastFolder = QDir::currentPath() + QStringLiteral("/firmware");
    // Kept as a copy, and searched by name in currentBoard() and by id in boardName(). The target
    // box lists the same names in the same order.
    m_boards = boardCatalogue();
    for (const BoardInfo &b : m_boards)
        ui->target->addItem(b.name);
    // String-based connections are checked at run time: a misspelled slot only logs a warning and
    // never fires.
    connect(ui->target, SIGNAL(currentIndexChanged(int)), this, SLOT(slotHardware()));
    connect(ui->flasher, SIGNAL(currentIndexChanged(int)), this, SLOT(slotFlasher()));
    connect(ui->firmware, SIGNAL(currentIndexChanged(int)), this, SLOT(slotFirmware()));
    // major.minor, the minor may hold hex digits (the header takes it as hex).
    ui->version->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("\\d{0,3}(\\.[0-9a-fA-F]{0,3})?")), ui->version));
    // Runs after the connections, so restoring a stored board that changes the index also runs
    // slotHardware().
    loadChoices();
}

namespace {

QSettings *choiceStore(QObject *parent)
{
    // A new settings object for each load or save, in the user's native store. The caller deletes
    // it as soon as the group has been read or written.
    return new QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("quorvane"),
                         QStringLiteral("quorflash"), parent);
}

} // namespace

void Creator::loadChoices()
{
    QSettings *s = choiceStore(this);
    s->beginGroup(QStringLiteral("creator"));
    // A stored name that is no longer in the box gives -1, and the board already shown stays.
    const int board = ui->target->findText(s->value(QStringLiteral("board")).toString());
    if (board >= 0)
        ui->target->setCurrentIndex(board);
    ui->version->setText(s->value(QStringLiteral("version")).toString());
    // The fill code is only replaced once one has been stored, so a first run keeps the form's own
    // text.
    if (s->contains(QStringLiteral("code")))
        ui->fill->setText(s->value(QStringLiteral("code")).toString());
    m_srecord = s->value(QStringLiteral("srecord")).toString();
    delete s;
}

void Creator::saveChoices()
{
    QSettings *s = choiceStore(this);
    s->beginGroup(QStringLiteral("creator"));
    s->setValue(QStringLiteral("board"), ui->target->currentText());
    s->setValue(QStringLiteral("version"), ui->version->text());
    s->setValue(QStringLiteral("code"), ui->fill->text());
    s->setValue(QStringLiteral("srecord"), m_srecord);
    // Deleting the QSettings object writes the pending values out to the store.
    delete s;
}

Creator::~Creator()
{
    qCDebug(lcStore, "~CFW");
    delete ui;
}

int Creator::exec()
{
    // The S-record files are listed afresh at every opening, by name; the one chosen last
    // stays chosen, and none is chosen for the user when it is gone.
    if (!ui->firmware->currentText().isEmpty())
        m_srecord = ui->firmware->currentText();
    ui->firmware->clear();
    ui->firmware->addItems(QDir(QStringLiteral("firmware"))
                               .entryList({ QStringLiteral("*.mh*") }, QDir::Files, QDir::Name));
    // With nothing remembered, a single file is chosen and two or more leave the box empty. A
    // remembered name that is gone gives -1 from findText(), so nothing is selected.
    ui->firmware->setCurrentIndex(m_srecord.isEmpty() ? (ui->firmware->count() == 1 ? 0 : -1)
                                                      : ui->firmware->findText(m_srecord));
    // Called directly because the target index may be unchanged since the last opening. The
    // flasher box must still match the board shown.
    slotHardware();
    // As tall as the content wants, as far as the screen allows; the rest scrolls.
    if (QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        const QSize content = ui->scrollContents->sizeHint();
        // For example, an available height of 1040 gives room 880. Content 1200 pixels tall is cut
        // to 880 and scrolls; content 60 pixels tall is raised to the 100 pixel floor.
        const int room = screen->availableGeometry().height() - 160;
        // The vertical scroll bar's width is added so that a bar, once shown, does not cover the
        // content.
        ui->scroll->setMinimumSize(content.width()
                                       + ui->scroll->verticalScrollBar()->sizeHint().width(),
                                   qMax(100, qMin(content.height(), room)));
    }
    adjustSize();
    centreAndFit(this, parentWidget());
    return QDialog::exec();
}

void Creator::closeEvent(QCloseEvent *event)
{
    // The event keeps its default accepted state, so the window closes with no further step.
    Q_UNUSED(event);
}

void Creator::slotFirmware() { }

void Creator::slotFlasher() { }

BoardInfo Creator::currentBoard() const
{
    const QString name = ui->target->currentText();
    for (const BoardInfo &b : m_boards) {
        if (b.name == name)
            return b;
    }
    return BoardInfo();
}

QString Creator::boardName(int boardId) const
{
    for (const BoardInfo &b : m_boards) {
        if (b.boardId == boardId)
            return b.name;
    }
    // An id not in the catalogue gives "Unknown.Board.<id>". That text becomes part of the
    // proposed file name.
    return tr("Unknown.Board.%1").arg(boardId);
}

void Creator::slotHardware()
{
    const BoardInfo board = currentBoard();
    const bool mcu = !board.mcuName.isEmpty();
    ui->flasher->clear();
    // A board without an MCU name unchecks and locks the group, so packAll() leaves the flasher
    // and sector list out.
    ui->groupBox->setChecked(mcu);
    ui->groupBox->setEnabled(mcu);
    // A board without MCU part shows "none", as the box is never empty.
    const QString flasher = mcu ? board.flasher : QStringLiteral("none");
    if (!flasher.isEmpty())
        ui->flasher->addItem(flasher);
}

void Creator::updateRequiredVersion()
{
    ui->required->setText(FirmwarePack::requiredText(ui->imageList->count() > 0));
}

ImageInfo *Creator::findImage(const QString &fileName) const
{
    for (ImageInfo *info : m_images) {
        if (info->filename == fileName)
            return info;
    }
    return nullptr;
}

void Creator::createImage()
{
    Image dialog(this);
    // The runner lets tests answer the image dialog without a modal loop.
    const int result = m_runImage ? m_runImage(&dialog) : dialog.exec();
    if (result != QDialog::Accepted)
        return;
    ImageInfo *info = new ImageInfo(this);
    dialog.getInfo(info);
    // When the file name is already listed, the new record is deleted and the row that is already
    // there stays as it was.
    if (ui->imageList->findItems(info->filename, Qt::MatchExactly).isEmpty()) {
        m_images.append(info);
        ui->imageList->addItem(info->filename);
    } else {
        delete info;
    }
    updateRequiredVersion();
}

void Creator::addImage()
{
    const QString filter = tr("Images (*.img *.rle)");
    const QString path = m_openFile
        ? m_openFile(nullptr, QString(), QString(), filter)
        : QFileDialog::getOpenFileName(nullptr, QString(), QString(), filter);
    // A file added here gets no ImageInfo, so writeImage() copies it unchanged as container
    // blocks. A cancelled dialog (empty path) or a path already listed adds nothing.
    if (!path.isEmpty() && ui->imageList->findItems(path, Qt::MatchExactly).isEmpty())
        ui->imageList->addItem(path);
    updateRequiredVersion();
}

void Creator::removeImage()
{
    QListWidgetItem *item = ui->imageList->currentItem();
    // takeItem() hands ownership of the row back, so the row is deleted here, after its text has
    // been used to find the record.
    if (item && item->isSelected()) {
        ui->imageList->takeItem(ui->imageList->row(item));
        // Rows added by addImage() have no record, and findImage() then returns null.
        if (ImageInfo *info = findImage(item->text())) {
            m_images.removeOne(info);
            delete info;
        }
        delete item;
    }
    if (m_images.isEmpty())
        ui->required->setText(FirmwarePack::requiredText(false));
}

bool Creator::fail(const QString &message)
{
    qCDebug(lcStore, "CFW: fail: %s", qPrintable(message));
    const QString title = tr("Error");
    const QString text = tr("An error occurred:\n") + message;
    // With a hook set, no message box is shown. The false result lets callers write "return
    // fail(...)".
    if (m_errorBox)
        m_errorBox(this, title, text);
    else
        QMessageBox::critical(this, title, text);
    return false;
}

bool Creator::loadSRecords(const QString &fileName, int sectorSize)
{
    QString error;
    // The path is relative to the current directory. The reader fills the sector map and the error
    // text.
    if (!::loadSRecords(QStringLiteral("firmware/") + fileName, sectorSize, &m_sectors, &error,
                        fileName))
        return fail(error);
    return true;
}

// Stores into this dialog's own sector map.
void Creator::storeRecord(const QByteArray &data, u32 address, int sectorSize)
{
    ::storeRecord(m_sectors, data, address, sectorSize);
}

void Creator::accept()
{
    const QString version = ui->version->text();
    QString message;
    // Both parts of the version are needed; a version the header cannot hold would be
    // stored wrapped. Refused while the dialog is still open.
    if (!QRegularExpression(QStringLiteral("^\\d{1,3}\\.[0-9a-fA-F]{1,3}$"))
             .match(version)
             .hasMatch()) {
        fail(tr("Version: enter the major and the minor version, for example 1.05."));
        return;
    }
    // This catches what the pattern allows but the header cannot hold: "999.1" has major 999 >
    // 255, and "1.100" has minor 0x100.
    if (!FirmwarePack::checkVersion(version, &message)) {
        fail(message);
        return;
    }
    // Every input is read and checked before the user is asked where to save: an error
    // writes nothing and imports nothing.
    QByteArray bytes;
    // packAll() has already told the user what went wrong.
    if (!packAll(&bytes))
        return;

    const BoardInfo board = currentBoard();
    const QString code = ui->fill->text();
    // For example, board "X", version "1.a" and code "AB" give "X.v1.0a.AB.qfw" before sanitizing,
    // since the minor 0xa is printed as two hex digits.
    const QString name = FirmwarePack::defaultFileName(boardName(board.boardId), version, code);
    const QString caption = tr("Save as...");
    const QString start = m_lastFolder + QLatin1Char('/') + name;
    const QString filter = QStringLiteral("Firmware (*.qfw);;All Files (*)");
    const QString path = m_saveFile ? m_saveFile(this, caption, start, filter)
                                    : QFileDialog::getSaveFileName(this, caption, start, filter);
    // A cancelled save writes nothing and leaves the dialog open.
    if (path.isEmpty())
        return;

    // Written beside the target and renamed when complete: a failure never leaves a
    // half-written container under the chosen name, and an old one keeps its content.
    SafeSaveFile file(path);
    QString error;
    if (!file.open(QIODevice::WriteOnly)) {
        fail(path + tr(" could not be written!"));
        return;
    }
    // Until every byte is taken: a short write is followed by one that says why.
    if (!SaveFile::writeAll(file, bytes, &error)) {
        SaveFile::discard(file);
    } else if (SaveFile::commit(file, &error)) {
        error.clear();
    } else if (error.isEmpty()) {
        error = tr("unknown error");
    }
    if (!error.isEmpty()) {
        qCDebug(lcStore, "CFW: write error: %s", qPrintable(error));
        fail(path + tr(" could not be written!") + QStringLiteral(" (%1)").arg(error));
        return;
    }
    m_lastFolder = QFileInfo(path).absolutePath();
    if (!ui->firmware->currentText().isEmpty())
        m_srecord = ui->firmware->currentText();
    saveChoices();
    // The dialog is closed before created() is emitted, so receivers of the signal already see it
    // closed.
    QDialog::accept();
    emit created(path);
}

bool Creator::packAll(QByteArray *out)
{
    const BoardInfo board = currentBoard();
    // Every block goes into *out in memory. The stream only carries the buffer to the append
    // methods, and each of them writes through its own QFWWriter on that same device.
    QBuffer buffer(out);
    buffer.open(QIODevice::WriteOnly);
    QDataStream stream(&buffer);
    stream.setByteOrder(QDataStream::BigEndian);
    // Reset on every packing, so a failure from an earlier attempt does not carry over.
    m_packFailed = false;
    m_writeFailed = false;
    m_writeError.clear();
    QFWWriter writer(&buffer);
    if (!writer.writeHeader(FirmwarePack::makeHeader(board.boardId, ui->version->text(),
                                                     ui->fill->text(), ui->required->text())))
        return fail(writer.errorString());
    // The group is checked only for boards with an MCU part (see slotHardware()).
    if (ui->groupBox->isChecked())
        appendFirmwareToOutput(stream);
    // The loop stops at the first image that fails, so later images are not tried and only one
    // error is shown.
    for (int i = 0; i < ui->imageList->count() && !m_packFailed && !m_writeFailed; ++i)
        appendImageToOutput(stream, ui->imageList->item(i)->text());
    // A device failure is reported once, here. Failed parts have already reported themselves.
    if (m_writeFailed)
        return fail(m_writeError);
    return !m_packFailed;
}

void Creator::appendFirmwareToOutput(QDataStream &out)
{
    // Set first, so that each early return below leaves the container marked as failed.
    m_packFailed = true; // until the part is written
    if (ui->firmware->currentText().isEmpty()) {
        fail(tr("Firmware: choose an S-record file (the folder %1 holds the files offered).")
                 .arg(QDir(QStringLiteral("firmware")).absolutePath()));
        return;
    }
    // The sectors are 512 bytes each. loadSRecords() reports its own failure.
    if (!loadSRecords(ui->firmware->currentText(), FirmwarePack::SectorSize))
        return;
    if (m_sectors.isEmpty()) {
        fail(tr("Firmware: %1 holds no data records").arg(ui->firmware->currentText()));
        return;
    }
    QFWWriter writer(out.device());
    QString message;
    // A flasher program that is not shipped is reported by its name in the data folder.
    const QString flasher = QStringLiteral("boot/") + ui->flasher->currentText();
    // An empty result means the flasher was not found in the data folder.
    const QString located = DataFiles::locate(flasher);
    if (located.isEmpty()) {
        fail(flasher + tr(" not found!"));
        return;
    }
    const FirmwarePack::Status status
        = FirmwarePack::writeMcuPart(writer, m_sectors, located, ui->info->toPlainText(), &message);
    if (status == FirmwarePack::Failed) {
        fail(message);
        return;
    }
    if (status == FirmwarePack::WriteError) {
        // Not shown here; packAll() reports it once.
        m_writeFailed = true;
        m_writeError = message;
        return;
    }
    // Cleared only after the whole MCU part has been written.
    m_packFailed = false;
}

void Creator::appendImageToOutput(QDataStream &out, QString filename)
{
    QFWWriter writer(out.device());
    QString message;
    const FirmwarePack::Status status
        = FirmwarePack::writeImage(writer, filename, findImage(filename), &message);
    // Failed stops packing in packAll(), so a missing image drops the whole container.
    if (status == FirmwarePack::Failed) {
        m_packFailed = true;
        fail(message);
    } else if (status == FirmwarePack::WriteError) {
        m_writeFailed = true;
        m_writeError = message;
    }
}

void Creator::bufAppendU8(QByteArray &array, u8 value)
{
    array.append(char(value));
}

void Creator::bufAppendU16(QByteArray &array, u16 value)
{
    char b[2];
    // Big-endian, like every buf method here.
    qToBigEndian(value, b);
    array.append(b, 2);
}

void Creator::bufAppendU24(QByteArray &array, u32 value)
{
    char b[4];
    qToBigEndian(value, b);
    // The value is written as four bytes and the first is dropped: 0x12345678 gives 34 56 78, and
    // the top byte is lost.
    array.append(b + 1, 3);
}

void Creator::bufAppendU32(QByteArray &array, u32 value)
{
    char b[4];
    qToBigEndian(value, b);
    array.append(b, 4);
}

void Creator::bufInsertRandomData(QByteArray &array, int pos, int cnt)
{
    qCDebug(lcStore, "bufAppendRandomData(%i)", cnt);
    // The filler bytes come from ImageCodec and are inserted before index pos.
    array.insert(pos, ImageCodec::fillerBytes(cnt));
}

void Creator::bufAppendRandomData(QByteArray &array, int cnt)
{
    qCDebug(lcStore, "bufAppendRandomData(%i)", cnt);
    array.append(ImageCodec::fillerBytes(cnt));
}

void Creator::bufAppendData(QByteArray &array, QByteArray &data)
{
    array.append(data);
}

// Overwrites four bytes at index at, big-endian, and pads with zeros when the array is too short.
// For example, a 2-byte array with at 4 gets 6 zeros, giving size 8, and then bytes 4 to 7 are
// written. A negative index changes nothing.
void Creator::bufPeaku32(QByteArray &array, u32 value, int at)
{
    if (at < 0)
        return;
    if (array.size() < at + 4)
        array.append(QByteArray(at + 4 - array.size(), '\0'));
    qToBigEndian(value, array.data() + at);
}
