// SPDX-License-Identifier: Apache-2.0
#include "image.h"

#include "boardtypes.h"
#include "firmwarepack.h"
#include "imagecodec.h"
#include "imageinfo.h"
#include "ui_image.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace {

// An address is up to eight hexadecimal digits, "0x" in front optional: "30000" and
// "0x00030000" both name 0x30000. A field that the user can type into freely, instead of
// an input mask, cannot turn typed digits into mask characters or close up a gap.
bool readAddress(const QString &text, u32 *address)
{
    static const QRegularExpression pattern(QStringLiteral("^(?:0[xX])?([0-9A-Fa-f]{1,8})$"));
    const QRegularExpressionMatch m = pattern.match(text.trimmed());
    if (!m.hasMatch())
        return false;
    *address = u32(m.captured(1).toUInt(nullptr, 16));
    return true;
}

} // namespace

Image::Image(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::Image)
{
    ui->setupUi(this);
    // While typing, the digits may still be missing ("0x"); validate() insists on them.
    const QRegularExpression typing(QStringLiteral("(?:0[xX])?[0-9A-Fa-f]{0,8}"));
    ui->loadAddr->setValidator(new QRegularExpressionValidator(typing, ui->loadAddr));
    ui->entryAddr->setValidator(new QRegularExpressionValidator(typing, ui->entryAddr));
    // Filled before any board is current, so the first board's types are added once, below.
    const QSignalBlocker block(ui->boardType);
    for (const BoardInfo &b : boardTypes())
        ui->boardType->addItem(b.name);
    on_boardType_currentIndexChanged(0);
}

Image::~Image()
{
    delete ui;
}

void Image::on_boardType_currentIndexChanged(int idx)
{
    ui->imageType->clear();
    if (idx < 0 || idx >= boardTypes().size())
        return;
    for (const ImageTypeEntry &t : boardTypes().at(idx).imageTypes)
        ui->imageType->addItem(t.name);
}

void Image::on_fileBtn_clicked()
{
    const QString caption = tr("Select Image");
    const QString filter = tr("Image (*);;All Files (*)");
    const QString name = m_openFile
        ? m_openFile(this, caption, ui->filename->text(), filter)
        : QFileDialog::getOpenFileName(this, caption, ui->filename->text(), filter);
    ui->filename->setText(name);
}

bool Image::validate(QString &field) const
{
    if (!QFileInfo::exists(ui->filename->text())) {
        field = QStringLiteral("filename");
        return false;
    }
    if (ui->version->value() < 0) {
        field = QStringLiteral("version");
        return false;
    }
    if (ui->crypted->isChecked()) {
        if (ui->keyId->value() < 1) {
            field = QStringLiteral("encryption key id");
            return false;
        }
        if (ui->key->text().size() < 2 * ImageCodec::KeySize) {
            field = QStringLiteral("encryption key");
            return false;
        }
    }
    if (ui->executable->isChecked()) {
        u32 address = 0;
        if (!readAddress(ui->loadAddr->text(), &address)) {
            field = QStringLiteral("load address");
            return false;
        }
        if (!readAddress(ui->entryAddr->text(), &address)) {
            field = QStringLiteral("entry address");
            return false;
        }
    }
    return true;
}

void Image::on_addBtn_clicked()
{
    QString field;
    if (validate(field)) {
        accept();
        return;
    }
    const QString title = tr("Invalid Input");
    const QString text = FirmwarePack::invalidField(field);
    if (m_warning)
        m_warning(this, title, text);
    else
        QMessageBox::warning(this, title, text);
}

void Image::getInfo(ImageInfo *info) const
{
    info->crypted = ui->crypted->isChecked();
    info->keyId = u32(ui->keyId->value());
    const int board = ui->boardType->currentIndex();
    const int type = ui->imageType->currentIndex();
    info->imageType = 0;
    info->boardType = 0;
    if (board >= 0 && board < boardTypes().size()) {
        const BoardInfo &b = boardTypes().at(board);
        info->boardType = b.boardType();
        if (type >= 0 && type < b.imageTypes.size())
            info->imageType = u32(b.imageTypes.at(type).id);
    }
    info->validated = ui->validated->isChecked();
    info->slotHeader = ui->slotheader->isChecked();
    info->version = ui->version->text().toUInt();
    info->key = QByteArray::fromHex(ui->key->text().toLatin1());
    info->filename = ui->filename->text();
    info->flags = ui->compress->isChecked() ? ImageCodec::FlagCompress : 0;
    info->loadAddr = 0;
    info->entryAddr = 0;
    if (ui->executable->isChecked()) {
        info->flags |= ImageCodec::FlagExecutable;
        // validate() has warned about an address that cannot be read; it stays 0.
        readAddress(ui->loadAddr->text(), &info->loadAddr);
        readAddress(ui->entryAddr->text(), &info->entryAddr);
    }
}
