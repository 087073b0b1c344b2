// SPDX-License-Identifier: Apache-2.0
// The run history at a line's scale: a million records in SQLite and in a private PostgreSQL
// cluster (built in /tmp), listed by quorflash-cli (the first page, and every row as CSV and
// as JSON) and opened in the History window. Each command runs as a process of its own, so
// that its peak memory is its own; beside each figure, the same command over 10,000 records
// shows how it grows. Beside the CSV and JSON listings, the database's own export of the same
// rows and columns runs in the same way: sqlite3 -csv / -json, and psql with COPY ... TO STDOUT
// (FORMAT csv) and one row_to_json line per run (no json_agg, which would hold every row;
// psql reads through a cursor, FETCH_COUNT=2000, as the listing does).
// 100,000 records unless told otherwise (1,000,000 take minutes to build).
//
//   bench_history [--records N]      or QUOR_BENCH_RECORDS=N; BENCH_ONLY=export: only the
//                                    listings against the database's export; BENCH_DB=SQLite
//                                    or PostgreSQL: that database only
//   bench_history --build URL N      a history of N runs, to try things by hand

#include "historydb.h"
#include "historydialog.h"
#include "pgcluster.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

struct Measure
{
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0; // user and system
    double peakMb = 0;
    QByteArray out; // the first line of standard output
};

// Runs a program with its output to a file, and measures its wall time and peak memory.
Measure run(const QString &program, const QStringList &args, const QString &outFile)
{
    Measure m;
    QList<QByteArray> storage { program.toLocal8Bit() };
    for (const QString &a : args)
        storage << a.toLocal8Bit();
    QVector<char *> argv;
    for (QByteArray &a : storage)
        argv << a.data();
    argv << nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray out = outFile.toLocal8Bit();
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        return m;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return m;
    m.seconds = clock.nsecsElapsed() / 1e9;
    m.peakMb = usage.ru_maxrss / 1024.0;
    m.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    QFile f(outFile);
    if (f.open(QIODevice::ReadOnly))
        m.out = f.readLine().trimmed();
    return m;
}

bool exec(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql)) {
        std::fprintf(stderr, "%s\n%s\n", qPrintable(sql), qPrintable(q.lastError().text()));
        return false;
    }
    return true;
}

// Fills a fresh history with n runs (two slot phases each), a run every 86 seconds.
bool build(const QString &url, int n)
{
    HistoryTarget target;
    QString error;
    if (!HistoryTarget::parse(url, &target, &error))
        return false;
    {
        HistoryDb schema(target);
        if (!schema.open()) {
            std::fprintf(stderr, "%s\n", qPrintable(schema.error()));
            return false;
        }
    }
    const bool pg = target.kind == HistoryTarget::PostgreSQL;
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(pg ? "QPSQL" : "QSQLITE", "bench-build");
        db.setDatabaseName(pg ? target.database : target.path);
        db.setHostName(target.host);
        db.setUserName(target.user);
        ok = db.open();
        const QString series = pg
            ? QStringLiteral("SELECT i FROM generate_series(0, %1) AS s(i)").arg(n - 1)
            : QStringLiteral("WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 "
                             "FROM s WHERE i < %1) SELECT i FROM s")
                  .arg(n - 1);
        const QString id = pg ? QStringLiteral("'run-' || lpad(i::text, 8, '0')")
                              : QStringLiteral("printf('run-%08d', i)");
        auto time = [pg](const QString &offset) {
            return pg ? QStringLiteral("to_char(to_timestamp(1764547200 + %1) AT TIME ZONE 'UTC', "
                                       "'YYYY-MM-DD\"T\"HH24:MI:SS\".000Z\"')")
                            .arg(offset)
                      : QStringLiteral("strftime('%Y-%m-%dT%H:%M:%S', 1764547200 + %1, "
                                       "'unixepoch') || '.000Z'")
                            .arg(offset);
        };
        const QString insertRuns
            = QStringLiteral(
                  "INSERT INTO runs (run_id, started, ended, station, user_name, tool_version, "
                  "port, "
                  "usb_vendor, usb_product, usb_serial, board, board_id, container_file, "
                  "container_size, container_sha256, firmware_version, firmware_code, mcu_ran, "
                  "mcu_pages_written, mcu_pages_skipped, mcu_ms, result, failure_code, "
                  "failure_text, "
                  "failure_detail) SELECT %1, %2, %3, 'bench-' || (i %% 8), 'tech', 'V2.33', "
                  "'/dev/ttyUSB' || (i %% 4), '0403', '6001', 'FT' || (i %% 97), CASE i %% 3 WHEN "
                  "0 "
                  "THEN 'Plover' WHEN 1 THEN 'Wren V4' ELSE 'Kestrel' END, 3, "
                  "'Plover.v2.51.demo.qfw', "
                  "117179, '393d56e82d935f3657b78700576dbc99b760aca12867dcf9a109d14aaa390947', "
                  "'v2.51', 'PROD', 1, 16, 2160, 4471, CASE WHEN i %% 10 = 0 THEN 'failed' WHEN i "
                  "%% "
                  "37 = 0 THEN 'aborted' ELSE 'completed' END, CASE WHEN i %% 10 = 0 THEN "
                  "'board-silent' END, CASE WHEN i %% 10 = 0 THEN 'Retry limit reached: board did "
                  "not answer after 3 resets' END, CASE WHEN i %% 10 = 0 THEN 'RetryLimit' END "
                  "FROM "
                  "(%4) AS seq")
                  .arg(id, time(QStringLiteral("i * 86")), time(QStringLiteral("i * 86 + 61")),
                       series)
                  .replace(QLatin1String("%%"), QLatin1String("%"));
        const QString insertSlots = QStringLiteral(
            "INSERT INTO slot_phases (run_id, image, slot, image_type, version, bytes, rate, ms, "
            "retries, done) SELECT run_id, %1, %1, %1, 257, 65606, 2764800, 760, 0, 1 FROM runs");
        ok = ok && exec(db, "BEGIN") && exec(db, insertRuns) && exec(db, insertSlots.arg(1))
            && exec(db, insertSlots.arg(2)) && exec(db, "COMMIT") && exec(db, "ANALYZE");
    }
    QSqlDatabase::removeDatabase("bench-build");
    return ok;
}

