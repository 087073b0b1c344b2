// SPDX-License-Identifier: Apache-2.0
#include "progressdialog.h"

#include "screenfit.h"
#include "soundplayer.h"
#include "ui_progress.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QtMath>

namespace {

QString tr_(const char *text)
{
    return QCoreApplication::translate("QuorFlash", text);
}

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
    // The whole reason of a run's end is shown: the status line wraps and the dialog grows
    // with it instead of cutting it off.
    ui->info->setWordWrap(true);
    ui->job->setWordWrap(true);
    setMinimumWidth(width());
    ui->info->setMinimumHeight(ui->info->fontMetrics().lineSpacing() * 2 + 8);
    setSizeGripEnabled(true);
    // Return must not abort a run by accident: only a click, or Escape and a question, does.
    ui->Bdone->setAutoDefault(false);
    ui->Bdone->setDefault(false);
}

ProgressDialog::~ProgressDialog()
{
    delete ui;
}

void ProgressDialog::follow(FlashRun *run)
{
    m_run = run;
    connect(run, &FlashRun::job, this, &ProgressDialog::setJob);
    connect(run, &FlashRun::status, this, [this](const QString &text) { setInfo(text); });
    connect(run, &FlashRun::prompt, this, &ProgressDialog::showPrompt);
    connect(run, &FlashRun::mcuValue, this, &ProgressDialog::setMcu);
    connect(run, &FlashRun::slotValue, this, &ProgressDialog::setSlot);
    connect(run, &FlashRun::slotsTitle, this, &ProgressDialog::setSlotsTitle);
    connect(run, &FlashRun::result, this, &ProgressDialog::showResult);
    connect(run, &FlashRun::stateChanged, this, &ProgressDialog::phaseEntered);
}

bool ProgressDialog::running() const
{
    if (!m_run)
        return false;
    const State s = m_run->state();
    return s == McuFlash || s == WaitReset || s == SlotUpload;
}

void ProgressDialog::reject()
{
    if (!running()) {
        // An ended run: the same as its button, which releases the port.
        ui->Bdone->click();
        return;
    }
    bool abort = false;
    if (m_askAbort) {
        abort = m_askAbort();
    } else {
        QMessageBox box(QMessageBox::Question, tr_("Abort?"),
                        tr_("The flash run is still going on. Abort it?\n"
                            "The board may be left without working firmware."),
                        QMessageBox::NoButton, this);
        QPushButton *yes = box.addButton(tr_("Abort the run"), QMessageBox::DestructiveRole);
        QPushButton *no = box.addButton(tr_("Continue"), QMessageBox::RejectRole);
        box.setDefaultButton(no);
        box.setEscapeButton(no);
        box.exec();
        abort = box.clickedButton() == yes;
    }
    // The run may have ended while the question was open; then there is nothing to abort.
    if (abort && running())
        ui->Bdone->click();
}

void ProgressDialog::closeEvent(QCloseEvent *event)
{
    event->ignore();
    reject();
}

void ProgressDialog::placeOver(QWidget *window)
{
    const QRect frame = window->frameGeometry();
    move(frame.x() + halfUp(window->width() - width()),
         frame.y() + halfUp(window->height() - height()) + 16);
    fitToScreen(this);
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
    growForInfo();
    // Once more when the window system has answered: a resize it still owed from an earlier
    // show or move must not take the room back.
    QTimer::singleShot(0, this, &ProgressDialog::growForInfo);
}

void ProgressDialog::growForInfo()
{
    // A longer text (a prompt with a hint, a reason) makes room for itself: the dialog grows
    // rather than the text wrapping into a cramped box.
    if (!isVisible())
        return;
    adjustSize();
    if (layout())
        layout()->activate();
    const int missing = ui->info->heightForWidth(ui->info->width()) - ui->info->height();
    if (missing > 0)
        resize(width(), height() + missing);
    fitToScreen(this);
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
    // A reset wait says where it listens: a silent board may be on another port.
    if (!m_portName.isEmpty() && m_run && !m_run->waitingForPort())
        setInfo(text + QLatin1Char('\n') + tr_("Listening on %1.").arg(m_portName),
                QColor(Qt::yellow));
    else
        setInfo(text, QColor(Qt::yellow));
}

void ProgressDialog::showResult(FlashRun::Outcome outcome, int code, const QString &text)
{
    Q_UNUSED(code)
    setInfo(text.trimmed(),
            outcome == FlashRun::Outcome::Completed ? QColor(Qt::green) : QColor(Qt::red));
    // The run is over, however it ended; the button now only closes the dialog.
    ui->Bdone->setText(tr_("Close"));
    ui->Bdone->setDefault(true);
    ui->Bdone->setFocus();
}

void ProgressDialog::phaseEntered(State state)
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

void ProgressDialog::showCompleted(const QString &instructions, const QString &picture)
{
    setInfo(instructions.isEmpty() ? tr_("Completed")
                                   : tr_("Completed") + QLatin1Char('\n') + instructions,
            QColor(Qt::green));
    QPixmap pixmap = picture.isEmpty() ? QPixmap() : QPixmap(picture);
    if (!pixmap.isNull()) {
        if (!m_picture) {
            m_picture = new QLabel(this);
            m_picture->setObjectName(QStringLiteral("closingPicture"));
            m_picture->setAlignment(Qt::AlignCenter);
            if (auto *box = qobject_cast<QBoxLayout *>(layout()))
                box->insertWidget(box->indexOf(ui->info) + 1, m_picture);
            else if (layout())
                layout()->addWidget(m_picture);
        }
        if (pixmap.height() > 240)
            pixmap = pixmap.scaledToHeight(240, Qt::SmoothTransformation);
        m_picture->setPixmap(pixmap);
        m_picture->show();
        adjustSize();
        fitToScreen(this);
    }
    ui->Bdone->setText(tr_("Close"));
    ui->Bdone->setDefault(true);
    ui->Bdone->setFocus();
}

void ProgressDialog::resetForNextRun()
{
    if (m_picture)
        m_picture->hide();
    ui->job->setText(tr_("Ready to flash."));
    ui->info->setPalette(ui->job->palette());
    ui->info->setText(QString());
    ui->mcu->setValue(0);
    ui->slot->setValue(0);
    ui->Bdone->setText(tr_("Abort"));
    ui->Bdone->setDefault(false);
}
