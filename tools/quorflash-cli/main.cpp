// quorflash-cli: the flash run of quorflash without a window, for production lines and test
// benches. Same engines, retries and texts; exit code 0 only when every phase completed.

#include "appversion.h"
#include "blmaster.h"
#include "boardcatalogue.h"
#include "boardlink.h"
#include "clifront.h"
#include "debuglogger.h"
#include "firmwaredata.h"
#include "flashrun.h"
#include "fr30flasher.h"
#include "serialfilter.h"
#include "serialport.h"
#include "settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void onSignal(int)
{
    g_interrupted = 1;
}

// The engines trace every step as debug lines; a terminal gets them only with -v. Warnings
// and worse always pass.
bool g_verbose = false;

void cliMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if ((type == QtDebugMsg || type == QtInfoMsg) && !g_verbose)
        return;
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

int fail(const QString &title, const QString &text, int code = CliFront::ExitUsage)
{
    std::fprintf(stderr, "%s\n%s\n", title.toLocal8Bit().constData(),
                 text.toLocal8Bit().constData());
    return code;
}

QString tr_(const char *text)
{
    return QCoreApplication::translate("QuorFlash", text);
}

QStringList pageTexts(int boardId, bool after)
{
    QStringList texts;
    for (const InstructionPage &p : instructionPages(boardId, after))
        texts << p.text;
    return texts;
}

} // namespace

