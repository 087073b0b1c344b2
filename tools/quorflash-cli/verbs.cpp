// SPDX-License-Identifier: Apache-2.0
#include "verbs.h"

#include "lineportnames.h"

#include "historyverb.h"
#include "releaseverb.h"

#include "boardcatalogue.h"
#include "boardfile.h"
#include "boardlink.h"
#include "exitcodes.h"
#include "firmwaredata.h"
#include "flasherprograms.h"
#include "flashrun.h"
#include "probesession.h"
#include "serialfilter.h"
#include "serialport.h"
#include "terminaltext.h"
#include "toolhelp.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>

namespace {

QString tr_(const char *text)
{
    // Texts are translated in the "QuorFlash" context, which is shared with the tool's error
    // dialogs' titles and texts.
    return QCoreApplication::translate("QuorFlash", text);
}

// Lines name ports, container codes, info texts and a board's node: shown escaped.
void out(const QString &line)
{
    std::fprintf(stdout, "%s\n", TerminalText::escaped(line).toLocal8Bit().constData());
}

QString oneLine(const QString &text)
{
    // Newlines become spaces and the ends are trimmed, so a multi-line message fits on one stderr
    // line or in one JSON field; for example, "A\nB " becomes "A B".
    return QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')).trimmed();
}

} // namespace

