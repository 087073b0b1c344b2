#include "progressdialog.h"

#include "flashrun.h"
#include "soundplayer.h"
#include "ui_progress.h"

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
    connect(run, &FlashRun::info, this, &ProgressDialog::setInfo);
    connect(run, &FlashRun::mcuValue, this, &ProgressDialog::setMcu);
    connect(run, &FlashRun::slotValue, this, &ProgressDialog::setSlot);
    connect(run, &FlashRun::slotsTitle, this, &ProgressDialog::setSlotsTitle);
    connect(run, &FlashRun::doneText, this, &ProgressDialog::setDoneText);
    connect(run, &FlashRun::sound, m_sounds, &SoundPlayer::play);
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

void ProgressDialog::setInfo(const QString &text, int colour)
{
    if (colour == FlashRun::Normal) {
        ui->info->setPalette(ui->job->palette());
    } else {
        QPalette p = ui->info->palette();
        const QColor c = colour == FlashRun::Yellow ? QColor(Qt::yellow)
            : colour == FlashRun::Red               ? QColor(Qt::red)
                                                    : QColor(Qt::green);
        p.setColor(QPalette::All, QPalette::Window, c);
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

void ProgressDialog::setDoneText(const QString &text, bool focus)
{
    ui->Bdone->setText(text);
    if (focus)
        ui->Bdone->setFocus();
}

void ProgressDialog::resetForNextRun()
{
    ui->job->setText(QString::fromUtf8("Bereit zum Flashen.\nStart dr\u00fccken."));
    ui->info->setPalette(ui->job->palette());
    ui->info->setText(QString());
}
