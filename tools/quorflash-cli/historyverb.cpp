// SPDX-License-Identifier: Apache-2.0
#include "historyverb.h"

#include "appversion.h"
#include "boardcatalogue.h"
#include "buildversion.h"
#include "exitcodes.h"
#include "firmwaredata.h"
#include "flashrun.h"
#include "historydb.h"
#include "historyexport.h"
#include "historyspool.h"
#include "historysummaryout.h"
#include "historytext.h"
#include "logcategories.h"
#include "runrecorder.h"
#include "settings.h"
#include "terminaltext.h"
#include "verbs.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <csignal>
#include <cstdio>
#include <memory>

#ifdef Q_OS_UNIX
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <io.h>
#endif

namespace {

// Rows listed when neither --limit nor --all is given.
constexpr int DefaultLimit = 50;

// The start time is shown in UTC to the second. Version and code are joined by a space and
// trimmed, so a missing one leaves no stray blank. Every cell passes through HistoryText::shown.
QStringList tableRow(const RunRecord &r)
{
    return { r.started.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
             HistoryText::shown(r.station),
             HistoryText::shown(r.boardName),
             HistoryText::shown((r.firmwareVersion + QLatin1Char(' ') + r.firmwareCode).trimmed()),
             HistoryText::shown(r.port),
             HistoryText::shown(r.result),
             HistoryText::shown(r.failureCode),
             HistoryText::shown(r.failureText) };
}

// Prints rows aligned by the widths of the rows given; later rows keep those widths.
void printRows(const QList<QStringList> &rows, QVector<int> *width)
{
    // Widths are fixed on the first call, from the first page, and the last column is not measured
    // because it is never padded. Later pages reuse them, so a longer cell further down pushes its
    // own line out rather than shifting the columns already printed.
    if (width->isEmpty()) {
        *width = QVector<int>(rows.first().size(), 0);
        for (const QStringList &row : rows) {
            for (int i = 0; i < row.size() - 1; ++i)
                (*width)[i] = qMax((*width)[i], row.at(i).size());
        }
    }
    for (const QStringList &row : rows) {
        QString line;
        for (int i = 0; i < row.size(); ++i)
            line += i < row.size() - 1 ? row.at(i).leftJustified(width->at(i) + 2) : row.at(i);
        std::fputs((line.trimmed() + QLatin1Char('\n')).toUtf8().constData(), stdout);
    }
}

// A line on stderr; what it names (a database's answer, a path, a value given) is escaped.
void sayError(const QString &text)
{
    std::fprintf(stderr, "%s\n", TerminalText::escaped(text).toLocal8Bit().constData());
}

// Every usage error carries the verb's prefix and ends with the Usage exit code.
int usage(const QString &text)
{
    sayError(QStringLiteral("quorflash-cli history: ") + text);
    return CliExit::Usage;
}

// CSV to a terminal is read by a person: its cells are escaped like the table's. To a file or
// a pipe the bytes stay as recorded, for the program that reads them (a quoted cell may hold
// any character; the spreadsheet guard stays).
bool stdoutIsTerminal()
{
#ifdef Q_OS_UNIX
    return ::isatty(STDOUT_FILENO) == 1;
#elif defined(Q_OS_WIN)
    return _isatty(_fileno(stdout)) != 0;
#else
    return true; // escaped, to be safe, where it cannot be told
#endif
}

} // namespace

// The flash verb calls this too, so both verbs take the same --db option and text.
void addHistoryOptions(QCommandLineParser &parser)
{
    parser.addOption({ "db",
                       "Run history database: postgresql://user@host:port/db (password from "
                       "PGPASSWORD or ~/.pgpass) or an SQLite file ending in .sqlite or .db "
                       "(default: the stored setting, else history.sqlite in the data folder).",
                       "URL" });
}

// The URL comes from --db, else from the stored setting. If it does not parse, nullptr is returned
// and the parse has filled *error. The notice handler is a direct connection, so it runs on the
// thread that emits it. With json it prints one compact object per notice on stdout; without json
// it prints the text on stderr.
std::unique_ptr<RunRecorder> makeRecorder(const QCommandLineParser &parser,
                                          const Settings &settings, bool json, QString *error)
{
    const QString url = parser.isSet("db") ? parser.value("db") : settings.historyDb();
    HistoryTarget target;
    if (!HistoryTarget::parse(url, &target, error))
        return nullptr;
    // A file size limit makes a spool write fail (and be told) instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    auto recorder = std::make_unique<RunRecorder>(url);
    const QString where = target.display();
    // Shared so that every copy of the handler reads the same timer. elapsed_ms counts from this
    // call, not from the start of a run.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(
        recorder.get(), &RunRecorder::notice, recorder.get(),
        [json, where, clock](const QString &runId, const QString &status, const QString &text,
                             const QString &port) {
            // From the writing thread: each line goes out in one call.
            if (json) {
                // An empty port or run id is written as null.
                const QJsonObject o { { "v", 1 },
                                      { "event", "record" },
                                      { "port", port.isEmpty() ? QJsonValue() : QJsonValue(port) },
                                      { "elapsed_ms", clock->elapsed() },
                                      { "status", status },
                                      { "db", where },
                                      { "run_id",
                                        runId.isEmpty() ? QJsonValue() : QJsonValue(runId) },
                                      { "text", text } };
                Verbs::printOut(QJsonDocument(o).toJson(QJsonDocument::Compact));
            } else {
                sayError(text);
            }
            // The --log file has every word on the records.
            qCInfo(lcHistory, "%s", qPrintable(text));
        },
        Qt::DirectConnection);
    return recorder;
}

