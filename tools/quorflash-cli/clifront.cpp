/*
 * CliFront turns the signals of one FlashRun into terminal output: on a terminal, a single
 * progress line redrawn in place; on a pipe, plain lines; with --json, one compact JSON object per
 * event on stdout, with the human lines moved to stderr. begin() prints the instructions, then
 * either starts the run at once (--yes) or waits for Enter through a stdin notifier, which later
 * also answers reset prompts. Both end states are handled one event-loop turn later (onState for
 * Failed, onCompleted for success). end() runs only once: it calls the run's finish() if the run
 * was started and leaves the event loop with the exit code.
 */
#include "clifront.h"

#include "blcodes.h"
#include "mcuprogress.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

namespace {

// The name of an engine's progress code, as its code table has it.
const char *codeName(const QString &source, int code)
{
    // "loader" and "flasher" pick the MCU tables and any other source falls back to the master
    // table; onEvent leaves the "name" field out when the result is null.
    if (source == QLatin1String("loader"))
        return McuCodes::loaderProgressName(code);
    if (source == QLatin1String("flasher"))
        return McuCodes::flasherProgressName(code);
    return MasterCodes::progressName(code);
}

QString oneLine(const QString &text)
{
    // Works on a copy, since replace() changes the string in place; for example "Failed\nno
    // answer" becomes "Failed no answer".
    return QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')).trimmed();
}

} // namespace

// m_tty holds only without --json and when stdout is a terminal; with --json the human text goes
// to stderr, so stdout carries nothing but JSON objects.
CliFront::CliFront(FlashRun *run, bool json, bool yes, QObject *parent)
    : QObject(parent)
    , m_run(run)
    , m_json(json)
    , m_yes(yes)
    , m_tty(!json && ::isatty(STDOUT_FILENO))
    , m_human(json ? stderr : stdout)
{
    // All run signals are connected before start() can be called, so no early status or state
    // change is missed.
    connect(run, &FlashRun::job, this, &CliFront::onJob);
    connect(run, &FlashRun::status, this, &CliFront::onStatus);
    connect(run, &FlashRun::prompt, this, &CliFront::onPrompt);
    connect(run, &FlashRun::result, this, &CliFront::onResult);
    connect(run, &FlashRun::mcuValue, this, &CliFront::onMcu);
    connect(run, &FlashRun::slotValue, this, &CliFront::onSlot);
    connect(run, &FlashRun::slotsTitle, this, &CliFront::onTitle);
    connect(run, &FlashRun::stateChanged, this, &CliFront::onState);
    connect(run, &FlashRun::resetRequested, this, &CliFront::onResetRequested);
    connect(run, &FlashRun::completed, this, &CliFront::onCompleted);
    connect(run, &FlashRun::progressEvent, this, &CliFront::onEvent);
    // On a terminal the user confirms each reset; --yes lets the run resume on its own.
    run->setResetConfirmation(!yes);
}

// The closing pages are kept for onCompleted; the opening pages are printed trimmed, and blank
// ones are skipped.
void CliFront::begin(const QString &firmwareLine, const QString &infoText,
                     const QStringList &before, const QStringList &after)
{
    m_after = after;
    say(QStringLiteral("Firmware: ") + firmwareLine);
    if (!infoText.isEmpty())
        say(QStringLiteral("Info: ") + oneLine(infoText));
    for (const QString &page : before) {
        if (!page.trimmed().isEmpty())
            say(page.trimmed());
    }
    if (m_yes) {
        startRun();
        return;
    }
    say(QStringLiteral("Press Enter to start, Ctrl+C to cancel."));
    m_waiting = WaitStart;
    // The notifier exists only on this interactive path, so m_stdin stays null with --yes; this is
    // why onResetRequested and end() check it.
    m_stdin = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(m_stdin, &QSocketNotifier::activated, this, &CliFront::stdinReady);
}

void CliFront::startRun()
{
    // From here on, interrupt() aborts instead of cancelling, and end() calls the run's finish().
    m_started = true;
    m_run->start();
}

void CliFront::interrupt()
{
    // After end() every signal is ignored; before the start, an interrupt is a plain cancel with
    // exit code 4.
    if (m_ended)
        return;
    if (!m_started) {
        say(QStringLiteral("Cancelled."));
        end(ExitCancelled);
        return;
    }
    // A run already in an end state is not aborted again; the deferred handler of onState or
    // onCompleted ends it.
    if (m_run->state() != Failed && m_run->state() != Completed)
        m_run->onBdoneClicked(); // the abort of the progress dialog
}