namespace Verbs {

const QList<Verb> &table()
{
    // The order here is both the order of the help footer and the order in which dispatch tries
    // the names.
    static const QList<Verb> verbs = {
        { "flash", "Flash containers onto one or more boards (the default verb).", flash },
        { "ports", "List the serial ports.", ports },
        { "boards", "List the board catalogue.", boards },
        { "probe", "Ask a board's bootloader for its information and highest rate.", probe },
        { "info", "Show what a container holds and the steps a flash would take.", info },
        { "history", "List the recorded flash runs (--board, --since, --result, --csv, --json).",
          historyMain },
        { "release", "The line's released containers (add, list, retire, get).", releaseMain },
    };
    return verbs;
}

int dispatch(const QStringList &args)
{
    // Take ["quorflash-cli", "release", "list"]: the verb gets ["quorflash-cli release", "list"],
    // so its first argument carries the verb name that parse puts in the usage line.
    const QString first = args.value(1);
    for (const Verb &verb : table()) {
        if (first == QLatin1String(verb.name))
            return verb.run(QStringList { args.value(0) + QLatin1Char(' ') + first } + args.mid(2));
    }
    // Anything that is not a verb name (a file, an option or nothing) runs flash with the
    // arguments unchanged, and its usage line then reads "[flash]".
    return flash(args);
}

QString helpFooter()
{
    QString text = QStringLiteral("\nVerbs (quorflash-cli VERB --help for each):\n");
    for (const Verb &verb : table())
        text += QStringLiteral("  %1  %2\n").arg(QLatin1String(verb.name), -7).arg(verb.summary);
    text += QStringLiteral("The port defaults to $QUORFLASH_PORT.\n\n");
    return text + CliExit::helpText() + QLatin1Char('\n');
}

bool parse(QCommandLineParser &parser, const QStringList &args, const QString &help, int *exit)
{
    parser.setApplicationDescription(help);
    // A single dash with several letters is read as compacted short options ("-abc" as -a -b -c),
    // not as a long option.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    const ToolHelp::Common common = ToolHelp::addCommon(parser);
    parser.addOption({ QStringLiteral("log"), QStringLiteral("Write the trace lines to FILE."),
                       QStringLiteral("FILE") });
    // A parse error is reported through fail with CliExit::Usage, so it also produces a JSON
    // failure event when those are on.
    if (!parser.parse(args)) {
        *exit = fail(QStringLiteral("quorflash-cli"), parser.errorText(), CliExit::Usage);
        return false;
    }
    // The usage line names the verb ("path verb" in the first argument); flash is the default.
    const QString verb = args.value(0).section(QLatin1Char(' '), 1);
    const QString usage
        = QStringLiteral("quorflash-cli ") + (verb.isEmpty() ? QStringLiteral("[flash]") : verb);
    // A request for help or version is answered here. The call returns false with CliExit::Ok, so
    // the verb stops, and it does so before any log file is set up.
    if (ToolHelp::answer(parser, common, usage, helpFooter())) {
        *exit = CliExit::Ok;
        return false;
    }
    QString error;
    if (!setUpLogging(parser.isSet(QStringLiteral("verbose")), parser.value(QStringLiteral("log")),
                      &error)) {
        *exit = fail(QStringLiteral("quorflash-cli"), error, CliExit::Usage);
        return false;
    }
    return true;
}

namespace {
    // These flags are shared by every verb: setJsonFailures and setFailurePorts set the first two
    // for fail, and g_outClosed, once set by printOut, stays set for the rest of the process.
    bool g_jsonFailures = false;
    QStringList g_failurePorts;
    bool g_outClosed = false;
} // namespace

void setJsonFailures(bool on)
{
    g_jsonFailures = on;
}

void setFailurePorts(const QStringList &ports)
{
    g_failurePorts = ports;
}

bool printOut(const QByteArray &line)
{
    if (g_outClosed)
        return false;
    // In one call: the history's thread prints its record events between other lines. A line
    // is JSON or text already escaped; JSON gets its direction and C1 characters escaped too.
    const QByteArray whole = TerminalText::jsonEscaped(line) + '\n';
    // If a write or flush fails, clearerr resets stdout's error flag, and g_outClosed makes every
    // later call return false without writing anything.
    if (std::fwrite(whole.constData(), 1, size_t(whole.size()), stdout) != size_t(whole.size())
        || std::fflush(stdout) != 0) {
        // A reader that has gone stays gone; the rest of the output would only fail too.
        g_outClosed = true;
        std::clearerr(stdout);
        return false;
    }
    return true;
}

QJsonObject failureEvent(const QString &port, int exit, const char *code, const QString &title,
                         const QString &text)
{
    // The event has the shape of a run result, but with ok false, zero elapsed time, no phases,
    // and null board and run_id. An empty port becomes null, and the title and text are folded to
    // one line each.
    return QJsonObject { { "v", 1 },
                         { "event", "result" },
                         { "port", port.isEmpty() ? QJsonValue() : QJsonValue(port) },
                         { "elapsed_ms", 0 },
                         { "ok", false },
                         { "exit", exit },
                         { "board", QJsonValue() },
                         { "phases", QJsonArray() },
                         { "code", code },
                         { "title", oneLine(title) },
                         { "text", oneLine(text) },
                         { "run_id", QJsonValue() } };
}

int fail(const QString &title, const QString &text, int exit, const char *code)
{
    // With an empty text only the title is printed; otherwise the line reads "title: text", each
    // part folded to one line.
    const QString line
        = text.isEmpty() ? oneLine(title) : oneLine(title) + QStringLiteral(": ") + oneLine(text);
    std::fprintf(stderr, "%s\n", TerminalText::escaped(line).toLocal8Bit().constData());
    // Standard error always gets the line; JSON events are written to stdout only when they have
    // been turned on.
    if (g_jsonFailures) {
        // Every port named gets its own result, whatever failed; before the ports are known,
        // one without a port.
        const QStringList ports
            = g_failurePorts.isEmpty() ? QStringList { QString() } : g_failurePorts;
        for (const QString &port : ports)
            printOut(QJsonDocument(failureEvent(port, exit, code, title, text))
                         .toJson(QJsonDocument::Compact));
    }
    // The exit code is returned unchanged, so callers can write "return fail(...)".
    return exit;
}

QStringList portsOf(const QCommandLineParser &parser, bool withPorts, QStringList *given)
{
    QStringList ports;
    // A device path may hold a comma: a value that names an existing device whole is one port.
    auto split = [](const QString &value) {
        // "a,b" gives two ports, "a" and "b", unless a device with the whole name "a,b" exists;
        // empty pieces such as in "a,,b" are skipped.
        if (value.contains(QLatin1Char(',')) && QFileInfo::exists(SerialPort::devicePath(value)))
            return QStringList { value };
        return value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    };
    for (const QString &value : parser.values(QStringLiteral("port")))
        ports << split(value);
    // withPorts is false for a parser that has no --ports option, as in probe.
    if (withPorts) {
        for (const QString &value : parser.values(QStringLiteral("ports")))
            ports << split(value);
    }
    // $QUORFLASH_PORT is read only when no port option gave a port, and it is split the same way.
    if (ports.isEmpty() && qEnvironmentVariableIsSet("QUORFLASH_PORT"))
        ports << split(qEnvironmentVariable("QUORFLASH_PORT"));
    // A name with a slash is a path, also a relative one ("./ttyUSB1"); only a plain name
    // ("ttyUSB0") is looked up below /dev.
    if (given) {
        *given = ports;
        // *given keeps the names as typed, only trimmed; the returned list also turns any name
        // that contains a slash into an absolute path.
        for (QString &port : *given)
            port = port.trimmed();
    }
    for (QString &port : ports) {
        port = port.trimmed();
        if (port.contains(QLatin1Char('/')))
            port = QFileInfo(port).absoluteFilePath();
    }
    // A name given twice is kept twice: the flash verb refuses it, naming it.
    return ports;
}

QString portFailureText(const QString &port, const QString &holder)
{
    return LinePortNames::unavailableText(port, holder);
}

int loadContainer(const QString &path, FirmwareData *fw, QString *failure, const char **code)
{
    // Every failure fills the optional *failure text and *code name, reports the failure through
    // fail, and returns CliExit::Container.
    auto failWith = [&](const QString &title, const QString &text, const char *name) {
        if (failure)
            *failure = title + QStringLiteral(": ") + oneLine(text);
        if (code)
            *code = name;
        return fail(title, text, CliExit::Container, name);
    };
    if (!QFileInfo(path).isFile())
        return failWith(QStringLiteral("quorflash-cli"),
                        QStringLiteral("No such file: %1").arg(path), "container-unreadable");
    // load returns a nonzero code on failure, and failureText turns it and load's error text into
    // the message.
    if (const int rc = fw->load(path))
        return failWith(tr_("Error!"),
                        tr_("File: ") + path + tr_(" could not be parsed.") + QLatin1Char('\n')
                            + FirmwareData::failureText(rc, fw->errorText),
                        "container-unreadable");
    if (!fw->hasHeader)
        return failWith(tr_("Error!"), tr_("File: ") + path + tr_(" could not be parsed."),
                        "container-unreadable");
    // A container that needs a newer tool than FlashRun accepts is refused with
    // "container-too-new", before the board check.
    if (!FlashRun::requirementMet(fw->require))
        return failWith(tr_("quorvane Flash Tool - Error"),
                        tr_("Flash Tool Version >= v%1.0 required.\n"
                            "Please update to a newer version to flash this firmware.")
                            .arg(uint(fw->require)),
                        "container-too-new");
    // An unknown board id is refused only when the container has MCU sectors and a RAM flasher; a
    // container with only slot images passes this check even with an id that is not in the
    // catalogue.
    if (getBoard(fw->boardId).isEmpty() && !fw->sectors.isEmpty() && !fw->ramFlasher.isEmpty())
        return failWith(tr_("Unknown Hardware"),
                        tr_("This board type is not yet supported in this version."),
                        "not-for-board");
    // A return of 0 means *fw is loaded and passed every check above.
    return 0;
}

int ports(const QStringList &args)
{
    QCommandLineParser parser;
    int exit = 0;
    if (!parse(parser, args,
               QStringLiteral("Lists the serial ports: name, description, bus and device."), &exit))
        return exit;
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("quorflash-cli"), QStringLiteral("ports takes no arguments."),
                    CliExit::Usage);
    const QList<PortInfo> list = SerialPort::enumeratePorts();
    // An empty port list is reported on standard error, but the exit code is still Ok.
    if (list.isEmpty())
        std::fprintf(stderr, "No serial ports found.\n");
    for (const PortInfo &p : list)
        out(QStringLiteral("%1  %2  %3  %4")
                .arg(p.portName, -12)
                .arg(p.friendlyName.isEmpty() ? QStringLiteral("-") : p.friendlyName, -24)
                .arg(p.enumerator.isEmpty() ? QStringLiteral("-") : p.enumerator, -8)
                .arg(p.location));
    return CliExit::Ok;
}

