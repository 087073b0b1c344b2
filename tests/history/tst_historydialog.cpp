// SPDX-License-Identifier: Apache-2.0
// Tool → History...: the table and chart over a fixture database, the filters, the CSV export
// of the shown rows (and a failed export that keeps the old file), and the menu entry.

#include "../app/apptest.h"
#include "historycsv.h"
#include "historydb.h"
#include "historydialog.h"
#include "quorflash.h"
#include "releasestore.h"
#include "runschart.h"
#include "serialfilter.h"
#include "settings.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <csignal>
#include <sys/resource.h>

class TstHistoryDialog : public QObject
{
    Q_OBJECT
public:
    explicit TstHistoryDialog(TestEnvironment *env)
        : m_env(env)
    {
    }

private slots:
    void initTestCase();
    void tableAndChart();
    void filters_data();
    void filters();
    void exportShownRows();
    void failedExportKeepsTheFile();
    void unreachableDatabaseIsTold();
    void hungServerNeverFreezes();
    void fetchesAsItScrolls();
    void menuOpensIt();
    void releaseFilterAndSummary();

private:
    // Its root() is the directory where every fixture database and exported file is created.
    TestEnvironment *m_env;
    QString m_url;
};

namespace {

// Builds a run that starts at the given ISO time, converted to UTC, and ends 60 s later, e.g.
// "2026-12-01T08:00:00Z" ends at 08:01:00Z.
RunRecord run(const QString &board, const QString &result, const QString &started)
{
    RunRecord r = RunRecord::begin(QStringLiteral("V2.33"));
    r.started = QDateTime::fromString(started, Qt::ISODate).toUTC();
    r.ended = r.started.addSecs(60);
    r.boardName = board;
    r.result = result;
    return r;
}

// The rows once every query the dialog asked has been answered.
int rows(HistoryDialog &d)
{
    // On timeout it only warns and returns whatever has arrived, so the caller's QCOMPARE reports
    // the short count instead of the helper aborting.
    if (!QTest::qWaitFor([&d] { return !d.isLoading(); }, 20000))
        qWarning("the history dialog is still loading");
    return d.findChild<QTableView *>("TVruns")->model()->rowCount();
}

// Expected per-day counts, compared with the chart's HistoryDayCount values by ==.
HistoryDayCount day(int completed, int failed, int aborted)
{
    HistoryDayCount c;
    c.completed = completed;
    c.failed = failed;
    c.aborted = aborted;
    return c;
}

} // namespace

void TstHistoryDialog::initTestCase()
{
    // Lowering RLIMIT_FSIZE in failedExportKeepsTheFile makes an oversize write raise SIGXFSZ,
    // whose default action ends the process; ignoring it makes the write fail with EFBIG instead,
    // so the dialog sees an ordinary write error.
    std::signal(SIGXFSZ, SIG_IGN);
    // Every test but the ones that build their own database reads this fixture, so the five runs
    // below are the ground truth for their expected counts.
    m_url = m_env->root() + "/fixture.sqlite";
    HistoryTarget target;
    QString error;
    QVERIFY(HistoryTarget::parse(m_url, &target, &error));
    HistoryDb db(target);
    // Three Plover runs (two completed, one aborted) and two failed Wren V4 runs, spread over
    // three days: 12-01 holds three, 12-03 and 12-04 one each.
    for (const RunRecord &r : { run("Plover", "completed", "2026-12-01T08:00:00Z"),
                                run("Plover", "completed", "2026-12-01T09:00:00Z"),
                                run("Wren V4", "failed", "2026-12-01T10:00:00Z"),
                                run("Wren V4", "failed", "2026-12-03T10:00:00Z"),
                                run("Plover", "aborted", "2026-12-04T23:59:59Z") })
        QVERIFY2(db.write(r), qPrintable(db.error()));
}

