#pragma once

#include "flashrun.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdio>

class QSocketNotifier;

// The terminal face of a flash run: a progress line (or one JSON object per progress event),
// the reset prompts, and the exit code once the run has ended.
class CliFront : public QObject
{
    Q_OBJECT
public:
    enum Exit { ExitOk = 0, ExitFailed = 1, ExitUsage = 2, ExitCancelled = 4 };

    CliFront(FlashRun *run, bool json, bool yes, QObject *parent = nullptr);

    // Shows the instructions and starts the run, at once with --yes, else after Enter.
    void begin(const QString &firmwareLine, const QString &infoText, const QStringList &before,
               const QStringList &after);
    // Ctrl+C: aborts a running run (or cancels before the start).
    void interrupt();

private slots:
    void onJob(const QString &text);
    void onStatus(const QString &text);
    void onPrompt(const QString &text);
    void onResult(FlashRun::Outcome outcome, int code, const QString &text);
    void onMcu(int value);
    void onSlot(int value);
    void onTitle(const QString &title);
    void onState(int state);
    void onResetRequested(const QString &prompt);
    void onCompleted();
    void onEvent(const QString &source, int code, int value, int image);
    void stdinReady();

private:
    void startRun();
    void end(int code);
    void say(const QString &text); // a line for the user, above the progress line
    void drawBar();
    void clearBar();
    void emitJson(const QString &json);
    // The status line as the JSON's "info" and "colour" show it.
    void setInfo(const QString &text, const char *colour);

    FlashRun *m_run;
    bool m_json;
    bool m_yes;
    bool m_tty;
    FILE *m_human; // stdout, or stderr when stdout carries JSON
    QSocketNotifier *m_stdin = nullptr;
    QByteArray m_input;
    enum Waiting { NoWait, WaitStart, WaitReset } m_waiting = NoWait;
    bool m_started = false;
    bool m_ended = false;
    bool m_barShown = false;
    bool m_closing = false; // the result is being printed: no more progress line
    QString m_lastBar;

    QString m_job, m_info, m_title, m_failure;
    const char *m_colour = "normal";
    int m_mcu = 0, m_slot = 0;
    QStringList m_after;
};
