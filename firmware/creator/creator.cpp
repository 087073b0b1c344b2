// SPDX-License-Identifier: Apache-2.0
#include "creator.h"

#include "datafiles.h"
#include "firmwarepack.h"
#include "image.h"
#include "imagecodec.h"
#include "imageinfo.h"
#include "logcategories.h"
#include "qfwwriter.h"
#include "savefile.h"
#include "ui_creator.h"

#include <QCloseEvent>
#include <QDataStream>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSaveFile>
#include <QtEndian>

Creator::Creator(QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , ui(new Ui::CreatorUI)
{
    ui->setupUi(this);
    m_lastFolder = QDir::currentPath() + QStringLiteral("/firmware");
    m_boards = boardCatalogue();
    for (const CPUInfo &b : m_boards)
        ui->target->addItem(b.name);
    connect(ui->target, SIGNAL(currentIndexChanged(int)), this, SLOT(slotHardware()));
    connect(ui->flasher, SIGNAL(currentIndexChanged(int)), this, SLOT(slotFlasher()));
    connect(ui->firmware, SIGNAL(currentIndexChanged(int)), this, SLOT(slotFirmware()));
}

Creator::~Creator()
{
    qCDebug(lcStore, "~CFW");
    delete ui;
}

int Creator::exec()
{
    // The S-record files are listed afresh at every opening.
    ui->firmware->clear();
    ui->firmware->addItems(
        QDir(QStringLiteral("firmware"))
            .entryList({ QStringLiteral("*.mh*") }, QDir::Files, QDir::Unsorted));
    slotHardware();
    return QDialog::exec();
}

void Creator::closeEvent(QCloseEvent *event)
{
    Q_UNUSED(event);
}

void Creator::slotFirmware() { }

void Creator::slotFlasher() { }

CPUInfo Creator::currentBoard() const
{
    const QString name = ui->target->currentText();
    for (const CPUInfo &b : m_boards) {
        if (b.name == name)
            return b;
    }
    return CPUInfo();
}

QString Creator::boardName(int boardId) const
{
    for (const CPUInfo &b : m_boards) {
        if (b.boardId == boardId)
            return b.name;
    }
    return tr("Unknown.Board.%1").arg(boardId);
}

void Creator::slotHardware()
{
    const int cpuType = currentBoard().cpuType;
    ui->flasher->clear();
    ui->groupBox->setChecked(cpuType != 0);
    ui->groupBox->setEnabled(cpuType != 0);
    const QString flasher = FirmwarePack::flasherName(cpuType);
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
    const int result = m_runImage ? m_runImage(&dialog) : dialog.exec();
    if (result != QDialog::Accepted)
        return;
    ImageInfo *info = new ImageInfo(this);
    dialog.getInfo(info);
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
    if (!path.isEmpty() && ui->imageList->findItems(path, Qt::MatchExactly).isEmpty())
        ui->imageList->addItem(path);
    updateRequiredVersion();
}

void Creator::removeImage()
{
    QListWidgetItem *item = ui->imageList->currentItem();
    if (item && item->isSelected()) {
        ui->imageList->takeItem(ui->imageList->row(item));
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
    if (m_errorBox)
        m_errorBox(this, title, text);
    else
        QMessageBox::critical(this, title, text);
    return false;
}

bool Creator::loadSRecords(const QString &fileName, int sectorSize)
{
    QString error;
    if (!::loadSRecords(QStringLiteral("firmware/") + fileName, sectorSize, &m_sectors, &error,
                        fileName))
        return fail(error);
    return true;
}

void Creator::storeRecord(const QByteArray &data, u32 address, int sectorSize)
{
    ::storeRecord(m_sectors, data, address, sectorSize);
}

void Creator::accept()
{
    const QString version = ui->version->text();
    QString message;
    // A version the header cannot hold would be stored wrapped; refuse it while still open.
    if (!FirmwarePack::checkVersion(version, &message)) {
        fail(message);
        return;
    }
    const CPUInfo board = currentBoard();
    const QString code = ui->fill->text();
    const QString name = FirmwarePack::defaultFileName(boardName(board.boardId), version, code);
    const QString caption = tr("Save as...");
    const QString start = m_lastFolder + QLatin1Char('/') + name;
    const QString filter = QStringLiteral("Firmware (*.qfw);;All Files (*)");
    const QString path = m_saveFile ? m_saveFile(this, caption, start, filter)
                                    : QFileDialog::getSaveFileName(this, caption, start, filter);
    if (path.isEmpty())
        return;

    QDialog::accept();

    // Written beside the target and renamed when complete: a failure never leaves a
    // half-written container under the chosen name.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        fail(path + tr(" could not be written!"));
        return;
    }
    m_lastFolder = QFileInfo(path).absolutePath();
    QDataStream out(&file);
    out.setByteOrder(QDataStream::BigEndian);

    m_writeFailed = false;
    m_writeError.clear();
    QFWWriter writer(&file);
    if (!writer.writeHeader(
            FirmwarePack::makeHeader(board.boardId, version, code, ui->required->text()))) {
        m_writeFailed = true;
        m_writeError = writer.errorString();
    }
    // Errors of the MCU part and of single images are reported there; the rest is still packed.
    if (!m_writeFailed && ui->groupBox->isChecked())
        appendFirmwareToOutput(out);
    for (int i = 0; i < ui->imageList->count() && !m_writeFailed; ++i)
        appendImageToOutput(out, ui->imageList->item(i)->text());

    if (m_writeFailed)
        SaveFile::discard(file);
    else if (!SaveFile::commit(file, &m_writeError))
        m_writeFailed = true;
    if (m_writeFailed) {
        // Nothing was renamed: a container that was there keeps its old content.
        qCDebug(lcStore, "CFW: write error: %s", qPrintable(m_writeError));
        fail(path + tr(" could not be written!") + QStringLiteral(" (%1)").arg(m_writeError));
        return;
    }
    emit created(path);
}

void Creator::appendFirmwareToOutput(QDataStream &out)
{
    if (!loadSRecords(ui->firmware->currentText(), FirmwarePack::SectorSize))
        return;
    QFWWriter writer(out.device());
    QString message;
    // A flasher program that is not shipped is reported by its name in the data folder.
    const QString flasher = QStringLiteral("boot/") + ui->flasher->currentText();
    const QString located = DataFiles::locate(flasher);
    if (located.isEmpty()) {
        fail(flasher + tr(" not found!"));
        return;
    }
    const FirmwarePack::Status status
        = FirmwarePack::writeMcuPart(writer, m_sectors, located, ui->info->toPlainText(), &message);
    if (status == FirmwarePack::Failed) {
        fail(message);
    } else if (status == FirmwarePack::WriteError) {
        m_writeFailed = true;
        m_writeError = message;
    }
}

void Creator::appendImageToOutput(QDataStream &out, QString filename)
{
    QFWWriter writer(out.device());
    QString message;
    const FirmwarePack::Status status
        = FirmwarePack::writeImage(writer, filename, findImage(filename), &message);
    if (status == FirmwarePack::Failed) {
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
    qToBigEndian(value, b);
    array.append(b, 2);
}

void Creator::bufAppendU24(QByteArray &array, u32 value)
{
    char b[4];
    qToBigEndian(value, b);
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

void Creator::bufPeaku32(QByteArray &array, u32 value, int at)
{
    if (at < 0)
        return;
    if (array.size() < at + 4)
        array.append(QByteArray(at + 4 - array.size(), '\0'));
    qToBigEndian(value, array.data() + at);
}