void TstHistoryDialog::tableAndChart()
{
    HistoryDialog d(m_url);
    QCOMPARE(rows(d), 5);
    auto *table = d.findChild<QTableView *>("TVruns");
    // Newest first.
    QCOMPARE(table->model()->index(0, 7).data().toString(), QStringLiteral("aborted"));
    QCOMPARE(table->model()->index(2, 3).data().toString(), QStringLiteral("Wren V4"));
    QCOMPARE(table->model()->index(2, 7).data().toString(), QStringLiteral("failed"));
    auto *boards = d.findChild<QComboBox *>("CBboard");
    QCOMPARE(boards->count(), 3); // all, Plover, Wren V4
    // Per day: completed, failed and aborted.
    const auto days = d.findChild<RunsChart *>()->days();
    QCOMPARE(days.size(), 3);
    QVERIFY(days.value(QDate(2026, 12, 1)) == day(2, 1, 0));
    QVERIFY(days.value(QDate(2026, 12, 3)) == day(0, 1, 0));
    QVERIFY(days.value(QDate(2026, 12, 4)) == day(0, 0, 1));
    // The newest run is listed first.
    QCOMPARE(table->model()->index(0, 0).data().toString(), QStringLiteral("2026-12-04 23:59:59"));
    QCOMPARE(table->model()->index(4, 0).data().toString(), QStringLiteral("2026-12-01 08:00:00"));
    d.show();
    // grab() paints the shown dialog into a pixmap, which exercises the table's and the chart's
    // painting.
    QVERIFY(!d.grab().isNull()); // paints without a fault
}

// Expected counts follow from the fixture: since 12-03 keeps the 12-03 and 12-04 runs, and Wren V4
// failed since 12-02 keeps only the 12-03 run.
void TstHistoryDialog::filters_data()
{
    QTest::addColumn<QString>("board");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("since"); // empty: off
    QTest::addColumn<int>("expected");
    QTest::newRow("board") << "Wren V4"
                           << ""
                           << "" << 2;
    QTest::newRow("result") << ""
                            << "completed"
                            << "" << 2;
    QTest::newRow("since") << ""
                           << ""
                           << "2026-12-03" << 2;
    QTest::newRow("all three") << "Wren V4"
                               << "failed"
                               << "2026-12-02" << 1;
    QTest::newRow("none") << "Plover"
                          << "failed"
                          << "" << 0;
}

void TstHistoryDialog::filters()
{
    QFETCH(QString, board);
    QFETCH(QString, result);
    QFETCH(QString, since);
    QFETCH(int, expected);
    HistoryDialog d(m_url);
    // Until the first answer arrives the board combo holds only its "all" entry, so findData would
    // return -1 and select nothing.
    rows(d); // the boards come with the first answers
    auto *b = d.findChild<QComboBox *>("CBboard");
    if (!board.isEmpty())
        b->setCurrentIndex(b->findData(board));
    auto *r = d.findChild<QComboBox *>("CBresult");
    if (!result.isEmpty())
        r->setCurrentIndex(r->findData(result));
    if (!since.isEmpty()) {
        d.findChild<QDateEdit *>("DEsince")->setDate(QDate::fromString(since, Qt::ISODate));
        d.findChild<QCheckBox *>("CHsince")->setChecked(true);
    }
    // Changing a filter starts a new query, so rows() has to wait again before counting.
    QCOMPARE(rows(d), expected);
    // shownRuns() must agree with the model, since the export writes exactly these runs.
    QCOMPARE(d.shownRuns().size(), expected);
    // The chart counts every run the table shows, aborted ones too.
    int shownByChart = 0;
    for (const auto &day : d.findChild<RunsChart *>()->days())
        shownByChart += day.total();
    QCOMPARE(shownByChart, expected);
}

void TstHistoryDialog::exportShownRows()
{
    HistoryDialog d(m_url);
    // The filter is set before the first wait, so rows() counts the answer to the filtered query:
    // the two failed runs.
    auto *r = d.findChild<QComboBox *>("CBresult");
    r->setCurrentIndex(r->findData(QStringLiteral("failed")));
    QCOMPARE(rows(d), 2);
    const QString path = m_env->root() + "/failed.csv";
    // The export runs asynchronously; the spy is created before exportCsv so an early
    // exportFinished is not missed, and its first argument carries success.
    QSignalSpy done(&d, &HistoryDialog::exportFinished);
    d.exportCsv(path);
    QVERIFY(done.wait(20000));
    QCOMPARE(done.first().first().toBool(), true);
    const QByteArray csv = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    QCOMPARE(csv.count('\n'), 3); // header and the two failed runs
    // The written file must match HistoryCsv::format of the shown runs byte for byte.
    QCOMPARE(csv, HistoryCsv::format(d.shownRuns()));
    QVERIFY(d.findChild<QLabel *>("Lstatus")->text().contains(path));
}