int main(int argc, char **argv)
{
    // Before anything else, so that an early Ctrl-C or SIGTERM still ends as an abort.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    qInstallMessageHandler(cliMessageHandler);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorflash-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORFLASH_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Flashes a firmware container (*.qfw) onto a board: the MCU through its boot ROM,\n"
        "then every slot image through the bootloader.\n"
        "Exit status: 0 every phase completed; 1 the run failed, was aborted or reached a\n"
        "limit (the failure's title and text on standard error); 2 bad arguments; 4 cancelled\n"
        "before the start."));
    parser.addHelpOption();
    // "-v" is the summary below, so the version has its long name only.
    const QCommandLineOption versionOption(QStringLiteral("version"),
                                           QStringLiteral("Displays version information."));
    parser.addOption(versionOption);
    parser.addOptions({
        { "port", "Serial port (ttyUSB0 or a device path).", "DEV" },
        { "board", "Board name; must be the container's board.", "NAME" },
        { "max-baud",
          "Highest bootloader rate to negotiate (this run only; the stored speed "
          "switches stay as they are).",
          "N" },
        { "yes", "Do not ask: start at once and resume after a reset wait by itself." },
        { "retries",
          "Give up when the board has not answered after N resets in a phase (with --yes "
          "3 unless given; without it no limit unless given).",
          "N" },
        { "timeout",
          "Give up when the whole run takes longer (with --yes, unless given: from the "
          "firmware's size at the slowest rate, with a wide margin; without it no limit "
          "unless given).",
          "SECONDS" },
        { "json", "Print one JSON object per progress event on standard output." },
        { { "v", "verbose" },
          "Print the engines' trace lines and, after the run, what the board link counted "
          "(frames sent, received, repeated and damaged; stray bytes) on standard error." },
    });
    parser.addPositionalArgument(QStringLiteral("FILE.qfw"), QStringLiteral("Firmware container."));
    parser.process(app);
    g_verbose = parser.isSet("verbose");
    DebugLogger::create(); // like the flash tool: a running log console gets the run's lines
    if (parser.isSet(versionOption))
        parser.showVersion();

    const QStringList files = parser.positionalArguments();
    if (files.size() != 1 || !parser.isSet("port")) {
        std::fprintf(stderr, "%s", parser.helpText().toLocal8Bit().constData());
        return CliFront::ExitUsage;
    }
    const QString path = files.first();
    const QString portName = parser.value("port");

    // Nobody watches a --yes run: it may not retry or wait without end. Without --yes a
    // person confirms each reset, so the limits hold only when asked for.
    const bool yes = parser.isSet("yes");
    int resets = yes ? 3 : -1;
    if (parser.isSet("retries")) {
        bool ok = false;
        resets = parser.value("retries").toInt(&ok);
        if (!ok || resets < 0)
            return fail(QStringLiteral("quorflash-cli"),
                        QStringLiteral("--retries needs a count of 0 or more."));
    }
    int timeLimit = 0; // seconds; 0: the default once the firmware is known
    if (parser.isSet("timeout")) {
        bool ok = false;
        timeLimit = parser.value("timeout").toInt(&ok);
        if (!ok || timeLimit < 1 || timeLimit > 7 * 24 * 3600)
            return fail(QStringLiteral("quorflash-cli"),
                        QStringLiteral("--timeout needs a number of seconds from 1 to 604800."));
    }

    // The stored speed switches count as in the window; --max-baud replaces them in memory.
    Settings stored;
    stored.load(QStringLiteral("quorflash"));
    if (parser.isSet("max-baud")) {
        bool ok = false;
        const int max = parser.value("max-baud").toInt(&ok);
        if (!ok || max < 115200)
            return fail(QStringLiteral("quorflash-cli"),
                        QStringLiteral("--max-baud needs a rate of at least 115200."));
        for (int speed : Settings::speeds)
            stored.setSpeedSwitch(speed, speed <= max);
    }

    if (!QFileInfo(path).isFile())
        return fail(QStringLiteral("quorflash-cli"), QStringLiteral("No such file: %1").arg(path));
    FirmwareData fw;
    const int rc = fw.load(path);
    if (rc != 0 || !fw.hasHeader)
        return fail(tr_("Error!"), tr_("File: ") + path + tr_(" could not be parsed."),
                    CliFront::ExitFailed);
    if (!FlashRun::requirementMet(fw.require))
        return fail(tr_("quorvane Flash Tool - Error"),
                    tr_("Flash Tool Version >= v%1.0 required.\n"
                        "Please update to a newer version to flash this firmware.")
                        .arg(uint(fw.require)),
                    CliFront::ExitFailed);

    const CPUInfo board = getBoard(fw.boardId);
    QString boardName = board.name;
    if (parser.isSet("board") && parser.value("board") != boardName) {
        const int named = getBoardIdFromName(parser.value("board"));
        return fail(QStringLiteral("quorflash-cli"),
                    named == 0 ? QStringLiteral("Unknown board %1.").arg(parser.value("board"))
                               : QStringLiteral("The firmware is for %1, not for %2.")
                                     .arg(boardName.isEmpty()
                                              ? QStringLiteral("board id %1").arg(fw.boardId)
                                              : boardName,
                                          parser.value("board")));
    }
    if (board.isEmpty() && !fw.sectors.isEmpty() && !fw.ramFlasher.isEmpty())
        return fail(tr_("Unknown Hardware"),
                    tr_("This board type is not yet supported in this version."),
                    CliFront::ExitFailed);

    SerialFilter portFilter;
    SerialPort *port = portFilter.port;
    if (!port->open(portName, 115200, 8, 0, 0))
        return fail(tr_("quorvane Flash Tool - Error"),
                    tr_("The serial port %1 could not be opened.\n"
                        "Please make sure that no other program blocks the device.")
                        .arg(portName),
                    CliFront::ExitFailed);

    BoardLink link(&portFilter);
    BLMaster master(&link);
    master.setAllowedRates(stored.allowedRates());
    FR30Flasher flasher(&portFilter);
    FlashRun run(&portFilter, &master, &flasher);
    run.connectEngines();
    run.setBoard(fw.boardId);
    run.setFirmware(fw.sectors, fw.ramFlasher, fw.images);
    run.setResetLimit(resets);
    if (timeLimit == 0 && yes)
        timeLimit = run.suggestedTimeLimit(qMax(0, resets));
    run.setTimeLimit(timeLimit * 1000);
    // Bench seam: the pauses of the run, in milliseconds.
    if (qEnvironmentVariableIsSet("QUORFLASH_TICK_MS"))
        run.setTickDelay(qEnvironmentVariableIntValue("QUORFLASH_TICK_MS"));
    if (qEnvironmentVariableIsSet("QUORFLASH_RTS_MS"))
        run.setRtsPulse(qEnvironmentVariableIntValue("QUORFLASH_RTS_MS"));

    CliFront front(&run, parser.isSet("json"), yes);

    QTimer signalPoll;
    QObject::connect(&signalPoll, &QTimer::timeout, &front, [&front] {
        if (g_interrupted) {
            g_interrupted = 0;
            front.interrupt();
        }
    });
    signalPoll.start(50);

    front.begin(
        FlashRun::firmwareLine(boardName, fw.verMajor, fw.verMinor, FirmwareData::textOf(fw.code),
                               fw.sectors.size(), fw.require),
        FirmwareData::textOf(fw.info), pageTexts(fw.boardId, false), pageTexts(fw.boardId, true));
    const int code = app.exec();
    port->close();
    if (parser.isSet("verbose"))
        std::fprintf(stderr, "Board link: %s\n", link.stats().summary().toLocal8Bit().constData());
    return code;
}
