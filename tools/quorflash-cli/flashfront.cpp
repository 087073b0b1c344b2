// SPDX-License-Identifier: Apache-2.0
#include "flashfront.h"

#include "exitcodes.h"
#include "linejson.h"
#include "progressline.h"
#include "terminaltext.h"
#include "verbs.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

QString oneLine(const QString &text)
{
    return QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')).trimmed();
}

QString seconds(qint64 ms)
{
    // One decimal place; for example, 1234 ms gives "1.2 s".
    return QStringLiteral("%1 s").arg(ms / 1000.0, 0, 'f', 1);
}

// kB/s of so many bytes in so many milliseconds.
QString throughput(qint64 bytes, qint64 ms)
{
    // Bytes per millisecond equal kB/s with a 1000-byte kB; for example, 50000 bytes in 2000 ms
    // gives 25.0 kB/s, and 0 ms gives 0.0.
    return QStringLiteral("%1 kB/s").arg(ms > 0 ? bytes / double(ms) : 0.0, 0, 'f', 1);
}

int terminalWidth()
{
    winsize ws {};
    // Asks the terminal for its columns and falls back to 80 when stdout is not a terminal or
    // reports zero.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    return 80;
}

// 8N1: ten bits a byte.
QString lineRate(int baud)
{
    // A baud of 115200 carries 11520 bytes/s, shown as "11.5 kB/s".
    return QStringLiteral("%1 kB/s").arg(baud / 10000.0, 0, 'f', 1);
}

} // namespace

// With --json m_human is null, so say() prints nothing and the JSON events alone reach stdout.
FlashFront::FlashFront(bool json, bool interactive, bool continuous, QObject *parent)
    : QObject(parent)
    , m_json(json)
    , m_interactive(interactive)
    , m_continuous(continuous)
    , m_tty(!json && ::isatty(STDOUT_FILENO))
    , m_human(json ? nullptr : stdout)
{
    if (m_tty)
        m_width = terminalWidth();
}

FlashFront::~FlashFront() = default;

// Must run before begin(), since startAll() uses m_line. m_order fixes the row order of both the
// block and the table; a port listed twice appears twice in m_order but keeps a single Board.
void FlashFront::setLine(const QStringList &ports, const LineSetup &setup)
{
    m_line.reset(new LineSession(setup));
    connect(m_line.get(), &LineSession::event, this, &FlashFront::onEvent);
    connect(m_line.get(), &LineSession::portFinished, this, &FlashFront::onFinished);
    for (const QString &port : ports) {
        m_line->addPort(port);
        m_order << port;
        m_boards.insert(port, Board());
    }
}

QString FlashFront::prefix(const QString &port) const
{
    // The port name is shown only when there are several ports.
    return m_order.size() > 1 ? TerminalText::escaped(port) + QStringLiteral(": ") : QString();
}

void FlashFront::begin(const QString &firmwareLine, const QString &infoText,
                       const QStringList &before, const QStringList &after)
{
    m_after = after;
    say(QStringLiteral("Firmware: ") + TerminalText::escaped(firmwareLine));
    if (!infoText.isEmpty())
        say(QStringLiteral("Info: ") + oneLine(infoText));
    for (const QString &page : before) {
        if (!page.trimmed().isEmpty())
            say(page.trimmed());
    }
    if (!m_interactive) {
        startAll();
        return;
    }
    say(QStringLiteral("Press Enter to start, Ctrl+C to cancel."));
    m_waiting = WaitStart;
    m_stdin = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(m_stdin, &QSocketNotifier::activated, this, &FlashFront::stdinReady);
}

void FlashFront::startAll()
{
    m_started = true;
    // Drawn at once, so each port shows "waiting" before its first event.
    m_line->start();
    drawBlock();
}

void FlashFront::interrupt(int exitCode, int sig)
{
    if (m_ended)
        return;
    if (!m_started) {
        cancel();
        return;
    }
    m_interrupted = true;
    // Later signals still stop the lines again but do not change the exit code.
    if (m_interruptExit == 0)
        m_interruptExit = exitCode; // the first signal tells how the run ended
    // The hang-up exit code maps to HungUp, SIGTERM to Terminated, and anything else (Ctrl+C) to
    // User.
    m_line->stopAll(exitCode == CliExit::HungUp
                        ? LineStop::HungUp
                        : (sig == SIGTERM ? LineStop::Terminated : LineStop::User));
}