// The major number is written in decimal. The minor is written as two hex digits with leading
// zeros, so a major of 2 and a minor of 10 give "v2.0a".
QString recordedVersion(const FirmwareData &fw)
{
    return QStringLiteral("v%1.%2")
        .arg(uint(u8(fw.verMajor)))
        .arg(uint(u8(fw.verMinor)), 2, 16, QLatin1Char('0'));
}

// A null recorder makes this a no-op. The record starts and ends at the same instant and keeps
// only the container's file name, not its path. Board and firmware fields are filled only when fw
// has a header, so a container that could not be read still leaves a row with its code and text.
void recordEarlyFailure(RunRecorder *recorder, const QString &portName,
                        const QString &containerPath, const FirmwareData *fw, const char *code,
                        const QString &text)
{
    if (!recorder)
        return;
    RunRecord r = RunRecord::begin(BuildVersion::text());
    r.ended = r.started;
    r.port = portName;
    r.containerFile = QFileInfo(containerPath).fileName();
    if (fw && fw->hasHeader) {
        r.containerSize = fw->fileSize;
        r.containerSha256 = fw->sha256;
        r.boardId = fw->boardId;
        r.boardName = getBoard(fw->boardId).name;
        r.firmwareVersion = recordedVersion(*fw);
        r.firmwareCode = FirmwareData::textOf(fw->code);
    }
    r.result = QStringLiteral("failed");
    r.failureCode = QString::fromLatin1(code);
    r.failureText = text;
    recorder->record(r);
}

