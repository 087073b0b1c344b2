// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "flashrun.h"

#include <QColor>
#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class SoundPlayer;

namespace Ui {
class ProgressUI;
}

// The dialog of a running flash: two bars, the coloured status line, the current step and
// the Abort/Close button. It presents what the flash run reports: the status line on the
// job's colours, a prompt on yellow, a failure on red and a success on green, a sound as the
// run enters a reset wait, Failed or Completed, and "Close" on the button after an abort.
class ProgressDialog : public QDialog
{
    Q_OBJECT
public:
    ProgressDialog(QWidget *parent, Qt::WindowFlags flags);
    ~ProgressDialog() override;

    Ui::ProgressUI *form() const { return ui; }
    SoundPlayer *sounds() const { return m_sounds; }
    // Shows the run's reports in the widgets and plays its sounds.
    void follow(FlashRun *run);
    // The port the run listens on, named in its reset prompts.
    void setPort(const QString &port) { m_portName = port; }
    // Centred over the window, 16 pixels lower.
    void placeOver(QWidget *window);

public slots:
    void setJob(const QString &text);
    // The status line's text on the given background; an invalid colour takes the job's.
    void setInfo(const QString &text, const QColor &background = QColor());
    void setMcu(int value);
    void setSlot(int value);
    void setSlotsTitle(const QString &title);
    void showPrompt(const QString &text);
    void showResult(FlashRun::Outcome outcome, int code, const QString &text);
    void phaseEntered(State state);
    // The success end: "Completed" and the closing instructions on green, with the board's
    // closing picture when there is one, until Close.
    void showCompleted(const QString &instructions, const QString &picture = QString());
    // Back to the text of a dialog that waits for the next run.
    void resetForNextRun();
    // Escape and the window's close: during a run they ask whether to abort it; after its
    // end they close the dialog as its button does. The dialog is never just hidden.
    void reject() override;

    // Tests answer the abort question through this; unset, a real box asks.
    void setAbortQuestion(const std::function<bool()> &ask) { m_askAbort = ask; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Makes room for the info text (see setInfo).
    void growForInfo();
    bool running() const;

    Ui::ProgressUI *ui;
    SoundPlayer *m_sounds;
    FlashRun *m_run = nullptr;
    std::function<bool()> m_askAbort;
    QString m_portName;
    QLabel *m_picture = nullptr;
};