// --window URL: opens the History window and prints the seconds to its first page, to
// everything it asked for, and the longest the GUI thread went without an event meanwhile.
int windowMain(int argc, char **argv, const QString &url)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QElapsedTimer clock;
    clock.start();
    HistoryDialog dialog(url);
    dialog.show();
    double firstPage = -1;
    qint64 last = clock.elapsed(), longest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = qMax(longest, now - last);
        last = now;
        if (firstPage < 0 && !dialog.shownRuns().isEmpty())
            firstPage = now / 1000.0;
        if (!dialog.isLoading() || now > 120000)
            app.quit();
    });
    tick.start(5);
    app.exec();
    std::printf("%.3f %.3f %.3f %d\n", firstPage, clock.elapsed() / 1000.0, longest / 1000.0,
                int(dialog.shownRuns().size()));
    return dialog.shownRuns().isEmpty() ? 1 : 0;
}

void result(const QString &name, const Measure &big, const Measure &small, double targetSeconds)
{
    const QString figure = big.ok
        ? QStringLiteral("%1 s, peak %2 MB").arg(big.seconds, 0, 'f', 2).arg(big.peakMb, 0, 'f', 0)
        : QStringLiteral("failed");
    const QString peer = small.ok ? QStringLiteral("10,000 records: %1 s, peak %2 MB")
                                        .arg(small.seconds, 0, 'f', 2)
                                        .arg(small.peakMb, 0, 'f', 0)
                                  : QStringLiteral("failed");
    const QString ratio
        = QStringLiteral("time %1, memory %2 of the bounds")
              .arg(targetSeconds > 0 ? QString::number(big.seconds / targetSeconds, 'f', 2)
                                     : QStringLiteral("-"))
              .arg(big.peakMb / 100.0, 0, 'f', 2);
    const QString target
        = targetSeconds > 0 ? QStringLiteral("<= 1 s, <= 100 MB") : QStringLiteral("<= 100 MB");
    std::printf("RESULT\t%s\t%s\t%s\t%s\t%s\n", qPrintable(name), qPrintable(figure),
                qPrintable(peer), qPrintable(ratio), qPrintable(target));
    std::fflush(stdout);
}

