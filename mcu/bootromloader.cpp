/*
 * Drives a boot ROM through a table of step functions indexed by state number: first the catch
 * steps (restart, release, send and check sync, send and check confirm), then each upload
 * command's send step and, if it expects an answer, its check step. The catch steps sit at state
 * numbers that depend on the dialect. The pulsed dialect resets the MCU with RTS. The patient
 * dialect only flushes the line and tries again. timeout() runs the step of the current state. A
 * wrong answer leads back to the restart step, or to a quiet resync without a reset when it comes
 * soon after a reset.
 */
#include "bootromloader.h"

#include "debuglogger.h"
#include "flasherprograms.h"
#include "logcategories.h"
#include "serialfilter.h"
#include "serialport.h"
#include "ticksource.h"

#include <QTimer>

namespace {

// State numbers of the catch steps, in CatchStep order.
const int PulsedStates[] = { 0, 1, 2, 3, 4, 5 };
// Patient numbering: Restart 3, Release 1, SendSync 4, CheckSync 5, SendConfirm 6, CheckConfirm 7,
// so states 0 and 2 have no step.
const int PatientStates[] = { 3, 1, 4, 5, 6, 7 };

QByteArray oneByte(u8 b)
{
    return QByteArray(1, char(b));
}

// Hex digits of received bytes, for the trace lines.
QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

} // namespace

BootRomLoader::BootRomLoader(SerialFilter *filter, const BootRomProfile &profile,
                             const QByteArray &program, QObject *parent)
    : FR30Loader(filter, parent)
    , m_profile(profile)
    , m_program(program)
{
    // The commands must be chosen before buildSteps, which gives each of them its state numbers.
    m_commands
        = profile.commands == BootRomProfile::FrameCommands ? frameCommands() : byteCommands();
    buildSteps();
}

BootRomLoader::~BootRomLoader()
{
    DebugLogger::log(lcMcu(), DebugLogger::Trace, QStringLiteral("~%1").arg(m_profile.tag));
}

// Ten bytes: the command, the address and the length, each 32-bit value high byte first, then
// byteSum8 of those nine bytes.
QByteArray BootRomLoader::commandFrame(u8 command, u32 address, u32 length)
{
    QByteArray f;
    f.append(char(command));
    for (int shift = 24; shift >= 0; shift -= 8)
        f.append(char((address >> shift) & 0xFF));
    for (int shift = 24; shift >= 0; shift -= 8)
        f.append(char((length >> shift) & 0xFF));
    f.append(char(byteSum8(f)));
    return f;
}

// Each entry holds the bytes sent, the answer expected, the wait for it, the mismatch text, and
// whether it is the program upload.
QVector<BootRomLoader::Command> BootRomLoader::byteCommands() const
{
    const BootRomProfile &p = m_profile;
    const u16 sum = byteSum16(m_program);
    return {
        { oneByte(0x01), oneByte(0xF1), p.answerTimeoutMs, "handshake error upload send", false },
        { oneByte(0x03), oneByte(0x83), p.answerTimeoutMs, "handshake error upload recv", false },
        { le32(p.loadAddress) + le16(u16(m_program.size())), QByteArray(), 0, nullptr, false },
        // The sum of the bytes actually sent, so that any program of the right length works.
        { m_program, le16(sum), p.uploadTimeoutMs, "checksum failed", true },
        { oneByte(0x01), oneByte(0xF1), p.answerTimeoutMs, "handshake error run send", false },
        { oneByte(0x04), oneByte(0x84), p.answerTimeoutMs, "handshake error run recv", false },
        { le32(p.loadAddress), QByteArray("1"), p.runTimeoutMs, "handshake error run check",
          false },
    };
}

// All three commands expect an answer, so each gets a send state and a check state.
QVector<BootRomLoader::Command> BootRomLoader::frameCommands() const
{
    const BootRomProfile &p = m_profile;
    return {
        { commandFrame(0x00, p.loadAddress, u32(m_program.size())), oneByte(0x01),
          p.answerTimeoutMs, "upload start error", false },
        { m_program + oneByte(byteSum8(m_program)), oneByte(0x01), p.uploadTimeoutMs,
          "upload data error", true },
        { commandFrame(0x40, 0, 0), QByteArray("1"), p.runTimeoutMs, "run command error", false },
    };
}