void CliFront::stdinReady()
{
    char buf[256];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    // Zero is end of file and a negative value is a read error; either way the notifier is turned
    // off so that it does not fire again.
    if (n <= 0) {
        // End of input: nobody can confirm any more.
        m_stdin->setEnabled(false);
        if (m_waiting == WaitStart) {
            say(QStringLiteral("Cancelled."));
            end(ExitCancelled);
        } else if (m_waiting == WaitReset) {
            // A reset that nobody can confirm any more is treated like Ctrl+C, which aborts the
            // run.
            interrupt();
        }
        return;
    }
    // Bytes are kept until a newline arrives, and each complete line uses up one wait; a line that
    // arrives while nothing is waiting is dropped.
    m_input.append(buf, int(n));
    while (m_input.contains('\n')) {
        m_input.remove(0, m_input.indexOf('\n') + 1);
        const Waiting was = m_waiting;
        // The wait is cleared before acting on it, so one line answers one prompt only.
        m_waiting = NoWait;
        if (was == WaitStart)
            startRun();
        else if (was == WaitReset)
            m_run->confirmReset();
    }
}

void CliFront::onJob(const QString &text)
{
    // The comparison is made before m_job is overwritten: a pipe prints each new job text once, a
    // terminal redraws the bar with it, and JSON mode only carries it in the progress events.
    const bool changed = text != m_job;
    m_job = text;
    if (m_tty)
        drawBar();
    else if (!m_json && changed)
        say(oneLine(text));
}

void CliFront::setInfo(const QString &text, const char *colour)
{
    m_info = text;
    // The colour is kept as a pointer to a string literal and is sent as the "colour" field of the
    // progress events.
    m_colour = colour;
}

void CliFront::onStatus(const QString &text)
{
    setInfo(text, "normal");
    // An empty status clears the info but prints nothing.
    if (!text.isEmpty())
        say(oneLine(text));
}

void CliFront::onPrompt(const QString &text)
{
    setInfo(text, "yellow");
    if (!text.isEmpty())
        say(oneLine(text));
}

// The result is printed when the run has entered its end state (onState, onCompleted).
void CliFront::onResult(FlashRun::Outcome outcome, int code, const QString &text)
{
    Q_UNUSED(code)
    if (outcome == FlashRun::Outcome::Completed) {
        setInfo(text, "green");
        return;
    }
    setInfo(text, "red");
    m_failure = text;
}

void CliFront::onMcu(int value)
{
    m_mcu = value;
    if (m_tty)
        drawBar();
}

void CliFront::onSlot(int value)
{
    m_slot = value;
    if (m_tty)
        drawBar();
}

void CliFront::onTitle(const QString &title)
{
    m_title = title;
    if (m_tty)
        drawBar();
}

void CliFront::onState(int state)
{
    // Only Failed is handled here; success ends through onCompleted.
    if (state != Failed || m_ended)
        return;
    // Ends after the engines' callback that failed the run has returned.
    QTimer::singleShot(0, this, [this] {
        if (m_ended)
            return;
        // Set first, so the say() calls below no longer redraw the bar.
        m_closing = true;
        clearBar();
        const QString text = m_failure.isEmpty() ? QStringLiteral("Failed") : m_failure;
        // The failure goes to stderr whether or not --json is on.
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        if (m_json) {
            // The first line becomes the title and the rest the text. For "A\nB", the title is "A"
            // and the text is "B"; without a newline, nl is -1, left(-1) gives the whole string,
            // and the text is empty.
            const int nl = text.indexOf(QLatin1Char('\n'));
            emitJson(QString::fromUtf8(
                QJsonDocument(QJsonObject { { "event", "result" },
                                            { "ok", false },
                                            { "title", text.left(nl) },
                                            { "text", nl < 0 ? QString() : text.mid(nl + 1) } })
                    .toJson(QJsonDocument::Compact)));
        }
        end(ExitFailed);
    });
}

void CliFront::onResetRequested(const QString &prompt)
{
    if (m_json)
        emitJson(QString::fromUtf8(
            QJsonDocument(QJsonObject { { "event", "reset" }, { "prompt", prompt } })
                .toJson(QJsonDocument::Compact)));
    // With --yes no notifier exists, so the line is printed but nothing is enabled to read the
    // Enter.
    say(QStringLiteral("Press Enter when done."));
    m_waiting = WaitReset;
    if (m_stdin)
        m_stdin->setEnabled(true);
}