void TstHistoryDialog::failedExportKeepsTheFile()
{
    const QString path = m_env->root() + "/kept.csv";
    {
        // Known contents that a failed export must leave untouched.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old,contents\n");
    }
    HistoryDialog d(m_url);
    QCOMPARE(rows(d), 5);
    // The failure is expected to raise one modal message; answerer collects it in seen so the test
    // does not block on it.
    ModalAnswerer answerer;
    QSignalSpy done(&d, &HistoryDialog::exportFinished);
    rlimit old;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit tight = old;
    // 64 bytes is below the size of the five-row export, so the write fails part-way.
    tight.rlim_cur = 64; // less than the export
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &tight), 0);
    d.exportCsv(path);
    const bool ended = done.wait(20000);
    // The old limit is restored before any check, because a failing QVERIFY returns at once and
    // would leave the process limited for the tests that follow.
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &old), 0);
    QVERIFY(ended);
    QCOMPARE(done.first().first().toBool(), false);
    QCOMPARE(answerer.seen.size(), 1);
    QVERIFY2(answerer.seen.first().text.startsWith("Could not write " + path),
             qPrintable(answerer.seen.first().text));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The old file is intact, so the export must not have truncated it before the write failed.
    QCOMPARE(f.readAll(), QByteArray("old,contents\n"));
}

void TstHistoryDialog::unreachableDatabaseIsTold()
{
    // libpq treats a host that starts with a slash as a Unix-socket directory; nosocket does not
    // exist under the root, so the connection fails at once.
    const QString url
        = QStringLiteral("postgresql://nobody@/none?host=%1/nosocket").arg(m_env->root());
    HistoryDialog d(url);
    QCOMPARE(rows(d), 0);
    const QString status = d.findChild<QLabel *>("Lstatus")->text();
    QVERIFY2(status.startsWith("Cannot reach the history database postgresql://nobody@/none"),
             qPrintable(status));
}