namespace {

    // The rows of a board file whose flasher program no data folder and no program holds.
    QStringList missingFlashers(const QList<BoardInfo> &rows, const QString &file)
    {
        QStringList problems;
        for (const BoardInfo &b : rows) {
            // The origin check keeps only the rows that came from this file (origin "FILE:LINE"),
            // because the rows list also holds the other files' rows.
            if (!b.flasher.isEmpty() && b.origin.startsWith(file + QLatin1Char(':'))
                && FlasherPrograms::forBoard(b).isEmpty())
                problems << QStringLiteral(
                                "%1: flasher program %2 is neither built in nor in boot/ "
                                "of a data folder")
                                .arg(b.origin, b.flasher);
        }
        return problems;
    }

    // boards --check FILE: the file's rows against the rest of the catalogue.
    int checkBoardFile(const QString &file)
    {
        QList<BoardInfo> rows;
        QStringList problems;
        const QString absolute = QFileInfo(file).absoluteFilePath();
        for (const QString &other : BoardCatalogue::files()) {
            // Absolute paths are compared, so the file being checked is not read twice when it is
            // part of the catalogue; the other files give the context that its rows are checked
            // against.
            if (QFileInfo(other).absoluteFilePath() != absolute)
                BoardFile::read(other, &rows, &problems);
        }
        problems.clear(); // the other files' faults are not this file's
        // The row count before this file is read lets the count of its own rows be reported below.
        const int before = rows.size();
        BoardFile::read(file, &rows, &problems);
        problems << missingFlashers(rows, file);
        for (const QString &p : problems)
            std::fprintf(stderr, "%s\n", TerminalText::escaped(p).toLocal8Bit().constData());
        // Any problem, whether a refused row or a missing flasher program, gives CliExit::Usage,
        // and nothing goes to stdout.
        if (!problems.isEmpty())
            return CliExit::Usage;
        // For example, 10 rows from the other files and 13 afterwards give "FILE: 3 rows, all
        // sound".
        const int sound = rows.size() - before;
        out(QStringLiteral("%1: %2 %3, all sound")
                .arg(file)
                .arg(sound)
                .arg(sound == 1 ? QStringLiteral("row") : QStringLiteral("rows")));
        return CliExit::Ok;
    }

} // namespace

