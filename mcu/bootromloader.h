#pragma once

#include "bootromprofile.h"
#include "fr30loader.h"

#include <QVector>

#include <functional>

// The loader engine of every boot-ROM dialect, driven by a BootRomProfile: the profile's catch
// procedure, then its command exchanges, each step a numbered state of SerialProto. Any wrong or
// missing answer starts the catch over (LoaderProgress::ResetBegins); the engine never gives up
// by itself.
//
// The state numbers show in the trace lines, so each dialect keeps its own: the pulsed catch is
// states 0-5, the patient one 3, 1, 4-7 (its failures all return to 3), and the commands follow,
// two states per exchange (send, check) and one for a command that gets no answer.
class BootRomLoader : public FR30Loader
{
    Q_OBJECT
public:
    BootRomLoader(SerialFilter *filter, const BootRomProfile &profile, const QByteArray &program,
                  QObject *parent = nullptr);
    ~BootRomLoader() override;

    void attach() override;
    void detach() override;
    void start() override;

    const BootRomProfile &profile() const { return m_profile; }
    const QByteArray &program() const { return m_program; }
    // Sync bytes sent and wrong answers taken since the last restart.
    int attempts() const { return m_attempts; }
    int wrongAnswers() const { return m_wrongAnswers; }
    // The state every failure returns to.
    int restartState() const;
    // A wrong byte within this long of the last reset is taken for noise on the line: the
    // catch starts over without a new reset (no RTS pulse, no prompt). Later ones reset.
    enum { NoiseWindowMs = 3000 };
    // Catch restarts taken for noise since the last reset.
    int noiseRestarts() const { return m_noiseRestarts; }

    // Command code, big-endian address and length, then the sum of those nine bytes.
    static QByteArray commandFrame(u8 command, u32 address, u32 length);

public slots:
    void portError() override;
    void timeout() override;

private:
    enum CatchStep { Restart, Release, SendSync, CheckSync, SendConfirm, CheckConfirm, CatchSteps };

    // One command exchange: the bytes sent, then the answer awaited and compared (none when
    // empty: the next command follows at once).
    struct Command
    {
        QByteArray bytes;
        QByteArray answer;
        int waitMs;
        const char *mismatch; // logged after the tag when the answer differs
        bool isProgram; // reported as LoaderProgress::Uploading
    };

    QVector<Command> byteCommands() const;
    QVector<Command> frameCommands() const;
    void buildSteps();
    int stateOf(CatchStep step) const;
    bool patient() const { return m_profile.catchStyle == BootRomProfile::PatientCatch; }
    QString tagged(const QString &text) const;
    void trace(const QString &text) const;

    // The catch.
    void restart();
    // A wrong answer: a catch over again within the noise window, else a reset.
    void restartAfterWrongAnswer();
    void quietRestart();
    void release();
    void sendSync();
    void checkSync();
    void sendConfirm();
    void checkConfirm();
    // The command exchanges.
    void sendCommand(int index);
    void checkAnswer(int index);

    BootRomProfile m_profile;
    QByteArray m_program;
    QVector<Command> m_commands;
    QVector<int> m_commandStates; // state of each command's send step
    QVector<std::function<void()>> m_steps; // by state number
    int m_attempts = 0;
    int m_wrongAnswers = 0;
    int m_noiseRestarts = 0;
    u32 m_resetTime = 0; // tick count of the last reset
    bool m_resetSeen = false;
    bool m_attached = false;
};