// The CSV's rows and columns as the database itself writes them: the slot phases in one text,
// the MCU's numbers only where it ran.
QString exportQuery(bool pg)
{
    const QString phase = QStringLiteral(
        "s.image || ':slot=' || s.slot || ' type=' || s.image_type || ' version=' || s.version || "
        "' bytes=' || s.bytes || ' rate=' || s.rate || ' ms=' || s.ms || ' retries=' || "
        "s.retries || CASE WHEN s.done <> 0 THEN '' ELSE ' unfinished' END");
    return QStringLiteral(
               "SELECT run_id, started, ended, station, user_name AS \"user\", tool_version, "
               "port, usb_vendor, usb_product, usb_serial, board, board_id, container_file, "
               "container_size, container_sha256, firmware_version, firmware_code, CASE WHEN "
               "mcu_ran <> 0 THEN mcu_pages_written END AS mcu_pages_written, CASE WHEN mcu_ran "
               "<> 0 THEN mcu_pages_skipped END AS mcu_pages_skipped, CASE WHEN mcu_ran <> 0 THEN "
               "mcu_ms END AS mcu_ms, (SELECT %1(%2, '; ') FROM slot_phases s WHERE s.run_id = "
               "runs.run_id) AS images, result, failure_code, failure_text, failure_detail FROM "
               "runs ORDER BY started DESC, run_id DESC")
        .arg(pg ? QStringLiteral("string_agg") : QStringLiteral("group_concat"), phase);
}