int boards(const QStringList &args)
{
    QCommandLineParser parser;
    int exit = 0;
    parser.addOption({ QStringLiteral("check"),
                       QStringLiteral("Checks one board file instead: each refused row as "
                                      "FILE:LINE: reason on standard error, exit status 2."),
                       QStringLiteral("FILE") });
    if (!parse(parser, args,
               QStringLiteral("Lists the board catalogue: name, id, MCU and flasher program. "
                              "Rows refused from the board files are told on standard error."),
               &exit))
        return exit;
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("quorflash-cli"), QStringLiteral("boards takes no arguments."),
                    CliExit::Usage);
    // --check replaces the listing, so the catalogue table is not printed.
    if (parser.isSet(QStringLiteral("check")))
        return checkBoardFile(parser.value(QStringLiteral("check")));
    out(QStringLiteral("%1  %2  %3  %4")
            .arg(QStringLiteral("Board"), -16)
            .arg(QStringLiteral("Id"), 4)
            .arg(QStringLiteral("MCU"), -12)
            .arg(QStringLiteral("Flasher program")));
    for (const BoardInfo &b : boardCatalogue()) {
        const int length = FlasherPrograms::forBoard(b).size();
        QString flasher = QStringLiteral("none");
        if (!b.flasher.isEmpty())
            flasher = length > 0 ? QStringLiteral("%1 (%2 bytes)").arg(b.flasher).arg(length)
                                 : QStringLiteral("%1 (missing)").arg(b.flasher);
        out(QStringLiteral("%1  %2  %3  %4")
                .arg(b.name, -16)
                .arg(b.boardId, 4)
                .arg(b.mcuName.isEmpty() ? QStringLiteral("-") : b.mcuName, -12)
                .arg(flasher));
    }
    // Rows refused while the catalogue was built are printed after the table, on standard error,
    // without changing the exit code.
    for (const QString &p : BoardCatalogue::problems())
        std::fprintf(
            stderr, "%s\n",
            TerminalText::escaped(QStringLiteral("refused: ") + p).toLocal8Bit().constData());
    return CliExit::Ok;
}