void FlashFront::cancel()
{
    // Nothing was started: no board, no record. The failure line and, with --json, a result
    // for every port say so.
    say(QStringLiteral("Cancelled."));
    const QString title = QStringLiteral("Cancelled");
    const QString text = QStringLiteral("nothing was flashed");
    // The block is erased before writing to stderr, so the failure line does not land inside the
    // progress rows.
    eraseBlock();
    std::fprintf(stderr, "%s: %s\n", title.toLocal8Bit().constData(),
                 text.toLocal8Bit().constData());
    std::fflush(stderr);
    if (m_json) {
        // With --json every port gets its own failure event, all carrying the Cancelled code.
        for (const QString &port : qAsConst(m_order))
            Verbs::printOut(QJsonDocument(Verbs::failureEvent(port, CliExit::Cancelled, "cancelled",
                                                              title, text))
                                .toJson(QJsonDocument::Compact));
    }
    end(CliExit::Cancelled);
}

void FlashFront::resized()
{
    if (!m_tty)
        return;
    // eraseBlock() reads the new width; the lines are drawn again cut to it.
    eraseBlock();
    drawBlock();
}

QString FlashFront::lineOf(const QString &port) const
{
    // A result takes precedence; a board with no event yet shows "waiting" with its port name even
    // when it is the only port; otherwise the progress line is drawn.
    const Board &b = m_boards[port];
    // Port names come from outside: escaped before they are measured.
    const QString name = m_order.size() > 1 ? TerminalText::escaped(port) : QString();
    if (!b.result.isEmpty())
        return ProgressLine::result(name, TerminalText::escaped(b.result), m_width);
    if (!b.shown)
        return ProgressLine::result(TerminalText::escaped(port), QStringLiteral(" waiting"),
                                    m_width);
    return ProgressLine::progress(name,
                                  b.phaseLabel.isEmpty() ? QStringLiteral("...") : b.phaseLabel,
                                  b.percent, TerminalText::escaped(b.step), m_width);
}

void FlashFront::stdinReady()
{
    char buf[256];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
        // End of input: nobody can confirm any more.
        m_stdin->setEnabled(false);
        if (m_waiting == WaitStart)
            cancel();
        else if (m_waiting == WaitReset)
            // A closed terminal ends the input and sends SIGHUP together: a little later,
            // so that the hang-up, polled every 50 ms, is what the run ends with.
            QTimer::singleShot(200, this, [this] { interrupt(CliExit::Interrupted); });
        return;
    }
    m_input.append(buf, int(n));
    while (m_input.contains('\n')) {
        m_input.remove(0, m_input.indexOf('\n') + 1);
        const Waiting was = m_waiting;
        m_waiting = NoWait;
        if (was == WaitStart)
            startAll();
        else if (was == WaitReset && m_boards.contains(m_resetPort))
            m_line->confirmReset(m_resetPort);
    }
}

