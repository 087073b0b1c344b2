// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QFrame>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class SoundPlayer;

// One port of the line view: which port and adapter, what it waits for, the step, the MCU
// and slot progress, time and rate, and how the last board ended, in words and colour that
// read from two metres away.
class LineTile : public QFrame
{
    Q_OBJECT
public:
    // What the port waits for while no board is being written.
    enum class Wait { Nothing, Board, Reset, Removal };
    enum class End { None, Ok, Failed, Stopped };

    LineTile(const QString &port, const QString &adapter, SoundPlayer *sounds,
             QWidget *parent = nullptr);

    QString port() const { return m_port; }
    End end() const { return m_end; }
    QString stateText() const;
    QString reasonText() const;
    QString stepText() const;
    int mcuPercent() const;
    int slotPercent() const;
    // A board is being written: neither waiting for one nor done with it.
    bool midRun() const { return m_midRun; }
    // The port has no more boards coming (stopped, or its run is over).
    bool portEnded() const { return m_portEnded; }

public slots:
    // A new board came: the last one's end and reason give way to it.
    void boardStarted();
    void setWait(Wait wait);
    void setStep(const QString &step);
    // percent of the MCU (image 0) or of slot image n; -1 clears the bar.
    void setProgress(int image, int percent);
    // The board's time so far and the rate of its current phase.
    void setTiming(qint64 ms, double bytesPerSecond);
    // The board ended; a failure sounds once and keeps its reason until the next board.
    void setEnd(End end, const QString &reason = QString());
    // No more boards on this port.
    void setPortEnded();

signals:
    void stopRequested(const QString &port);

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyLook();
    void fitState();
    void fitAdapter();
    void retranslate();

    QString m_port;
    SoundPlayer *m_sounds;
    QLabel *m_name;
    QLabel *m_adapter;
    QLabel *m_state;
    QLabel *m_step;
    QLabel *m_timing;
    QLabel *m_reason;
    QProgressBar *m_mcu;
    QProgressBar *m_slot;
    QPushButton *m_stop;
    Wait m_wait = Wait::Board;
    End m_end = End::None;
    bool m_midRun = false;
    bool m_portEnded = false;
    bool m_sounded = false; // the error sound of this board has been played
    int m_slotImage = 1;
};