void TstHistoryDialog::releaseFilterAndSummary()
{
    // Plover's release v2.52 with 3 of 5 runs completed (10, 20, 40 s: median 20 s), another
    // container with 2 of 3 (30, 50 s: median 40 s, lost counted as failed), and Wren V4's
    // one run of no container.
    const QString url = m_env->root() + "/releases.sqlite";
    HistoryTarget target;
    QString error;
    QVERIFY(HistoryTarget::parse(url, &target, &error));
    const QByteArray bytes("release bytes");
    Release rel;
    rel.sha256
        = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    rel.board = QStringLiteral("Plover");
    rel.boardId = 1;
    rel.version = QStringLiteral("v2.52");
    {
        // The store is scoped so it is closed before the runs are written to the same database.
        ReleaseStore store(target, HistoryDb::Write);
        QVERIFY2(store.open(), qPrintable(store.error()));
        // The summary's "release N" label uses rel.id as it stands after add.
        QCOMPARE(store.add(&rel, bytes), ReleaseStore::Added);
    }
    // A container hash no release has; the summary shows its first 12 characters in place of a
    // version.
    const QString other(64, QLatin1Char('e'));
    // One run to write: its board, whether it belongs to the release's container, its result and
    // its length in seconds.
    struct Run
    {
        const char *board;
        bool release;
        const char *result;
        int seconds;
    };
    const QList<Run> runs {
        { "Plover", true, "completed", 40 },  { "Plover", true, "completed", 10 },
        { "Plover", true, "completed", 20 },  { "Plover", true, "failed", 5 },
        { "Plover", true, "aborted", 1 },     { "Plover", false, "completed", 30 },
        { "Plover", false, "completed", 50 }, { "Plover", false, "lost", 3 },
        { "Wren V4", false, "failed", 2 }
    };
    {
        HistoryDb db(target);
        int n = 0;
        for (const Run &x : runs) {
            RunRecord r = run(x.board, x.result, "2026-12-01T08:00:00Z");
            // Starts are 100 s apart, so the sixth run (n = 5, Plover's other container, completed
            // in 30 s) starts at 08:08:20, the row rewritten below.
            r.started = r.started.addSecs(100 * n++);
            r.ended = r.started.addSecs(x.seconds);
            // Release runs get the release hash, other Plover runs the unknown hash, and Wren V4's
            // run none.
            r.containerSha256
                = x.release ? rel.sha256 : (QLatin1String(x.board) == "Plover" ? other : QString());
            QVERIFY2(db.write(r), qPrintable(db.error()));
        }
    }

    {
        // One of the other container's runs in a time form of another writer (no
        // milliseconds): its 30 s still count for the median.
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "raw");
        raw.setDatabaseName(url);
        QVERIFY(raw.open());
        QSqlQuery q(raw);
        // LIKE matches the stored start whatever follows the seconds; the rewritten times are
        // still 30 s apart.
        QVERIFY2(q.exec("UPDATE runs SET started = '2026-12-01T08:08:20Z', ended = "
                        "'2026-12-01T08:08:50Z' WHERE started LIKE '2026-12-01T08:08:20%'"),
                 qPrintable(q.lastError().text()));
        QCOMPARE(q.numRowsAffected(), 1);
        // The query is finished and the database closed and out of scope before removeDatabase,
        // which Qt warns about while a connection is still in use.
        q.finish();
        raw.close();
    }
    QSqlDatabase::removeDatabase("raw");

    HistoryDialog d(url);
    QCOMPARE(rows(d), 9);
    auto *summary = d.findChild<QTableWidget *>("TWsummary");
    auto line = [summary](int row) {
        QStringList cells;
        for (int c = 0; c < summary->columnCount(); ++c)
            cells << summary->item(row, c)->text();
        return cells.join(QLatin1Char('|'));
    };
    // Columns: board, container, runs, completed, failed, aborted, completion rate and median
    // completed duration; the rate is completed over runs, e.g. 3 of 5 gives 60.0 %.
    QCOMPARE(summary->rowCount(), 3);
    QCOMPARE(line(0),
             QStringLiteral("Plover|v2.52 (release %1)|5|3|1|1|60.0 %|20.0 s").arg(rel.id));
    QCOMPARE(line(1), QStringLiteral("Plover|eeeeeeeeeeee|3|2|1|0|66.7 %|40.0 s"));
    // Without a container the label is empty, and with no completed run the median is empty too.
    QCOMPARE(line(2), QStringLiteral("Wren V4||1|0|1|0|0.0 %|"));

    // The release filter: its runs alone, in the table, the chart and the summary.
    auto *release = d.findChild<QComboBox *>("CBrelease");
    // Only containers known to the release store are offered, so the unknown hash gets no entry.
    QCOMPARE(release->count(), 2); // all, and the one release
    release->setCurrentIndex(release->findData(rel.sha256));
    QCOMPARE(rows(d), 5);
    for (const RunRecord &r : d.shownRuns())
        QCOMPARE(r.containerSha256, rel.sha256);
    QCOMPARE(summary->rowCount(), 1);
    QVERIFY(line(0).startsWith(QStringLiteral("Plover|v2.52")));
    // With the result filter as well: the completed ones.
    auto *result = d.findChild<QComboBox *>("CBresult");
    result->setCurrentIndex(result->findData(QStringLiteral("completed")));
    // Only the three completed runs remain, so the rate rises to 100.0 % and the median of 10, 20
    // and 40 s stays 20.0 s.
    QCOMPARE(rows(d), 3);
    QCOMPARE(line(0),
             QStringLiteral("Plover|v2.52 (release %1)|3|3|0|0|100.0 %|20.0 s").arg(rel.id));
}

void TstHistoryDialog::menuOpensIt()
{
    // The window takes the database from the stored settings.
    Settings settings;
    settings.setHistoryDb(m_url);
    // Saved under the application's name, where the main window reads it back.
    settings.save(QStringLiteral("quorflash"));
    SerialFilter filter;
    ModalAnswerer answerer; // the window's start tells that the store is empty
    QuorFlash window(&filter, &settings);
    QAction *action = window.findChild<QAction *>("actHistory");
    QVERIFY(action);
    QCOMPARE(action->text(), QStringLiteral("&History..."));
    QVERIFY(window.findChild<QMenu *>("menuTool")->actions().contains(action));
    action->trigger();
    // Beside the window, not modal: it opens and loads while the window goes on.
    auto *h = window.findChild<HistoryDialog *>();
    QVERIFY(h);
    QVERIFY(h->isVisible() && !h->isModal());
    // Loading happens after the trigger returns, so the test polls instead of counting at once.
    QTRY_VERIFY_WITH_TIMEOUT(!h->isLoading(), 20000);
    QCOMPARE(h->shownRuns().size(), 5);
    // A second trigger brings the same window forward.
    action->trigger();
    // The second trigger must reuse the open dialog rather than create another child.
    QCOMPARE(window.findChildren<HistoryDialog *>().size(), 1);
}