void FlashFront::onEvent(const LineEvent &e)
{
    // The JSON is printed for every event, even one for an unknown port; an empty object is
    // skipped.
    const QJsonObject json = LineJson::of(e);
    if (m_json && !json.isEmpty())
        Verbs::printOut(QJsonDocument(json).toJson(QJsonDocument::Compact));
    const QString port = e.port;
    if (!m_boards.contains(port))
        return;
    Board &b = m_boards[port];
    // The phase label is updated even by State events, which return right after without marking
    // the board as shown.
    if (e.phase == LinePhase::Mcu)
        b.phaseLabel = QStringLiteral("MCU");
    else if (e.phase == LinePhase::Slot)
        b.phaseLabel = QStringLiteral("Slot %1").arg(e.image);

    if (e.kind == LineEvent::Kind::State)
        return;
    b.shown = true;
    switch (e.kind) {
    case LineEvent::Kind::State:
        break;
    case LineEvent::Kind::Started:
        if (m_continuous)
            say(prefix(port) + QStringLiteral("Board %1").arg(e.board));
        // A new board on the same port (continuous mode) starts from clean progress, step and
        // result.
        b.percent = 0;
        b.step.clear();
        b.result.clear();
        break;
    case LineEvent::Kind::Phase:
        break;
    case LineEvent::Kind::Progress:
        b.percent = e.progress.percent;
        // On a pipe each new step text is printed once; on a terminal it appears only in the
        // block.
        if (e.step.text != b.step && !m_tty)
            say(prefix(port) + e.step.text);
        b.step = e.step.text;
        break;
    case LineEvent::Kind::Rate:
        // A non-zero requested rate gives the "Changing rate" text; otherwise any free text of the
        // event is printed.
        if (e.rate.asked != 0)
            say(prefix(port) + lineRateText(e.rate.asked, e.rate.baud));
        else if (!e.rate.text.isEmpty())
            say(prefix(port) + e.rate.text);
        break;
    case LineEvent::Kind::Prompt:
        say(prefix(port) + e.prompt.text);
        // Only a prompt that needs confirming waits for Enter; a later prompt from another port
        // takes the wait over.
        if (e.prompt.confirm) {
            say(QStringLiteral("Press Enter when done."));
            m_waiting = WaitReset;
            m_resetPort = port;
            if (m_stdin)
                m_stdin->setEnabled(true);
        }
        break;
    case LineEvent::Kind::Result: {
        const LineBoardResult &r = e.result;
        b.ms = r.durationMs;
        b.bytes = 0;
        // The bytes of all phases are summed for the table's throughput column.
        for (const LinePhaseResult &p : r.phases)
            b.bytes += p.bytes;
        // The table shows "ok" or the failure's code name.
        b.result = r.ok() ? QStringLiteral("ok") : r.code;
        if (r.ok()) {
            const QString head = QCoreApplication::translate("QuorFlash", "Successfully flashed!");
            say(prefix(port) + head);
            // The closing pages are printed only for a single board in a single-port run.
            if (m_order.size() == 1 && !m_continuous) {
                for (const QString &page : qAsConst(m_after)) {
                    // The closing pages begin with the same success line.
                    QString text = page.trimmed();
                    if (text.startsWith(head))
                        text = text.mid(head.size()).trimmed();
                    if (!text.isEmpty())
                        say(text);
                }
            }
            // The summary is printed only for a successful board.
            printSummary(port, r);
        } else {
            const QString title = oneLine(r.title);
            const QString text = oneLine(r.text);
            sayError(prefix(port) + (text.isEmpty() ? title : title + QStringLiteral(": ") + text));
        }
        if (m_continuous)
            say(prefix(port) + QStringLiteral("Waiting for the next board"));
        break;
    }
    }
    drawBlock();
}

void FlashFront::printSummary(const QString &port, const LineBoardResult &result)
{
    // Per phase: the rate it ran at, its bytes and time, and the throughput against the line.
    for (const LinePhaseResult &p : result.phases) {
        // Each phase gets its own summary line; a phase with neither a requested rate nor a baud
        // shows no rate part.
        const QString name = p.phase == LinePhase::Mcu
            ? QStringLiteral("MCU")
            : QStringLiteral("Slot image %1").arg(p.image);
        QString rate;
        if (p.asked != 0)
            rate = lineRateText(p.asked, p.baud) + QStringLiteral(", ");
        else if (p.baud != 0)
            rate = QStringLiteral("rate %1, ").arg(p.baud);
        say(prefix(port)
            + QStringLiteral("  %1: %2%3 bytes in %4, %5 (line %6)")
                  .arg(name, rate)
                  .arg(p.bytes)
                  .arg(seconds(p.elapsedMs), throughput(p.bytes, p.elapsedMs),
                       p.baud ? lineRate(p.baud) : QStringLiteral("-")));
    }
}

void FlashFront::onFinished(const QString &port, int worstExit, int ok, int failed)
{
    // The exit code is settled only once every port has finished, as the worst exit among them. An
    // interrupt overrides it: ports with 0 and 8 give 8, but an interrupt with 130 gives 130.
    if (!m_boards.contains(port))
        return;
    Board &b = m_boards[port];
    b.finished = true;
    b.exit = worstExit;
    b.ok = ok;
    b.failed = failed;
    for (const Board &other : qAsConst(m_boards)) {
        if (!other.finished)
            return;
    }
    int code = CliExit::Ok;
    for (const Board &other : qAsConst(m_boards))
        code = CliExit::worse(code, other.exit);
    if (m_interrupted)
        code = m_interruptExit;
    // The table replaces the progress lines.
    eraseBlock();
    // Set after the erase, so the say() calls in printTable no longer redraw the block.
    m_closing = true;
    printTable();
    end(code);
}

