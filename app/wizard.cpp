// SPDX-License-Identifier: Apache-2.0
#include "wizard.h"

#include "screenfit.h"
#include "ui_wizard.h"

#include <QGuiApplication>
#include <QScreen>

#include <QPixmap>

Wizard::Wizard(QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , ui(new Ui::WizardUI)
{
    ui->setupUi(this);
    connect(ui->Bnext, SIGNAL(clicked()), this, SLOT(slotNext()));
    connect(ui->Bback, SIGNAL(clicked()), this, SLOT(slotPrev()));
}

Wizard::~Wizard()
{
    delete ui;
}

int Wizard::exec()
{
    show();
    adjustSize();
    centreAndFit(this, parentWidget());
    return QDialog::exec();
}

void Wizard::slotNext()
{
    showPage(m_page + 1);
}

void Wizard::slotPrev()
{
    showPage(m_page - 1);
}

void Wizard::setPages(const QList<InstructionPage> &pages)
{
    m_pages = pages;
    showPage(0);
}

void Wizard::setFirmware(const QString &text)
{
    ui->firmware->setText(text);
    // The board's name comes first: the line shows its beginning, the tooltip all of it.
    ui->firmware->setCursorPosition(0);
    ui->firmware->setToolTip(text);
}

void Wizard::setInfo(const QString &text)
{
    ui->info->setPlainText(text);
}

void Wizard::setAcceptText(const QString &text)
{
    ui->Baccept->setText(text);
}

void Wizard::showPage(int index)
{
    const int last = m_pages.size() - 1;
    if (index > last)
        index = last;
    if (index < 0)
        index = 0;
    m_page = index;
    ui->Bback->setEnabled(index != 0);
    ui->Bnext->setEnabled(index < last);
    const InstructionPage page = m_pages.value(index);
    ui->instruction->setText(page.text.trimmed());
    // An empty path, or one that names no picture, leaves the label without one.
    QPixmap picture = page.picture.isEmpty() ? QPixmap() : QPixmap(page.picture);
    // A picture larger than the screen leaves for the texts and buttons is shown smaller,
    // whole, instead of cut off.
    if (!picture.isNull()) {
        QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            const QSize avail = screen->availableGeometry().size();
            const QSize room(qMax(200, avail.width() - 80), qMax(120, avail.height() - 360));
            if (picture.width() > room.width() || picture.height() > room.height())
                picture = picture.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
    }
    ui->image->setPixmap(picture);
}