// The catch steps at the dialect's numbers, then the commands from the next free number on:
// each one's send step and, when it is answered, its check step.
void BootRomLoader::buildSteps()
{
    const std::function<void()> catchSteps[CatchSteps] = {
        [this] { restart(); },   [this] { release(); },     [this] { sendSync(); },
        [this] { checkSync(); }, [this] { sendConfirm(); }, [this] { checkConfirm(); },
    };
    int next = 0;
    // next ends one past the highest catch state: 6 when pulsed, 8 when patient.
    for (int step = 0; step < CatchSteps; ++step)
        next = qMax(next, stateOf(CatchStep(step)) + 1);
    // The unused gaps (0 and 2 when patient) stay empty functions, and timeout() hands those
    // states to SerialProto::timeout.
    m_steps.resize(next);
    for (int step = 0; step < CatchSteps; ++step)
        m_steps[stateOf(CatchStep(step))] = catchSteps[step];

    for (int i = 0; i < m_commands.size(); ++i) {
        // Each command's send state is recorded; its check state is the one after it, which
        // sendCommand relies on. Example, pulsed byte dialect: command 0 takes 6 and 7, command 1
        // takes 8 and 9, and the address command, with no answer, takes only 10.
        m_commandStates.append(next);
        m_steps.append([this, i] { sendCommand(i); });
        ++next;
        if (!m_commands[i].answer.isEmpty()) {
            m_steps.append([this, i] { checkAnswer(i); });
            ++next;
        }
    }
}

int BootRomLoader::stateOf(CatchStep step) const
{
    // patient() decides the numbering, so it must not change once buildSteps has filled the table.
    return patient() ? PatientStates[step] : PulsedStates[step];
}

int BootRomLoader::restartState() const
{
    return stateOf(Restart);
}

QString BootRomLoader::tagged(const QString &text) const
{
    return QStringLiteral("%1: %2").arg(QLatin1String(m_profile.tag), text);
}

// The patient catch traces its steps; it may take many attempts.
void BootRomLoader::trace(const QString &text) const
{
    if (patient())
        DebugLogger::log(lcMcu(), DebugLogger::Debug, tagged(text));
}

void BootRomLoader::attach()
{
    m_filter->attach(this);
    DebugLogger::log(lcMcu(), DebugLogger::Debug, tagged(QStringLiteral("attached")));
    m_attached = true;
}

void BootRomLoader::detach()
{
    stop();
    m_filter->detach(this);
    DebugLogger::log(lcMcu(), DebugLogger::Debug, tagged(QStringLiteral("detached")));
    clearStack();
    m_attached = false;
}

void BootRomLoader::start()
{
    clearStack();
    enter(restartState());
}

void BootRomLoader::portError()
{
    detach();
    report(LoaderProgress::PortFailed);
}

void BootRomLoader::timeout()
{
    // A loader that let go of the port must not write to it.
    if (!m_attached) {
        // The timer is stopped as well, so no later tick reaches a step after detach().
        m_timer->stop();
        return;
    }
    if (!m_port)
        return;
    // A state outside the table, or a gap in it, is left to the base class.
    if (m_state >= 0 && m_state < m_steps.size() && m_steps[m_state])
        m_steps[m_state]();
    else
        SerialProto::timeout();
}

// Every restart counts as a new try for whoever follows the progress. Progress goes out last
// in each step: a slot may detach the loader.
void BootRomLoader::restart()
{
    trace(QStringLiteral("stResetContinue"));
    m_resetTime = tickNow();
    // Opens the noise window that restartAfterWrongAnswer measures from.
    m_resetSeen = true;
    m_noiseRestarts = 0;
    clearStack();
    configureBootRom();
    if (patient()) {
        enter(stateOf(Release));
    } else {
        // RTS stays low while input is discarded for resetFlushMs; release() then raises it, which
        // ends the reset pulse.
        m_port->setRTS(false);
        flush(m_profile.resetFlushMs, stateOf(Release));
    }
    report(LoaderProgress::ResetBegins);
}

void BootRomLoader::restartAfterWrongAnswer()
{
    // A wrong answer within NoiseWindowMs of the last reset is taken as line noise and answered
    // with a resync without a reset. Before the first reset, or after the window, the catch
    // restarts from the reset.
    if (m_resetSeen && !tickElapsed(tickNow(), m_resetTime, NoiseWindowMs)) {
        quietRestart();
        return;
    }
    enter(restartState());
}

// The line goes quiet for a moment and the sync bytes start again; the MCU is not reset.
void BootRomLoader::quietRestart()
{
    ++m_noiseRestarts;
    DebugLogger::log(
        lcMcu(), DebugLogger::Debug,
        tagged(QStringLiteral("stCatchAgain[%1] (noise, no reset)").arg(m_noiseRestarts)));
    clearStack();
    m_attempts = 0;
    m_wrongAnswers = 0;
    // The quiet pause is at least 20 ms and at least the longer of the two profile flush times.
    flush(qMax(20, qMax(m_profile.resetFlushMs, m_profile.wrongAnswerFlushMs)), stateOf(SendSync));
}