void CliFront::onCompleted()
{
    // Deferred like the failure path, so that the run's callback returns before the program exits.
    QTimer::singleShot(0, this, [this] {
        if (m_ended)
            return;
        m_closing = true;
        clearBar();
        // m_info holds the green result text that onResult set.
        say(oneLine(m_info));
        for (const QString &page : qAsConst(m_after)) {
            // The closing pages begin with the same success line.
            const QString text = page.trimmed();
            // A page equal to the success line is skipped, and a page that starts with it has it
            // cut off; for example, with info "Done", the page "Done Unplug" prints "Unplug".
            if (!text.isEmpty() && text != m_info.trimmed())
                say(text.startsWith(m_info.trimmed()) ? text.mid(m_info.trimmed().size()).trimmed()
                                                      : text);
        }
        if (m_json)
            emitJson(QStringLiteral("{\"event\":\"result\",\"ok\":true}"));
        end(ExitOk);
    });
}

void CliFront::onEvent(const QString &source, int code, int value, int image)
{
    if (!m_json)
        return;
    // Each event is a snapshot of the whole front state (job, info, colour, both percentages), not
    // just the changed value.
    const int images = m_run->imageCount();
    QJsonObject o { { "event", "progress" },
                    { "source", source },
                    { "code", code },
                    { "value", value },
                    { "state", FlashRun::stateName(m_run->state()) },
                    { "job", m_job },
                    { "info", m_info },
                    { "colour", QLatin1String(m_colour) },
                    { "mcu", m_mcu },
                    { "slot", m_slot },
                    { "image", image },
                    { "images", images } };
    if (const char *name = codeName(source, code))
        o.insert(QStringLiteral("name"), QLatin1String(name));
    // For a master progress code that reports a failure, the value carries an error code, which is
    // named as well.
    if (source == QLatin1String("master") && MasterProgress(code) == MasterProgress::prFailed)
        o.insert(QStringLiteral("error"), QLatin1String(MasterCodes::errorName(value)));
    emitJson(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

void CliFront::emitJson(const QString &json)
{
    // Flushed after each object, so a reading process gets every event as it happens.
    std::fprintf(stdout, "%s\n", json.toUtf8().constData());
    std::fflush(stdout);
}

void CliFront::say(const QString &text)
{
    // The bar is cleared first so the message does not run into it, and it is redrawn only while
    // the run is active.
    clearBar();
    std::fprintf(m_human, "%s\n", text.toLocal8Bit().constData());
    std::fflush(m_human);
    if (m_tty && m_started && !m_ended)
        drawBar();
}

void CliFront::clearBar()
{
    if (!m_barShown)
        return;
    // A carriage return plus the ANSI erase-to-end-of-line wipes the bar from the current row.
    std::fprintf(stdout, "\r\033[K");
    std::fflush(stdout);
    m_barShown = false;
}

void CliFront::drawBar()
{
    if (m_ended || m_closing)
        return;
    // During the MCU flash the bar shows m_mcu; in every other state it shows the slot percentage.
    const bool mcuPhase = m_run->state() == McuFlash;
    const int value = qBound(0, mcuPhase ? m_mcu : m_slot, 100);
    const int width = 30;
    // The value is clamped, so fill stays within 0..30; for example, 50 % gives 15 '#' and 15 '.'.
    const int fill = value * width / 100;
    const QString label = mcuPhase ? QStringLiteral("MCU")
                                   : (m_title.isEmpty() ? QStringLiteral("Slots") : m_title);
    const QString line = QStringLiteral("\r\033[K%1 [%2%3] %4% %5")
                             .arg(label)
                             .arg(QString(fill, QLatin1Char('#')))
                             .arg(QString(width - fill, QLatin1Char('.')))
                             .arg(value, 3)
                             .arg(oneLine(m_job));
    // An identical line is not written again, which spares the terminal repeated output.
    if (m_barShown && line == m_lastBar)
        return;
    std::fprintf(stdout, "%s", line.toLocal8Bit().constData());
    std::fflush(stdout);
    m_barShown = true;
    m_lastBar = line;
}

void CliFront::end(int code)
{
    // Calling end() again does nothing, so the first exit code wins; exit() makes the event loop
    // return that code.
    if (m_ended)
        return;
    m_ended = true;
    if (m_stdin)
        m_stdin->setEnabled(false);
    if (m_started)
        m_run->finish();
    QCoreApplication::exit(code);
}