int info(const QStringList &args)
{
    QCommandLineParser parser;
    int exit = 0;
    parser.addPositionalArgument(QStringLiteral("FILE.qfw"), QStringLiteral("Firmware container."));
    if (!parse(parser, args,
               QStringLiteral("Shows what a container holds, for which board, and the steps a "
                              "flash would take. Writes nothing."),
               &exit))
        return exit;
    if (parser.positionalArguments().size() != 1)
        return fail(QStringLiteral("quorflash-cli"), QStringLiteral("info takes one FILE.qfw."),
                    CliExit::Usage);
    const QString path = parser.positionalArguments().first();
    FirmwareData fw;
    if (const int rc = loadContainer(path, &fw))
        return rc;
    const BoardInfo board = getBoard(fw.boardId);
    out(QStringLiteral("File: ") + path);
    out(QStringLiteral("Firmware: ")
        + FlashRun::firmwareLine(board.name, fw.verMajor, fw.verMinor,
                                 FirmwareData::textOf(fw.code), fw.sectors.size(), fw.require));
    out(QStringLiteral("Board: %1 (id %2), MCU %3")
            .arg(board.name.isEmpty() ? QStringLiteral("unknown") : board.name)
            .arg(fw.boardId)
            .arg(board.mcuName.isEmpty() ? QStringLiteral("-") : board.mcuName));
    const QString infoText = FirmwareData::textOf(fw.info);
    if (!infoText.isEmpty())
        out(QStringLiteral("Info: ") + oneLine(infoText));
    // The sector sizes are summed as qint64, so a large container does not overflow the count.
    qint64 mcuBytes = 0;
    for (const QByteArray &s : qAsConst(fw.sectors))
        mcuBytes += s.size();
    out(QStringLiteral("Steps:"));
    int step = 0;
    // The MCU step appears only when the container has both sectors and a RAM flasher, the same
    // condition loadContainer uses for its board check.
    if (!fw.sectors.isEmpty() && !fw.ramFlasher.isEmpty()) {
        out(QStringLiteral("  %1. MCU: catch the boot ROM after a reset, upload the flasher "
                           "program (%2 bytes), flash %3 bytes in %4 sectors")
                .arg(++step)
                .arg(fw.ramFlasher.size())
                .arg(mcuBytes)
                .arg(fw.sectors.size()));
    }
    // Each slot image is its own numbered step, and the steps continue the count after the MCU
    // step.
    for (int i = 0; i < fw.images.size(); ++i)
        out(QStringLiteral("  %1. Slot image %2/%3: %4 bytes through the bootloader")
                .arg(++step)
                .arg(i + 1)
                .arg(fw.images.size())
                .arg(fw.images.at(i).size()));
    // step stays 0 only if there is neither an MCU step nor an image.
    if (step == 0)
        out(QStringLiteral("  nothing to flash"));
    for (const InstructionPage &p : instructionPages(fw.boardId, false)) {
        // Pages with only blank text are skipped, and each remaining page is folded to one line.
        if (!p.text.trimmed().isEmpty())
            out(QStringLiteral("Before: ") + oneLine(p.text));
    }
    return CliExit::Ok;
}