void TstHistoryDialog::hungServerNeverFreezes()
{
    // A server that takes the connection and never says a word.
    QTcpServer server;
    // Port 0 lets the system pick a free port, read back with serverPort().
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QList<QTcpSocket *> held;
    // The accepted sockets are kept and never written to, so the connection stays open with no
    // reply.
    connect(&server, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *s = server.nextPendingConnection())
            held << s;
    });
    const QString url
        = QStringLiteral("postgresql://line@127.0.0.1:%1/flash").arg(server.serverPort());
    {
        // Closed while its query hangs: the window does not wait for it.
        HistoryDialog early(url);
        QVERIFY(early.isLoading());
    }
    HistoryDialog d(url);
    d.show();
    // Back from the constructor with the query still under way, and saying so.
    QVERIFY(d.isLoading());
    QCOMPARE(d.findChild<QLabel *>("Lstatus")->text(), QStringLiteral("Loading..."));
    bool ticked = false;
    // A zero-delay timer only fires when the event loop runs, so ticking within 2 s proves the
    // query does not block the GUI thread.
    QTimer::singleShot(0, this, [&ticked] { ticked = true; });
    QTRY_VERIFY_WITH_TIMEOUT(ticked, 2000);
    // A held connection shows the query really reached the silent server, rather than failing
    // before connecting.
    QTRY_VERIFY_WITH_TIMEOUT(held.size() >= 1, 10000);
    // libpq's connect timeout ends it; the window tells why.
    QTRY_VERIFY_WITH_TIMEOUT(!d.isLoading(), 30000);
    QVERIFY2(d.findChild<QLabel *>("Lstatus")->text().startsWith(
                 "Cannot reach the history database postgresql://line@127.0.0.1"),
             qPrintable(d.findChild<QLabel *>("Lstatus")->text()));
}

void TstHistoryDialog::fetchesAsItScrolls()
{
    const QString url = m_env->root() + "/many.sqlite";
    // 40 rows beyond one page, one minute apart, so the table must fetch a second page.
    const int count = HistoryDb::PageSize + 40;
    {
        HistoryTarget target;
        QString error;
        QVERIFY(HistoryTarget::parse(url, &target, &error));
        HistoryDb db(target);
        const QDateTime base(QDate(2026, 11, 1), QTime(0, 0), Qt::UTC);
        for (int i = 0; i < count; ++i) {
            RunRecord r = run("Plover", "completed", base.addSecs(60 * i).toString(Qt::ISODate));
            // A newline and a right-to-left override, which the table must not render raw.
            r.station = QString::fromUtf8("bench\n\u202e2");
            QVERIFY2(db.write(r), qPrintable(db.error()));
        }
    }
    HistoryDialog d(url);
    d.show();
    // Only the first page is loaded until the view scrolls.
    QCOMPARE(rows(d), int(HistoryDb::PageSize));
    // The status gives the total of all matching runs, not the loaded page.
    QVERIFY2(d.findChild<QLabel *>("Lstatus")->text().contains(QString::number(count)),
             qPrintable(d.findChild<QLabel *>("Lstatus")->text()));
    auto *table = d.findChild<QTableView *>("TVruns");
    // The station's newline and direction override are shown as escapes.
    QCOMPARE(table->model()->index(0, 1).data().toString(), QStringLiteral("bench\\n\\u202e2"));
    table->scrollToBottom();
    // Scrolling to the bottom makes the model fetch the remaining rows.
    QTRY_COMPARE_WITH_TIMEOUT(table->model()->rowCount(), count, 20000);
    // The last loaded run is the oldest, the base time, so pages keep the newest-first order.
    QCOMPARE(d.shownRuns().last().started, QDateTime(QDate(2026, 11, 1), QTime(0, 0), Qt::UTC));
}

QUOR_APP_TEST_MAIN(TstHistoryDialog)
#include "tst_historydialog.moc"
