#pragma once

#include <QDialog>
#include <QString>

class FlashRun;
class SoundPlayer;

namespace Ui {
class ProgressUI;
}

// The dialog of a running flash: two bars, the coloured status line, the current step and
// the Abort/Close button. Shows what the flash run reports.
class ProgressDialog : public QDialog
{
    Q_OBJECT
public:
    ProgressDialog(QWidget *parent, Qt::WindowFlags flags);
    ~ProgressDialog() override;

    Ui::ProgressUI *form() const { return ui; }
    // Puts the run's signals into the widgets and plays its sounds.
    void follow(FlashRun *run);
    // Centred over the window, 16 pixels lower.
    void placeOver(QWidget *window);

public slots:
    void setJob(const QString &text);
    void setInfo(const QString &text, int colour);
    void setMcu(int value);
    void setSlot(int value);
    void setSlotsTitle(const QString &title);
    void setDoneText(const QString &text, bool focus);
    // Back to the text of a dialog that waits for the next run.
    void resetForNextRun();

private:
    Ui::ProgressUI *ui;
    SoundPlayer *m_sounds;
};
