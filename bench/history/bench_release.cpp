// SPDX-License-Identifier: Apache-2.0
// Releases at a line's scale: fetching and checking a 16 MiB release from PostgreSQL against
// reading the same file from disk and hashing it (target: at most 3 times as long), and
// "history --summary" over a million records in SQLite and PostgreSQL (target: 2 s, 100 MB),
// as a process of its own so that its peak memory is its own. Run by hand.
//
//   bench_release [--records N]

#include "historydb.h"
#include "pgcluster.h"
#include "releasestore.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

// Declared so that posix_spawn hands the child this process's environment, including the XDG_* and
// PGPASSWORD values main sets before spawning.
extern char **environ;

namespace {

// Wall time and peak memory of a program, its output to a file.
bool run(const QString &program, const QStringList &args, const QString &outFile, double *seconds,
         double *peakMb)
{
    // storage owns the argument bytes and argv only points into them, so storage must outlive
    // posix_spawn. argv[0] doubles as the path to run.
    QList<QByteArray> storage { program.toLocal8Bit() };
    for (const QString &a : args)
        storage << a.toLocal8Bit();
    QVector<char *> argv;
    for (QByteArray &a : storage)
        argv << a.data();
    // posix_spawn needs the argument vector to end in a null pointer.
    argv << nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray out = outFile.toLocal8Bit();
    // The child's standard output, descriptor 1, goes to outFile, truncated each run, so its
    // output stays apart from the bench's RESULT lines.
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // The clock starts before the spawn, so seconds include process start-up.
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    // This is posix_spawn, not posix_spawnp, so there is no PATH search and program must be a
    // path.
    const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!spawned)
        return false;
    int status = 0;
    rusage usage {};
    // wait4 returns the child's own resource usage. On Linux ru_maxrss counts kilobytes, so
    // dividing by 1024 gives megabytes.
    if (wait4(pid, &status, 0, &usage) != pid)
        return false;
    *seconds = clock.nsecsElapsed() / 1e9;
    *peakMb = usage.ru_maxrss / 1024.0;
    // Only a normal exit with status 0 counts as success. A non-zero exit still fills seconds and
    // peakMb but reports failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Prints the statement and the driver's error on failure, so that callers can chain several
// statements with &&.
bool exec(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql)) {
        std::fprintf(stderr, "%s\n%s\n", qPrintable(sql), qPrintable(q.lastError().text()));
        return false;
    }
    return true;
}

