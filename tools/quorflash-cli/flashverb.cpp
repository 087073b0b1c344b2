// SPDX-License-Identifier: Apache-2.0
// The flash verb: one container onto one or more boards, each on its own port.

#include "boardcatalogue.h"
#include "exitcodes.h"
#include "firmwaredata.h"
#include "flashfront.h"
#include "flashrun.h"
#include "historyverb.h"
#include "lineportnames.h"
#include "releasedflash.h"
#include "runrecorder.h"
#include "serialport.h"
#include "settings.h"
#include "verbs.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

namespace {

// The instruction pages as the terminal shows them: the window's "Start!" button is Enter
// here, or nothing to press at all in an unattended run.
QStringList pageTexts(int boardId, bool after, bool attended)
{
    const QString button = QStringLiteral("\"Start!\"");
    QStringList texts;
    for (const InstructionPage &p : instructionPages(boardId, after)) {
        QString text = p.text;
        if (attended) {
            text.replace(button, QStringLiteral("Enter"));
        } else {
            text.replace(QCoreApplication::translate(
                             "QuorFlash", "Press \"Start!\" to begin the flash process."),
                         QString());
            text.replace(QStringLiteral(" and press ") + button, QString());
            // A step that said only to press the button leaves its number alone.
            static const QRegularExpression bareNumber(QStringLiteral("(^|\n)\\d+\\. ?(?=\n|$)"));
            text.remove(bareNumber);
        }
        texts << text;
    }
    return texts;
}

bool intValue(const QCommandLineParser &parser, const QString &name, int min, int max, int *value)
{
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    const int v = parser.value(name).toInt(&ok);
    if (!ok || v < min || v > max)
        return false;
    *value = v;
    return true;
}

} // namespace