void BootRomLoader::release()
{
    trace(QStringLiteral("stResetRelease"));
    // Reset on each release, so every reset gets a fresh set of syncTries.
    m_attempts = 0;
    m_wrongAnswers = 0;
    if (patient()) {
        flush(m_profile.releaseMs, stateOf(SendSync));
    } else {
        m_port->setRTS(true);
        sleep(m_profile.releaseMs, stateOf(SendSync));
    }
    report(LoaderProgress::Catching);
}

void BootRomLoader::sendSync()
{
    trace(QStringLiteral("stCatchSend[%1]").arg(m_attempts));
    // m_attempts is counted before the check: with syncTries 3, the fourth call gives up and
    // resets.
    if (++m_attempts > m_profile.syncTries) {
        DebugLogger::log(lcMcu(), DebugLogger::Warning,
                         tagged(QStringLiteral("could not enter flash mode - restarting")));
        enter(restartState());
        return;
    }
    send(m_profile.syncByte);
    // If no byte arrives in time, this step runs again, and that counts as one more attempt.
    receive(1, stateOf(CheckSync), m_profile.syncTimeoutMs, stateOf(SendSync));
}

void BootRomLoader::checkSync()
{
    const QByteArray answer = oneByte(m_profile.syncAnswer);
    if (!patient()) {
        // The pulsed dialect accepts no wrong byte: the first one ends this catch.
        if (expect(answer, tagged(QStringLiteral("wrong character received"))))
            flush(m_profile.settleMs, stateOf(SendConfirm));
        else
            restartAfterWrongAnswer();
        return;
    }
    if (m_buffer == answer) {
        trace(QStringLiteral("stCatchRecv[%1] (GOOD)").arg(hex(m_buffer)));
        flush(m_profile.settleMs, stateOf(SendConfirm));
        return;
    }
    ++m_wrongAnswers;
    trace(QStringLiteral("stCatchRecv[%1] (BAD %2/%3)")
              .arg(hex(m_buffer))
              .arg(m_wrongAnswers)
              .arg(m_profile.maxWrongAnswers));
    DebugLogger::log(lcMcu(), DebugLogger::Warning,
                     tagged(QStringLiteral("wrong character received catch")));
    // With maxWrongAnswers 2, the first two wrong bytes only flush and sync again; the third leads
    // to a restart.
    if (m_wrongAnswers <= m_profile.maxWrongAnswers)
        flush(m_profile.wrongAnswerFlushMs, stateOf(SendSync));
    else
        restartAfterWrongAnswer();
}

// The patient catch asks again until the boot ROM confirms; the pulsed one starts over.
void BootRomLoader::sendConfirm()
{
    trace(QStringLiteral("stCatchVerifySend"));
    send(m_profile.syncByte);
    receive(1, stateOf(CheckConfirm), m_profile.confirmTimeoutMs,
            patient() ? stateOf(SendConfirm) : restartState());
}

void BootRomLoader::checkConfirm()
{
    trace(QStringLiteral("stCatchVerifyRecv[%1]").arg(hex(m_buffer)));
    const QString mismatch = patient() ? QStringLiteral("wrong character received verify")
                                       : QStringLiteral("wrong character received");
    // A confirmed catch goes on with the first command's send state.
    if (expect(oneByte(m_profile.syncAnswer), tagged(mismatch)))
        enter(m_commandStates.first());
    else if (patient())
        enter(stateOf(SendConfirm));
    else
        restartAfterWrongAnswer();
}

void BootRomLoader::sendCommand(int index)
{
    const Command &c = m_commands[index];
    send(c.bytes);
    // For a command that expects no answer, next is already the following command's send state,
    // because no check step was added for it.
    const int next = m_commandStates[index] + 1;
    if (c.answer.isEmpty())
        enter(next);
    else
        receive(c.answer.size(), next, c.waitMs, restartState());
    if (c.isProgram)
        report(LoaderProgress::Uploading);
}

void BootRomLoader::checkAnswer(int index)
{
    const Command &c = m_commands[index];
    if (!expect(c.answer, tagged(QLatin1String(c.mismatch)))) {
        enter(restartState());
        return;
    }
    // The next command's send state is looked up, because an answered command uses two states.
    if (index + 1 < m_commands.size()) {
        enter(m_commandStates[index + 1]);
        return;
    }
    // The flasher program runs.
    stop();
    report(LoaderProgress::FlasherRunning);
}
