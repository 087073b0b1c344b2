// SPDX-License-Identifier: Apache-2.0
#include "historyverb.h"

#include "exitcodes.h"
#include "firmwaredata.h"
#include "flashrun.h"
#include "historycsv.h"
#include "historydb.h"
#include "historyspool.h"
#include "runrecorder.h"
#include "settings.h"
#include "verbs.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>

#include <csignal>
#include <cstdio>

namespace {

void printTable(QTextStream &out, const QList<RunRecord> &records)
{
    const QStringList head { "Started (UTC)", "Station", "Board",  "Firmware",
                             "Port",          "Result",  "Failure" };
    QList<QStringList> rows { head };
    for (const RunRecord &r : records) {
        rows << QStringList { r.started.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                              r.station,
                              r.boardName,
                              (r.firmwareVersion + QLatin1Char(' ') + r.firmwareCode).trimmed(),
                              r.port,
                              r.result,
                              r.failureText };
    }
    QVector<int> width(head.size(), 0);
    for (const QStringList &row : rows) {
        for (int i = 0; i < row.size() - 1; ++i)
            width[i] = qMax(width[i], row.at(i).size());
    }
    for (const QStringList &row : rows) {
        QString line;
        for (int i = 0; i < row.size(); ++i)
            line += i < row.size() - 1 ? row.at(i).leftJustified(width[i] + 2) : row.at(i);
        out << line.trimmed() << '\n';
    }
}

int usage(const QString &text)
{
    std::fprintf(stderr, "quorflash-cli history: %s\n", text.toLocal8Bit().constData());
    return CliExit::Usage;
}

} // namespace

void addHistoryOptions(QCommandLineParser &parser)
{
    parser.addOption({ "db",
                       "Run history database: postgresql://user@host:port/db (password from "
                       "PGPASSWORD or ~/.pgpass) or an SQLite file (default: the stored setting, "
                       "else history.sqlite in the data folder).",
                       "URL" });
}

std::unique_ptr<RunRecorder> makeRecorder(const QCommandLineParser &parser,
                                          const Settings &settings)
{
    // A file size limit makes a spool write fail (and be told) instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const QString url = parser.isSet("db") ? parser.value("db") : settings.historyDb();
    auto recorder = std::make_unique<RunRecorder>(url);
    QObject::connect(
        recorder.get(), &RunRecorder::problem, recorder.get(),
        [](const QString &text) { std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData()); },
        Qt::DirectConnection);
    return recorder;
}

QString recordedVersion(const FirmwareData &fw)
{
    return QStringLiteral("v%1.%2")
        .arg(uint(u8(fw.verMajor)))
        .arg(uint(u8(fw.verMinor)), 2, 16, QLatin1Char('0'));
}

void attachHistory(FlashRun *run, RunRecorder *recorder, const QString &portName,
                   const QString &containerPath, const QString &version, const QString &code)
{
    run->setRecordSource(portName, containerPath, version, code);
    // The run may live in a thread of its own: the record crosses by a queued call.
    QObject::connect(run, &FlashRun::runRecorded, recorder, &RunRecorder::record);
}

int historyMain(const QStringList &arguments)
{
    QStringList args = arguments;
    if (args.size() > 1 && args.at(1) == QLatin1String("history"))
        args.removeAt(1);
    QCommandLineParser parser;
    parser.addOptions({
        { "board", "Only runs on this board.", "NAME" },
        { "since", "Only runs started at or after DATE (YYYY-MM-DD, UTC) or an ISO time.", "DATE" },
        { "result", "Only runs with this result: completed, failed or aborted.", "RESULT" },
        { "csv", "Comma-separated values, a header line first." },
        { "json", "A JSON array of the records." },
    });
    addHistoryOptions(parser);
    int exit = CliExit::Ok;
    if (!Verbs::parse(parser, args, QStringLiteral("Lists the recorded flash runs, oldest first."),
                      &exit))
        return exit;
    if (!parser.positionalArguments().isEmpty())
        return usage(
            QStringLiteral("unexpected argument %1.").arg(parser.positionalArguments().first()));
    if (parser.isSet("csv") && parser.isSet("json"))
        return usage(QStringLiteral("--csv and --json exclude each other."));

    HistoryFilter filter;
    filter.board = parser.value("board");
    if (parser.isSet("since")) {
        const QString s = parser.value("since");
        QDate date = QDate::fromString(s, Qt::ISODate);
        if (date.isValid() && s.size() == 10) {
            filter.since = QDateTime(date, QTime(0, 0), Qt::UTC);
        } else {
            filter.since = QDateTime::fromString(s, Qt::ISODateWithMs);
            if (!filter.since.isValid())
                return usage(QStringLiteral("--since needs a date (YYYY-MM-DD) or an ISO time, "
                                            "not \"%1\".")
                                 .arg(s));
            if (filter.since.timeSpec() == Qt::LocalTime && !s.endsWith(QLatin1Char('Z')))
                filter.since.setTimeSpec(Qt::UTC); // times without a zone are UTC, like dates
        }
    }
    if (parser.isSet("result")) {
        filter.result = parser.value("result");
        static const QStringList results { "completed", "failed", "aborted" };
        if (!results.contains(filter.result))
            return usage(QStringLiteral("--result needs completed, failed or aborted, not \"%1\".")
                             .arg(filter.result));
    }

    Settings settings;
    settings.load(QStringLiteral("quorflash"));
    const QString url = parser.isSet("db") ? parser.value("db") : settings.historyDb();
    HistoryTarget target;
    QString error;
    if (!HistoryTarget::parse(url, &target, &error))
        return usage(error);
    HistoryDb db(target);
    QList<RunRecord> records;
    if (!db.read(filter, &records)) {
        std::fprintf(stderr, "%s\n", db.error().toLocal8Bit().constData());
        return CliExit::History;
    }

    QTextStream out(stdout);
    out.setCodec("UTF-8");
    if (parser.isSet("json")) {
        QJsonArray array;
        for (const RunRecord &r : records)
            array.append(r.toJson());
        out << QJsonDocument(array).toJson(QJsonDocument::Indented);
    } else if (parser.isSet("csv")) {
        out << QString::fromUtf8(HistoryCsv::format(records));
    } else {
        printTable(out, records);
    }
    out.flush();

    // Runs that wait for the database are not in it yet: say so rather than leave them out
    // without a word.
    const HistorySpool spool;
    const int waiting = spool.records().size();
    if (waiting > 0)
        std::fprintf(stderr, "%d run(s) wait in %s for the database and are not listed.\n", waiting,
                     spool.path().toLocal8Bit().constData());
    if (std::fflush(stdout) != 0)
        return CliExit::History;
    return 0;
}