void FlashFront::printTable()
{
    eraseBlock();
    if (m_continuous) {
        // In continuous mode the totals are summed over all ports.
        int ok = 0, failed = 0;
        for (const Board &b : qAsConst(m_boards)) {
            ok += b.ok;
            failed += b.failed;
        }
        say(QStringLiteral("Boards: %1 ok, %2 failed").arg(ok).arg(failed));
    }
    // A single port in a non-continuous run gets no table, since its result lines already tell
    // everything.
    if (m_order.size() < 2 && !m_continuous)
        return;
    // The port column as wide as the longest name.
    int portWidth = 4;
    for (const QString &port : qAsConst(m_order))
        portWidth = qMax(portWidth, TerminalText::escaped(port).size());
    const QString row = QStringLiteral("%1  %2  %3  %4");
    // A negative field width left-aligns; a positive one right-aligns.
    say(row.arg(QStringLiteral("Port"), -portWidth)
            .arg(QStringLiteral("Result"), -18)
            .arg(QStringLiteral("Time"), 8)
            .arg(QStringLiteral("Rate"), 10));
    for (const QString &port : qAsConst(m_order)) {
        const Board &b = m_boards[port];
        QString result = b.result.isEmpty() ? QStringLiteral("-") : b.result;
        if (m_continuous)
            result = QStringLiteral("%1 ok, %2 failed").arg(b.ok).arg(b.failed);
        say(row.arg(TerminalText::escaped(port), -portWidth)
                .arg(result, -18)
                .arg(seconds(b.ms), 8)
                .arg(b.bytes && b.result == QLatin1String("ok") ? throughput(b.bytes, b.ms)
                                                                : QStringLiteral("-"),
                     10));
    }
}

void FlashFront::say(const QString &text)
{
    // With --json the events on standard output are the whole story.
    if (!m_human)
        return;
    eraseBlock();
    writeHuman(m_human, text);
    drawBlock();
}

void FlashFront::writeHuman(FILE *to, const QString &text)
{
    // Port names, container codes and failure texts come from outside; the instruction pages
    // keep their lines.
    const QByteArray line = TerminalText::escaped(text, TerminalText::MultiLine).toLocal8Bit();
    if (to == stdout) {
        Verbs::printOut(line);
        return;
    }
    // A terminal that has gone fails the write; the run ends all the same.
    std::fprintf(to, "%s\n", line.constData());
    std::fflush(to);
}

void FlashFront::sayError(const QString &text)
{
    eraseBlock();
    if (m_human)
        std::fflush(m_human);
    // One line, whatever a port's name holds.
    writeHuman(stderr, TerminalText::escaped(text));
    drawBlock();
}

void FlashFront::eraseBlock()
{
    if (m_drawn == 0)
        return;
    // The rows the lines take now: a terminal made narrower since has wrapped them again
    // (as tmux, VTE and Konsole do). Asked here, not only on SIGWINCH: a redraw may come
    // before the signal is seen.
    m_width = terminalWidth();
    // Each line takes ceil(length / width) rows, at least 1; for example, 100 characters at width
    // 80 take 2 rows.
    int rows = 0;
    const int width = qMax(1, m_width);
    for (int length : qAsConst(m_drawnLengths))
        rows += qMax(1, (length + width - 1) / width);
    // Moves the cursor up that many rows, returns to column 0, and clears to the end of the
    // screen.
    std::fprintf(stdout, "\033[%dA\r\033[J", rows);
    std::fflush(stdout);
    m_drawn = 0;
    m_drawnLengths.clear();
}

void FlashFront::drawBlock()
{
    // The block is drawn only on a terminal while the run is active; each draw erases the previous
    // one first.
    if (!m_tty || !m_started || m_ended || m_closing)
        return;
    eraseBlock();
    for (const QString &port : qAsConst(m_order)) {
        const QString line = lineOf(port);
        std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
        // The lengths are recorded so that eraseBlock() can count the wrapped rows later.
        m_drawnLengths << line.size();
    }
    std::fflush(stdout);
    m_drawn = m_order.size();
}

void FlashFront::end(int code)
{
    if (m_ended)
        return;
    // The erase happens before m_ended is set; end() runs only once, and exit() makes the event
    // loop return the code.
    eraseBlock();
    m_ended = true;
    if (m_stdin)
        m_stdin->setEnabled(false);
    QCoreApplication::exit(code);
}