// The verb word at index 1 is dropped before parsing, so only options and stray arguments remain.
// All option checks run before the settings or any database are touched. --release is turned into
// a SHA-256 filter before the history database is opened.
int historyMain(const QStringList &arguments)
{
    QStringList args = arguments;
    if (args.size() > 1 && args.at(1) == QLatin1String("history"))
        args.removeAt(1);
    QCommandLineParser parser;
    parser.addOptions({
        { "board", "Only runs on this board.", "NAME" },
        { "since",
          "Only runs started at or after DATE (YYYY-MM-DD, UTC) or an ISO time (UTC unless "
          "it names a zone).",
          "DATE" },
        { "result", "Only runs with this result: completed, failed, aborted or lost.", "RESULT" },
        { "limit", "The newest N runs (default 50).", "N" },
        { "all", "Every run." },
        { "csv", "Comma-separated values, a header line first." },
        { "json", "A JSON array of the records." },
        { "release", "Only runs of this release (its id, or the start of its SHA-256).",
          "ID|SHA256" },
        { "summary",
          "Per board and release: runs, completed, failed, aborted, yield and the median time "
          "of a completed run." },
    });
    addHistoryOptions(parser);
    int exit = CliExit::Ok;
    if (!Verbs::parse(parser, args, QStringLiteral("Lists the recorded flash runs, newest first."),
                      &exit))
        return exit;
    if (!parser.positionalArguments().isEmpty())
        return usage(
            QStringLiteral("unexpected argument %1.").arg(parser.positionalArguments().first()));
    if (parser.isSet("csv") && parser.isSet("json"))
        return usage(QStringLiteral("--csv and --json exclude each other."));
    if (parser.isSet("limit") && parser.isSet("all"))
        return usage(QStringLiteral("--limit and --all exclude each other."));
    // -1 stands for no limit from here on, both in the read and in the "more" notice.
    int limit = DefaultLimit;
    if (parser.isSet("all")) {
        limit = -1;
    } else if (parser.isSet("limit")) {
        bool ok = false;
        limit = parser.value("limit").toInt(&ok);
        if (!ok || limit < 1)
            return usage(QStringLiteral("--limit needs a count of 1 or more."));
    }

    HistoryFilter filter;
    filter.board = parser.value("board");
    // A --since that does not parse is a usage error that quotes the value given.
    if (parser.isSet("since") && !HistoryFilter::parseSince(parser.value("since"), &filter.since))
        return usage(QStringLiteral("--since needs a date (YYYY-MM-DD) or an ISO time, not \"%1\".")
                         .arg(parser.value("since")));
    // Only the four listed results are accepted; any other value is refused before any database is
    // opened.
    if (parser.isSet("result")) {
        filter.result = parser.value("result");
        static const QStringList results { "completed", "failed", "aborted", "lost" };
        if (!results.contains(filter.result))
            return usage(
                QStringLiteral("--result needs completed, failed, aborted or lost, not \"%1\".")
                    .arg(filter.result));
    }

    Settings settings;
    settings.load(QStringLiteral("quorflash"));
    const QString url = parser.isSet("db") ? parser.value("db") : settings.historyDb();
    HistoryTarget target;
    QString error;
    // A database URL that does not parse is reported as a usage error, not a history error.
    if (!HistoryTarget::parse(url, &target, &error))
        return usage(error);
    if (parser.isSet("release")
        && !releaseSha256(target, parser.value("release"), &filter.containerSha256, &error)) {
        sayError(error);
        return CliExit::History;
    }
    HistoryDb db(target, HistoryDb::Read);
    if (!db.open()) {
        sayError(db.error());
        return CliExit::History;
    }
    // The summary takes the filters but not --limit or --all.
    if (parser.isSet("summary"))
        return printHistorySummary(db, filter, parser.isSet("csv"), parser.isSet("json"));

    // Rows go out as they are read: the memory does not grow with the history. One more
    // than the limit is read, to tell whether there are more.
    const bool json = parser.isSet("json");
    const bool csv = parser.isSet("csv");
    int shown = 0;
    bool more = false;
    if (csv || json) {
        // The export hands its output over in blocks. The callback reports a short write, so a
        // broken stdout stops the export.
        HistoryExport out(json ? HistoryExport::Json : HistoryExport::Csv,
                          [](const QByteArray &block) {
                              return std::fwrite(block.constData(), 1, size_t(block.size()), stdout)
                                  == size_t(block.size());
                          });
        out.setEscaped(csv && stdoutIsTerminal());
        if (!out.run(db, filter, limit, &shown, &more)) {
            // A failed write gets no message, since the output it would follow is already broken.
            if (out.writeFailed())
                return CliExit::History;
            // Flushed first, so that what was written comes before the error on a shared terminal.
            std::fflush(stdout);
            sayError(out.error().isEmpty() ? db.error() : out.error());
            return CliExit::History;
        }
    } else {
        // The rows of the first page wait, for the widths.
        QList<QStringList> pending { { "Started (UTC)", "Station", "Board", "Firmware", "Port",
                                       "Result", "Failure", "Text" } };
        QVector<int> width;
        // One row past the limit is asked for. When that extra row arrives, shown already equals
        // the limit, so it sets more and stops the read without being listed. With the default of
        // 50, 51 rows are read and 50 are shown.
        const bool ok = db.read(filter, limit < 0 ? -1 : limit + 1, [&](const RunRecord &r) {
            if (limit >= 0 && shown == limit) {
                more = true;
                return false;
            }
            ++shown;
            pending << tableRow(r);
            // The first page flushes once it holds the header and PageSize rows, and its widths
            // then hold for the rest. Later pages flush every PageSize + 1 rows.
            if (pending.size() > HistoryDb::PageSize) {
                printRows(pending, &width);
                pending.clear();
            }
            return true;
        });
        // With no runs at all, the header is printed alone.
        if (!pending.isEmpty())
            printRows(pending, &width);
        // Rows already printed stay on stdout; only the error follows on stderr.
        if (!ok) {
            std::fflush(stdout);
            sayError(db.error());
            return CliExit::History;
        }
    }
    // The notice goes to stderr, so stdout holds only the listing and can be piped.
    if (more && limit == 1)
        std::fputs("The newest run is listed; --limit N or --all lists more.\n", stderr);
    else if (more)
        std::fprintf(stderr, "The newest %d runs are listed; --limit N or --all lists more.\n",
                     limit);

    // Runs that wait for a database are not in it yet: say so, per database, rather than
    // leave them out without a word.
    const HistorySpool spool;
    int unreadable = 0;
    QMap<QString, int> waiting;
    // Waiting entries are counted by their destination database, and lines of the spool that
    // cannot be parsed are counted apart.
    for (const HistorySpool::Entry &e : spool.entries(nullptr, &unreadable))
        ++waiting[e.destination];
    // Destinations are compared by display text, so runs waiting for the queried database are told
    // apart from those waiting for others.
    const QString mine = target.display();
    for (auto it = waiting.cbegin(); it != waiting.cend(); ++it) {
        if (it.key() == mine)
            sayError(QStringLiteral("%1 run(s) wait in %2 for this database and are not listed.")
                         .arg(it.value())
                         .arg(spool.path()));
        else
            sayError(QStringLiteral("%1 run(s) wait in %2 for %3.")
                         .arg(it.value())
                         .arg(spool.path(), it.key()));
    }
    if (unreadable > 0)
        sayError(QStringLiteral("%1 line(s) of %2 cannot be read; the next run moves them to %3.")
                     .arg(unreadable)
                     .arg(spool.path(), spool.rejectedPath()));
    // A late error on stdout still ends in a failure code, even after all rows went out.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return CliExit::History;
    return 0;
}