// n runs over three boards and four containers, a run every 86 seconds, 40 to 99 s each.
bool build(const HistoryTarget &target, int n)
{
    {
        // The HistoryDb lives only in this scope and is closed before the raw connection below
        // opens. A failure to open ends the build with its error.
        HistoryDb schema(target);
        if (!schema.open()) {
            std::fprintf(stderr, "%s\n", qPrintable(schema.error()));
            return false;
        }
    }
    const bool pg = target.kind == HistoryTarget::PostgreSQL;
    bool ok = false;
    {
        // db is scoped in braces so that no handle is alive when removeDatabase runs after the
        // block.
        QSqlDatabase db = QSqlDatabase::addDatabase(pg ? "QPSQL" : "QSQLITE", "bench-build");
        db.setDatabaseName(pg ? target.database : target.path);
        db.setHostName(target.host);
        db.setUserName(target.user);
        ok = db.open();
        // Yields i from 0 to n - 1 in either dialect: generate_series in PostgreSQL, a recursive
        // CTE in SQLite. For n = 3 both give 0, 1 and 2.
        const QString series = pg
            ? QStringLiteral("SELECT i FROM generate_series(0, %1) AS s(i)").arg(n - 1)
            : QStringLiteral("WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s "
                             "WHERE i < %1) SELECT i FROM s")
                  .arg(n - 1);
        // Zero-padded to eight digits in both dialects, so i = 42 gives run-00000042.
        const QString id = pg ? QStringLiteral("'run-' || lpad(i::text, 8, '0')")
                              : QStringLiteral("printf('run-%08d', i)");
        // Builds an SQL expression giving an ISO 8601 UTC text time, offset seconds after a fixed
        // base, with ".000Z" appended. Both dialects give the same text format.
        auto time = [pg](const QString &offset) {
            return pg ? QStringLiteral("to_char(to_timestamp(1764547200 + %1) AT TIME ZONE 'UTC', "
                                       "'YYYY-MM-DD\"T\"HH24:MI:SS\".000Z\"')")
                            .arg(offset)
                      : QStringLiteral("strftime('%Y-%m-%dT%H:%M:%S', 1764547200 + %1, "
                                       "'unixepoch') || '.000Z'")
                            .arg(offset);
        };
        // 64 copies of the digit i % 4, so there are only four distinct container hashes. For
        // example, i = 5 gives sixty-four 1s.
        const QString sha = pg ? QStringLiteral("repeat((i % 4)::text, 64)")
                               : QStringLiteral("replace(printf('%064d', 0), '0', i % 4)");
        // For i = 10, started is base + 860 and ended is base + 860 + 40 + 10 = 910. The failed
        // test comes first, so i = 370 is failed, not aborted.
        const QString insert
            = QStringLiteral(
                  "INSERT INTO runs (run_id, started, ended, station, board, board_id, "
                  "container_sha256, result) SELECT %1, %2, %3, 'bench-' || (i % 8), CASE i % 3 "
                  "WHEN 0 THEN 'Plover' WHEN 1 THEN 'Wren V4' ELSE 'Kestrel' END, 3, %4, CASE "
                  "WHEN i % 10 = 0 THEN 'failed' WHEN i % 37 = 0 THEN 'aborted' ELSE "
                  "'completed' END FROM (%5) AS seq")
                  .arg(id, time(QStringLiteral("i * 86")),
                       time(QStringLiteral("i * 86 + 40 + (i * 7) % 60")), sha, series);
        // The bulk insert runs as one transaction. ANALYZE then refreshes the planner's statistics
        // before the summary is timed. A failed open makes ok false and skips every statement.
        ok = ok && exec(db, "BEGIN") && exec(db, insert) && exec(db, "COMMIT")
            && exec(db, "ANALYZE");
    }
    QSqlDatabase::removeDatabase("bench-build");
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Only exactly "--records N" is recognised. A non-numeric N becomes 0 through toInt.
    int records = 1000000;
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("--records"))
        records = args.at(2).toInt();
    QTemporaryDir dir(QStringLiteral("/tmp/bench-release-XXXXXX"));
    // Both variables point into the temporary directory, for this process and for the children it
    // spawns, and that directory is removed when dir goes out of scope.
    qputenv("XDG_DATA_HOME", (dir.path() + "/data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toLocal8Bit());
    PgCluster pg;
    // start returns an empty string on success, and otherwise the reason it failed.
    const QString pgProblem = pg.start();
    if (!pgProblem.isEmpty()) {
        std::fprintf(stderr, "no PostgreSQL: %s\n", qPrintable(pgProblem));
        return 1;
    }
    // libpq reads PGPASSWORD, so both this process's connections and the spawned CLI authenticate
    // with the cluster's password.
    qputenv("PGPASSWORD", pg.password().toUtf8());

    QString error;
    // history --summary over a million records, first: a child's peak memory counts the
    // bench's own until it runs its program.
    const QString cli = QStringLiteral(QUOR_BIN_DIR "/tools/quorflash-cli/quorflash-cli");
    struct Db
    {
        QString name, url;
    };
    // SQLite is always measured. PostgreSQL is measured only when its "big" database can be
    // created.
    QList<Db> dbs { { "SQLite", dir.path() + "/big.sqlite" } };
    if (pg.createDb("big"))
        dbs << Db { "PostgreSQL", pg.url("big") };
    for (const Db &db : dbs) {
        HistoryTarget t;
        QElapsedTimer clock;
        clock.start();
        // A target that fails to parse or to build is skipped and produces no RESULT line.
        if (!HistoryTarget::parse(db.url, &t, &error) || !build(t, records))
            continue;
        std::fprintf(stderr, "%s: %d records built in %.0f s\n", qPrintable(db.name), records,
                     clock.elapsed() / 1000.0);
        double seconds = 0, peak = 0;
        // The CLI's output file is never read. Only its time, its peak memory and its exit status
        // are reported.
        const bool ok = run(cli, { "history", "--summary", "--db", db.url }, dir.path() + "/out",
                            &seconds, &peak);
        // RESULT lines are tab-separated: the case, the outcome, the measurement and the target.
        std::printf("RESULT\thistory --summary, %d records in %s\t%s\t%.2f s, peak %.0f MB\t<= 2 "
                    "s, <= 100 MB\n",
                    records, qPrintable(db.name), ok ? "ok" : "failed", seconds, peak);
        // Flushed at once, so the line survives a later early return 1.
        std::fflush(stdout);
    }
    // A 16 MiB release: fetched and checked from the database, against the file and its hash.
    QByteArray bytes(16 * 1024 * 1024, Qt::Uninitialized);
    // The fixed seed makes the release bytes identical on every run. 16 MiB is a multiple of 4, so
    // fillRange's 32-bit words cover the whole buffer.
    QRandomGenerator gen(34);
    gen.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    const QString file = dir.path() + "/release.qfw";
    {
        QFile f(file);
        // Any write failure exits with status 1 and prints nothing.
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.flush())
            return 1;
    }
    HistoryTarget target;
    if (!pg.createDb("rel") || !HistoryTarget::parse(pg.url("rel"), &target, &error))
        return 1;
    Release r;
    // The hex SHA-256 stored here is the same text the disk pass compares against.
    r.sha256
        = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    r.board = QStringLiteral("Plover");
    r.boardId = 3;
    {
        // The write store lives in its own scope, so it is closed before the timed reads start.
        ReleaseStore store(target, HistoryDb::Write);
        // Only AddFailed counts as an error. Any other outcome of add lets the bench go on.
        if (!store.open() || store.add(&r, bytes) == ReleaseStore::AddFailed) {
            std::fprintf(stderr, "%s\n", qPrintable(store.error()));
            return 1;
        }
    }
    // Best of five passes. Each database pass opens a fresh read store, so its time includes
    // connecting as well as fetching and checking.
    double bestDb = 1e9, bestDisk = 1e9;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer clock;
        clock.start();
        ReleaseStore store(target, HistoryDb::Read);
        QByteArray fetched;
        if (!store.open() || !store.content(r, &fetched))
            return 1;
        bestDb = qMin(bestDb, clock.nsecsElapsed() / 1e9);
        clock.restart();
        QFile f(file);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        // The disk side is timed as reading the file and hashing it with SHA-256. A hash mismatch
        // exits with 1.
        if (!f.open(QIODevice::ReadOnly) || !hash.addData(&f)
            || QString::fromLatin1(hash.result().toHex()) != r.sha256)
            return 1;
        bestDisk = qMin(bestDisk, clock.nsecsElapsed() / 1e9);
    }
    // Where the time goes: the server reading the value, and the value through the driver.
    double bestServer = 1e9, bestDriver = 1e9;
    {
        // A separate raw connection splits the cost. md5(content) makes the server read the value
        // while sending back only a short hash. SELECT content carries the whole value through the
        // driver, checked by its size.
        QSqlDatabase raw = QSqlDatabase::addDatabase("QPSQL", "bench-raw");
        raw.setDatabaseName(target.database);
        raw.setHostName(target.host);
        raw.setUserName(target.user);
        if (raw.open()) {
            for (int i = 0; i < 5; ++i) {
                QElapsedTimer clock;
                clock.start();
                QSqlQuery q(raw);
                // Forward-only lets the driver drop rows as it moves on instead of caching them
                // for scrolling back.
                q.setForwardOnly(true);
                // If the connection fails to open or a query fails, that best stays at 1e9 and is
                // printed as such.
                if (q.exec("SELECT md5(content) FROM releases") && q.next())
                    bestServer = qMin(bestServer, clock.nsecsElapsed() / 1e9);
                clock.restart();
                QSqlQuery c(raw);
                c.setForwardOnly(true);
                if (c.exec("SELECT content FROM releases") && c.next()
                    && c.value(0).toByteArray().size() == bytes.size())
                    bestDriver = qMin(bestDriver, clock.nsecsElapsed() / 1e9);
            }
        }
    }
    QSqlDatabase::removeDatabase("bench-raw");
    std::fprintf(stderr,
                 "16 MiB: the server reads and hashes it (md5) in %.3f s; through "
                 "the driver it takes %.3f s\n",
                 bestServer, bestDriver);
    // The ratio is held against 3. For example, 0.060 s against 0.025 s prints 2.40.
    std::printf("RESULT\t16 MiB release: fetch and check from PostgreSQL\t%.3f s\tdisk read and "
                "SHA-256 %.3f s\t%.2f times\t<= 3 times\n",
                bestDb, bestDisk, bestDb / bestDisk);
    std::fflush(stdout);

    // Returns 0 whatever the measured figures or their outcomes were.
    return 0;
}
