// SPDX-License-Identifier: Apache-2.0
#include "progressdialog.h"

#include "soundplayer.h"
#include "ui_progress.h"

#include <QCoreApplication>
#include <QtMath>

namespace {

int halfUp(int diff)
{
    return qFloor(diff / 2.0 + 0.5);
}

} // namespace

ProgressDialog::ProgressDialog(QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , ui(new Ui::ProgressUI)
    , m_sounds(new SoundPlayer(this))
{
    ui->setupUi(this);
    setMinimumSize(size());
    setMaximumSize(size());
}

ProgressDialog::~ProgressDialog()
{
    delete ui;
}

void ProgressDialog::follow(FlashRun *run)
{
    connect(run, &FlashRun::job, this, &ProgressDialog::setJob);
    connect(run, &FlashRun::status, this, [this](const QString &text) { setInfo(text); });
    connect(run, &FlashRun::prompt, this, &ProgressDialog::showPrompt);
    connect(run, &FlashRun::mcuValue, this, &ProgressDialog::setMcu);
    connect(run, &FlashRun::slotValue, this, &ProgressDialog::setSlot);
    connect(run, &FlashRun::slotsTitle, this, &ProgressDialog::setSlotsTitle);
    connect(run, &FlashRun::result, this, &ProgressDialog::showResult);
    connect(run, &FlashRun::stateChanged, this, &ProgressDialog::phaseEntered);
}

void ProgressDialog::placeOver(QWidget *window)
{
    const QRect frame = window->frameGeometry();
    move(frame.x() + halfUp(window->width() - width()),
         frame.y() + halfUp(window->height() - height()) + 16);
}

void ProgressDialog::setJob(const QString &text)
{
    ui->job->setText(text);
}

void ProgressDialog::setInfo(const QString &text, const QColor &background)
{
    if (!background.isValid()) {
        ui->info->setPalette(ui->job->palette());
    } else {
        QPalette p = ui->info->palette();
        p.setColor(QPalette::All, QPalette::Window, background);
        ui->info->setPalette(p);
    }
    ui->info->setText(text);
}

void ProgressDialog::setMcu(int value)
{
    ui->mcu->setValue(value);
}

void ProgressDialog::setSlot(int value)
{
    ui->slot->setValue(value);
}

void ProgressDialog::setSlotsTitle(const QString &title)
{
    ui->gslots->setTitle(title);
}

void ProgressDialog::showPrompt(const QString &text)
{
    setInfo(text, QColor(Qt::yellow));
}

void ProgressDialog::showResult(FlashRun::Outcome outcome, int code, const QString &text)
{
    Q_UNUSED(code)
    setInfo(text, outcome == FlashRun::Outcome::Completed ? QColor(Qt::green) : QColor(Qt::red));
    if (outcome == FlashRun::Outcome::Aborted) {
        // The run is over; the button now only closes the dialog.
        ui->Bdone->setText(QCoreApplication::translate("QuorFlash", "Close"));
        ui->Bdone->setFocus();
    }
}

void ProgressDialog::phaseEntered(int state)
{
    switch (state) {
    case WaitReset:
        m_sounds->play(QStringLiteral("sounds/reset.wav"));
        break;
    case Failed:
        m_sounds->play(QStringLiteral("sounds/error.wav"));
        break;
    case Completed:
        m_sounds->play(QStringLiteral("sounds/success.wav"));
        break;
    default:
        break;
    }
}

void ProgressDialog::resetForNextRun()
{
    ui->job->setText(QCoreApplication::translate("QuorFlash", "Ready to flash.\nPress Start."));
    ui->info->setPalette(ui->job->palette());
    ui->info->setText(QString());
}