// The better of two runs of each, taken in turn, so that a burst of load on the machine
// does not fall on one side only.
void sideBySide(const QString &name, const QString &program, const QStringList &args,
                const QString &peerName, const QString &peer, const QStringList &peerArgs,
                const QString &out, const Measure &small)
{
    Measure best, bestPeer;
    for (int i = 0; i < 2; ++i) {
        const Measure m = run(program, args, out);
        const Measure p = run(peer, peerArgs, out);
        if (m.ok && (!best.ok || m.seconds < best.seconds))
            best = m;
        if (p.ok && (!bestPeer.ok || p.seconds < bestPeer.seconds))
            bestPeer = p;
    }
    // CPU seconds beside the wall time: on a machine that others share, the wall time holds
    // their load too.
    const QString figure = best.ok
        ? QStringLiteral("%1 s (CPU %2 s), peak %3 MB (10,000 records: peak %4 MB)")
              .arg(best.seconds, 0, 'f', 2)
              .arg(best.cpuSeconds, 0, 'f', 2)
              .arg(best.peakMb, 0, 'f', 0)
              .arg(small.peakMb, 0, 'f', 0)
        : QStringLiteral("failed");
    const QString peerText = bestPeer.ok ? QStringLiteral("%1 %2 s (CPU %3 s), peak %4 MB")
                                               .arg(peerName)
                                               .arg(bestPeer.seconds, 0, 'f', 2)
                                               .arg(bestPeer.cpuSeconds, 0, 'f', 2)
                                               .arg(bestPeer.peakMb, 0, 'f', 0)
                                         : peerName + QStringLiteral(" failed");
    const QString ratio = best.ok && bestPeer.ok
        ? QStringLiteral("%1 (CPU %2)")
              .arg(best.seconds / bestPeer.seconds, 0, 'f', 2)
              .arg(best.cpuSeconds / qMax(bestPeer.cpuSeconds, 0.001), 0, 'f', 2)
        : QStringLiteral("-");
    std::printf("RESULT\t%s\t%s\t%s\t%s\t%s\n", qPrintable(name), qPrintable(figure),
                qPrintable(peerText), qPrintable(ratio), "<= 1.50");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--window") == 0)
        return windowMain(argc, argv, QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    // --build URL N: only makes a history of N runs there (for trying things by hand).
    if (argc == 4 && qstrcmp(argv[1], "--build") == 0)
        return build(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt()) ? 0 : 1;
    int records = 100000;
    if (qEnvironmentVariableIsSet("QUOR_BENCH_RECORDS"))
        records = qEnvironmentVariableIntValue("QUOR_BENCH_RECORDS");
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("--records"))
        records = args.at(2).toInt();
    if (records < 1) {
        std::fprintf(stderr, "bench_history: a count of 1 or more records\n");
        return 2;
    }
    const bool exportOnly = qgetenv("BENCH_ONLY") == "export";
    QTemporaryDir dir(QStringLiteral("/tmp/bench-history-XXXXXX"));
    qputenv("XDG_DATA_HOME", (dir.path() + "/data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toLocal8Bit());
    PgCluster pg;
    const QString pgProblem = pg.start();
    if (pgProblem.isEmpty())
        qputenv("PGPASSWORD", pg.password().toUtf8());
    else
        std::fprintf(stderr, "PostgreSQL left out: %s\n", qPrintable(pgProblem));

    struct Db
    {
        QString name, big, small;
    };
    QList<Db> dbs { { "SQLite", dir.path() + "/big.sqlite", dir.path() + "/small.sqlite" } };
    if (pgProblem.isEmpty() && pg.createDb("big") && pg.createDb("small"))
        dbs << Db { "PostgreSQL", pg.url("big"), pg.url("small") };
    const QString cli = QStringLiteral(QUOR_BIN_DIR "/tools/quorflash-cli/quorflash-cli");
    const QString self = QCoreApplication::applicationFilePath();
    const QString out = dir.path() + "/out";
    for (const Db &db : dbs) {
        // BENCH_DB=SQLite or PostgreSQL: that database only.
        if (qEnvironmentVariableIsSet("BENCH_DB") && qEnvironmentVariable("BENCH_DB") != db.name)
            continue;
        QElapsedTimer clock;
        clock.start();
        if (!build(db.big, records) || !build(db.small, 10000)) {
            std::fprintf(stderr, "cannot build the %s databases\n", qPrintable(db.name));
            continue;
        }
        std::fprintf(stderr, "%s: %d records built in %.0f s\n", qPrintable(db.name), records,
                     clock.elapsed() / 1000.0);
        const QString count = QString::number(records);
        const bool pg = db.name == QLatin1String("PostgreSQL");
        // The listings against the database's own export of the same rows and columns.
        for (const char *format : { "csv", "json" }) {
            const QString f = QLatin1String(format);
            const QStringList args { "history", "--db", db.big, "--" + f, "--all" };
            const Measure small = run(cli, { "history", "--db", db.small, "--" + f, "--all" }, out);
            QString peer, peerName;
            QStringList peerArgs;
            if (pg) {
                peer = QStringLiteral("psql");
                peerArgs << "-X"
                         << "-q"
                         << "-d" << db.big;
                if (f == QLatin1String("csv")) {
                    peerName = QStringLiteral("psql COPY (FORMAT csv)");
                    peerArgs << "-c"
                             << QStringLiteral("COPY (%1) TO STDOUT (FORMAT csv, HEADER)")
                                    .arg(exportQuery(true));
                } else {
                    peerName = QStringLiteral("psql -At row_to_json, FETCH_COUNT=2000");
                    peerArgs << "-v"
                             << "FETCH_COUNT=2000"
                             << "-A"
                             << "-t"
                             << "-c"
                             << QStringLiteral("SELECT row_to_json(r) FROM (%1) r")
                                    .arg(exportQuery(true));
                }
            } else {
                peer = QStringLiteral("sqlite3");
                peerName = QStringLiteral("sqlite3 -") + f;
                peerArgs << "-readonly"
                         << "-" + f;
                if (f == QLatin1String("csv"))
                    peerArgs << "-header";
                peerArgs << db.big << exportQuery(false);
            }
            const QString path = QStandardPaths::findExecutable(peer);
            if (path.isEmpty()) {
                std::fprintf(stderr, "%s left out: no %s\n", format, qPrintable(peer));
                continue;
            }
            sideBySide(QStringLiteral("history --%1 --all against the database's own export, %2 "
                                      "records in %3")
                           .arg(f, count, db.name),
                       cli, args, peerName, path, peerArgs, out, small);
        }
        if (exportOnly)
            continue;
        auto both = [&](const QString &what, const QStringList &extra, double target) {
            const Measure big = run(cli, QStringList { "history", "--db", db.big } + extra, out);
            const Measure small
                = run(cli, QStringList { "history", "--db", db.small } + extra, out);
            result(QStringLiteral("history %1, %2 records in %3").arg(what, count, db.name), big,
                   small, target);
        };
        both(QStringLiteral("(first page of 50)"), {}, 1.0);
        both(QStringLiteral("--csv --all"), { "--csv", "--all" }, 0);
        both(QStringLiteral("--json --all"), { "--json", "--all" }, 0);
        // The window: its first page, then everything (the chart's counts too).
        Measure big = run(self, { "--window", db.big }, out);
        Measure small = run(self, { "--window", db.small }, out);
        const QList<QByteArray> b = big.out.split(' '), s = small.out.split(' ');
        std::fprintf(stderr,
                     "window %s: %s | 10,000: %s (first page, all, longest GUI pause, rows)\n",
                     qPrintable(db.name), big.out.constData(), small.out.constData());
        Measure first = big;
        first.seconds = b.value(0).toDouble();
        Measure firstSmall = small;
        firstSmall.seconds = s.value(0).toDouble();
        result(QStringLiteral("History window, first page, %1 records in %2").arg(count, db.name),
               first, firstSmall, 1.0);
        Measure all = big;
        all.seconds = b.value(1).toDouble();
        Measure allSmall = small;
        allSmall.seconds = s.value(1).toDouble();
        result(QStringLiteral("History window, chart and boards too (longest GUI pause %1 s), %2 "
                              "records in %3")
                   .arg(QString::fromLatin1(b.value(2)), count, db.name),
               all, allSmall, 0);
    }
    return 0;
}
