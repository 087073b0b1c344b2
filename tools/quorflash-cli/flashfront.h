// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "linesession.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>

#include <cstdio>
#include <memory>

class QSocketNotifier;

// The terminal face of the flash verb over one or more boards: one progress line per port (or
// one JSON object per event), the reset prompts of an attended single board, each board's
// result and summary, and the end table. Quits the event loop with the exit status.
class FlashFront : public QObject
{
    Q_OBJECT
public:
    FlashFront(bool json, bool interactive, bool continuous, QObject *parent = nullptr);
    ~FlashFront() override;

    // The line's ports and what every board gets; before begin().
    void setLine(const QStringList &ports, const LineSetup &setup);
    // Shows the container and the instructions, then starts every board (after Enter when
    // interactive).
    void begin(const QString &firmwareLine, const QString &infoText, const QStringList &before,
               const QStringList &after);
    // Ctrl+C, SIGTERM, SIGHUP: cancels before the start, else stops every board. exitCode:
    // what the signal stands for (130; 129 for a hang-up).
    void interrupt(int exitCode, int sig = 0);
    // The terminal changed its size: the progress lines are cut to the new width.
    void resized();

private slots:
    void onEvent(const LineEvent &event);
    void onFinished(const QString &port, int worstExit, int ok, int failed);
    void stdinReady();

private:
    struct Board
    {
        bool shown = false; // its line shows the run, not the wait for the start
        QString result; // its last board's end ("ok", a failure's name); empty while running
        QString phaseLabel;
        int percent = 0;
        QString step;
        bool finished = false;
        int exit = 0, ok = 0, failed = 0;
        qint64 ms = 0, bytes = 0;
    };
    void startAll();
    void say(const QString &text); // a line for the user, above the progress lines
    void sayError(const QString &text);
    void eraseBlock();
    void drawBlock();
    void printSummary(const QString &port, const LineBoardResult &result);
    void printTable();
    void end(int code);
    void cancel();
    // A port's progress line as it fits the terminal: one row.
    QString lineOf(const QString &port) const;
    void writeHuman(FILE *to, const QString &text);
    QString prefix(const QString &port) const;

    bool m_json;
    bool m_interactive;
    bool m_continuous;
    bool m_tty;
    FILE *m_human; // null with --json
    std::unique_ptr<LineSession> m_line;
    QList<QString> m_order;
    QMap<QString, Board> m_boards;
    QStringList m_after;
    QSocketNotifier *m_stdin = nullptr;
    QByteArray m_input;
    enum Waiting { NoWait, WaitStart, WaitReset } m_waiting = NoWait;
    QString m_resetPort;
    bool m_started = false;
    bool m_ended = false;
    bool m_interrupted = false;
    int m_interruptExit = 0;
    int m_width = 80; // the terminal's columns
    QList<int> m_drawnLengths; // of the progress lines on the screen
    bool m_closing = false; // the end table is being printed: no more progress lines
    int m_drawn = 0; // progress lines on the screen
};