int probe(const QStringList &args)
{
    QCommandLineParser parser;
    int exit = 0;
    parser.addOption({ { QStringLiteral("p"), QStringLiteral("port") },
                       QStringLiteral("Serial port (default: $QUORFLASH_PORT)."),
                       QStringLiteral("DEV") });
    parser.addOption({ QStringLiteral("timeout"),
                       QStringLiteral("Give up when the board has not answered (default 5)."),
                       QStringLiteral("SECONDS") });
    if (!parse(parser, args,
               QStringLiteral("Asks the board's bootloader for its information and highest rate. "
                              "Writes nothing."),
               &exit))
        return exit;
    const QStringList ports = portsOf(parser, false);
    if (ports.size() != 1 || !parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("quorflash-cli"), QStringLiteral("probe needs one --port."),
                    CliExit::Usage);
    int seconds = 5;
    if (parser.isSet(QStringLiteral("timeout"))) {
        bool ok = false;
        seconds = parser.value(QStringLiteral("timeout")).toInt(&ok);
        // The timeout must be a whole number of seconds from 1 to 600; anything else, "0"
        // included, is a usage error.
        if (!ok || seconds < 1 || seconds > 600)
            return fail(QStringLiteral("quorflash-cli"),
                        QStringLiteral("--timeout needs a number of seconds from 1 to 600."),
                        CliExit::Usage);
    }
    SerialFilter filter;
    // A port that cannot be opened fails with CliExit::Port, naming the holder that filter.port
    // reports.
    if (!filter.port->open(ports.first(), 115200, 8, 0, 0))
        return fail(tr_("quorvane Flash Tool - Error"),
                    portFailureText(ports.first(), filter.port->holder()), CliExit::Port,
                    "port-unavailable");
    int code = CliExit::Ok;
    {
        BoardLink link(&filter);
        ProbeSession session(&link, seconds * 1000);
        QEventLoop loop;
        QObject::connect(&session, &ProbeSession::finished, &loop, &QEventLoop::quit);
        QTimer signalPoll;
        // Every 50 ms a pending signal is checked; takeSignal ends the loop with 1, while a
        // finished session ends it with 0.
        QObject::connect(&signalPoll, &QTimer::timeout, &loop, [&loop] {
            if (takeSignal())
                loop.exit(1);
        });
        signalPoll.start(50);
        session.start();
        if (loop.exec() != 0) {
            code = fail(QStringLiteral("Abort"), QStringLiteral("Probe cancelled."),
                        CliExit::Interrupted, "interrupted");
        } else if (session.result() == ProbeSession::Answered) {
            out(QStringLiteral("Port: ") + ports.first());
            // The node information is not interpreted; its leading text names the node.
            const QByteArray name = session.nodeInfo().left(session.nodeInfo().indexOf('\0'));
            // The name is printed only if it is not empty and every byte is printable ASCII, from
            // 0x20 to 0x7e.
            bool printable = !name.isEmpty();
            for (char c : name)
                printable = printable && c >= 0x20 && c < 0x7f;
            if (printable)
                out(QStringLiteral("Node: ") + QString::fromLatin1(name));
            out(QStringLiteral("Node information: status %1, %2 bytes: %3")
                    .arg(session.status())
                    .arg(session.nodeInfo().size())
                    .arg(QString::fromLatin1(session.nodeInfo().toHex(' '))));
            // A maximum rate of 0 means no rate negotiation, so 115200 is shown.
            out(session.maxBaud() ? QStringLiteral("Highest rate: %1").arg(session.maxBaud())
                                  : QStringLiteral("Highest rate: 115200 (no rate negotiation)"));
        } else if (session.result() == ProbeSession::Refused) {
            code = fail(QStringLiteral("Probe failed"), session.reason(), CliExit::Refused,
                        "board-refused");
        } else {
            code = fail(QStringLiteral("Probe failed"),
                        QStringLiteral("board did not answer within %1 s").arg(seconds),
                        CliExit::Silent, "board-silent");
        }
    }
    // The port is closed in every case, after the session has ended.
    filter.port->close();
    return code;
}

} // namespace Verbs