int Verbs::flash(const QStringList &args)
{
    QCommandLineParser parser;
    parser.addOptions({
        { { "p", "port" },
          "Serial port (ttyUSB0 or a device path); repeat it, or give a comma-separated list, "
          "to flash several boards at once. Default: $QUORFLASH_PORT.",
          "DEV" },
        { "ports", "Several ports at once: A,B,C.", "LIST" },
        { "board", "Board name; must be the container's board.", "NAME" },
        { "max-baud",
          "Highest bootloader rate to negotiate (this run only; the stored speed "
          "switches stay as they are).",
          "N" },
        { "yes", "Do not ask: start at once and resume after a reset wait by itself." },
        { "retries",
          "Give up when the board has not answered after N resets in a phase (unattended: "
          "3 unless given; attended: no limit unless given).",
          "N" },
        { "timeout",
          "Give up when a board's run takes longer (unattended, unless given: from the "
          "firmware's size at the slowest rate, with a wide margin).",
          "SECONDS" },
        { "continuous",
          "After each board, wait on its port for the next one and flash it too, until "
          "Ctrl+C; prints a running count." },
        { "json", "Print one JSON object per event on standard output (schema in the README)." },
    });
    // For tests and benches: stop a continuous run after so many boards per port.
    QCommandLineOption maxBoards(QStringLiteral("max-boards"), QString(), QStringLiteral("N"));
    maxBoards.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(maxBoards);
    addHistoryOptions(parser);
    ReleasedFlash::addOptions(parser);
    parser.addPositionalArgument(QStringLiteral("FILE.qfw"), QStringLiteral("Firmware container."));
    int exit = 0;
    // Before parsing: a command line that does not parse still answers in JSON.
    setJsonFailures(args.contains(QStringLiteral("--json")));
    if (!parse(parser, args,
               QStringLiteral("Flashes a firmware container (*.qfw) onto one or more boards: "
                              "the MCU through its boot ROM,\nthen every slot image through "
                              "the bootloader. Several ports are flashed in parallel;\nthey "
                              "run unattended (as with --yes)."),
               &exit))
        return exit;

    const QStringList files = parser.positionalArguments();
    QStringList given;
    const QStringList ports = portsOf(parser, true, &given);
    setFailurePorts(ports);
    const bool released = parser.isSet("released");
    if ((files.size() != 1 && !released) || ports.isEmpty())
        return fail(QStringLiteral("quorflash-cli"),
                    files.size() != 1 && !released
                        ? QStringLiteral("flash takes one FILE.qfw.")
                        : QStringLiteral("No port: give --port or set QUORFLASH_PORT."),
                    CliExit::Usage);
    // One device named twice would be two runs fighting over one board.
    int first = 0, second = 0;
    if (LinePortNames::findClash(ports, &first, &second)) {
        QStringList distinct = ports;
        distinct.removeAt(second);
        setFailurePorts(distinct);
        return fail(QStringLiteral("quorflash-cli"),
                    given.at(first) == given.at(second)
                        ? QStringLiteral("The port %1 is named twice.").arg(given.at(first))
                        : QStringLiteral("%1 and %2 are the same port.")
                              .arg(given.at(first), given.at(second)),
                    CliExit::Usage);
    }

    // Nobody watches several boards, nor a --yes or --continuous run: it may not retry or
    // wait without end. One attended board gets its resets confirmed by a person instead.
    const bool continuous = parser.isSet("continuous");
    const bool unattended = parser.isSet("yes") || ports.size() > 1 || continuous;
    LineSetup setup;
    setup.continuous = continuous;
    setup.confirmResets = !unattended;
    setup.resetLimit = unattended ? 3 : -1;
    if (!intValue(parser, "retries", 0, 1000, &setup.resetLimit))
        return fail(QStringLiteral("quorflash-cli"),
                    QStringLiteral("--retries needs a count of 0 or more."), CliExit::Usage);
    if (!intValue(parser, "timeout", 1, 7 * 24 * 3600, &setup.timeLimitSec))
        return fail(QStringLiteral("quorflash-cli"),
                    QStringLiteral("--timeout needs a number of seconds from 1 to 604800."),
                    CliExit::Usage);
    if (!intValue(parser, "max-boards", 1, 1000000, &setup.maxBoards))
        return fail(QStringLiteral("quorflash-cli"),
                    QStringLiteral("--max-boards needs a count of 1 or more."), CliExit::Usage);

    // The stored speed switches count as in the window; --max-baud replaces them in memory.
    Settings stored;
    stored.load(QStringLiteral("quorflash"));
    if (parser.isSet("max-baud")) {
        bool ok = false;
        const int max = parser.value("max-baud").toInt(&ok);
        if (!ok || max < 115200)
            return fail(QStringLiteral("quorflash-cli"),
                        QStringLiteral("--max-baud needs a rate of at least 115200."),
                        CliExit::Usage);
        for (int speed : Settings::speeds)
            stored.setSpeedSwitch(speed, speed <= max);
    }
    setup.allowedRates = stored.allowedRates();
    setup.eraseStallMs = stored.eraseStallSeconds() * 1000;
    setup.infoStallMs = stored.infoStallSeconds() * 1000;

    // Made before the container is read: a run that cannot begin is on record too. Declared
    // before the jobs' front, so that it outlives them and waits for their records.
    QString dbError;
    const std::unique_ptr<RunRecorder> recorder
        = makeRecorder(parser, stored, parser.isSet("json"), &dbError);
    if (!recorder)
        return fail(QStringLiteral("quorflash-cli"), dbError, CliExit::Usage);

    // A line's station: the current release (fetched into the cache), or nothing else.
    ReleasedFlash release;
    QString path = files.value(0);
    if (const int rc = release.resolve(parser, stored, recorder.get(), ports, files, &path))
        return rc;
    FirmwareData fw;
    QString failure;
    const char *failureCode = "container-unreadable";
    if (const int rc = loadContainer(path, &fw, &failure, &failureCode)) {
        for (const QString &port : ports)
            recordEarlyFailure(recorder.get(), port, path, &fw, failureCode, failure);
        return rc;
    }
    if (const int rc = release.check(fw, path))
        return rc;
    const BoardInfo board = getBoard(fw.boardId);
    if (parser.isSet("board") && parser.value("board") != board.name) {
        const int named = getBoardIdFromName(parser.value("board"));
        const QString text = named == 0
            ? QStringLiteral("Unknown board %1.").arg(parser.value("board"))
            : QStringLiteral("The firmware is for %1, not for %2.")
                  .arg(board.name.isEmpty() ? QStringLiteral("board id %1").arg(fw.boardId)
                                            : board.name,
                       parser.value("board"));
        // Refused before it begins, as a missing port is: on record all the same.
        for (const QString &port : ports)
            recordEarlyFailure(recorder.get(), port, path, &fw, "wrong-board", text);
        return fail(QStringLiteral("quorflash-cli"), text, CliExit::Container, "wrong-board");
    }
    // A port that is not there is told before the firmware line and the reset instructions,
    // which would only send the user to a board that cannot be reached. A continuous run
    // waits for its adapter instead.
    if (!continuous) {
        for (const QString &port : ports) {
            if (QFileInfo::exists(SerialPort::devicePath(port)))
                continue;
            const QString title
                = QCoreApplication::translate("QuorFlash", "quorvane Flash Tool - Error");
            const QString text = portFailureText(port, QString());
            for (const QString &p : ports)
                recordEarlyFailure(recorder.get(), p, path, &fw, "port-unavailable",
                                   title + QStringLiteral(": ") + text);
            return fail(title, text, CliExit::Port, "port-unavailable");
        }
    }
    setup.boardId = fw.boardId;
    setup.sectors = fw.sectors;
    setup.ramFlasher = fw.ramFlasher;
    setup.images = fw.images;
    setup.recorder = recorder.get();
    setup.containerSha256 = fw.sha256;
    setup.containerSize = fw.fileSize;
    setup.containerPath = path;
    setup.firmwareVersion = recordedVersion(fw);
    setup.firmwareCode = FirmwareData::textOf(fw.code);
    // Bench seam: the pauses of the run, in milliseconds.
    if (qEnvironmentVariableIsSet("QUORFLASH_TICK_MS"))
        setup.tickMs = qEnvironmentVariableIntValue("QUORFLASH_TICK_MS");
    if (qEnvironmentVariableIsSet("QUORFLASH_RTS_MS"))
        setup.rtsMs = qEnvironmentVariableIntValue("QUORFLASH_RTS_MS");

    FlashFront front(parser.isSet("json"), !unattended, continuous);
    front.setLine(ports, setup);

    QTimer signalPoll;
    QObject::connect(&signalPoll, &QTimer::timeout, &front, [&front] {
        if (const int sig = takeSignal())
            front.interrupt(CliExit::ofSignal(sig), sig);
        if (takeResize())
            front.resized();
    });
    signalPoll.start(50);

    front.begin(FlashRun::firmwareLine(board.name, fw.verMajor, fw.verMinor,
                                       FirmwareData::textOf(fw.code), fw.sectors.size(),
                                       fw.require),
                FirmwareData::textOf(fw.info), pageTexts(fw.boardId, false, !unattended),
                pageTexts(fw.boardId, true, !unattended));
    return QCoreApplication::exec();
}
