// Tool → History...: the table and chart over a fixture database, the filters, the CSV export
// of the shown rows (and a failed export that keeps the old file), and the menu entry.

#include "../app/apptest.h"
#include "historycsv.h"
#include "historydb.h"
#include "historydialog.h"
#include "quorflash.h"
#include "runschart.h"
#include "serialfilter.h"
#include "settings.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QMenu>
#include <QTableView>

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
    void menuOpensIt();

private:
    TestEnvironment *m_env;
    QString m_url;
};

namespace {

RunRecord run(const QString &board, const QString &result, const QString &started)
{
    RunRecord r = RunRecord::begin(QStringLiteral("V2.33"));
    r.started = QDateTime::fromString(started, Qt::ISODate).toUTC();
    r.ended = r.started.addSecs(60);
    r.boardName = board;
    r.result = result;
    return r;
}

int rows(HistoryDialog &d)
{
    return d.findChild<QTableView *>("TVruns")->model()->rowCount();
}

} // namespace

void TstHistoryDialog::initTestCase()
{
    std::signal(SIGXFSZ, SIG_IGN);
    m_url = m_env->root() + "/fixture.sqlite";
    HistoryTarget target;
    QString error;
    QVERIFY(HistoryTarget::parse(m_url, &target, &error));
    HistoryDb db(target);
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
    QCOMPARE(table->model()->index(2, 3).data().toString(), QStringLiteral("Wren V4"));
    QCOMPARE(table->model()->index(2, 7).data().toString(), QStringLiteral("failed"));
    auto *boards = d.findChild<QComboBox *>("CBboard");
    QCOMPARE(boards->count(), 3); // all, Plover, Wren V4
    // Per day: completed and failed.
    const auto days = d.findChild<RunsChart *>()->days();
    QCOMPARE(days.size(), 3);
    QCOMPARE(days.value(QDate(2026, 12, 1)), qMakePair(2, 1));
    QCOMPARE(days.value(QDate(2026, 12, 3)), qMakePair(0, 1));
    QCOMPARE(days.value(QDate(2026, 12, 4)), qMakePair(0, 0));
    // Aborted runs have bars of their own; the newest run is listed first.
    QCOMPARE(d.findChild<RunsChart *>()->abortedOn(QDate(2026, 12, 4)), 1);
    QCOMPARE(table->model()->index(0, 0).data().toString(), QStringLiteral("2026-12-04 23:59:59"));
    QCOMPARE(table->model()->index(4, 0).data().toString(), QStringLiteral("2026-12-01 08:00:00"));
    d.show();
    QVERIFY(!d.grab().isNull()); // paints without a fault
}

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
    QCOMPARE(rows(d), expected);
    QCOMPARE(d.shownRuns().size(), expected);
    int shownByChart = 0;
    for (const auto &day : d.findChild<RunsChart *>()->days())
        shownByChart += day.first + day.second;
    int notAborted = 0;
    for (const RunRecord &run : d.shownRuns())
        notAborted += run.result != QLatin1String("aborted");
    QCOMPARE(shownByChart, notAborted);
}

void TstHistoryDialog::exportShownRows()
{
    HistoryDialog d(m_url);
    auto *r = d.findChild<QComboBox *>("CBresult");
    r->setCurrentIndex(r->findData(QStringLiteral("failed")));
    const QString path = m_env->root() + "/failed.csv";
    QVERIFY(d.exportCsv(path));
    const QByteArray csv = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    QCOMPARE(csv.count('\n'), 3); // header and the two failed runs
    QCOMPARE(csv, HistoryCsv::format(d.shownRuns()));
    QVERIFY(d.findChild<QLabel *>("Lstatus")->text().contains(path));
}

void TstHistoryDialog::failedExportKeepsTheFile()
{
    const QString path = m_env->root() + "/kept.csv";
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old,contents\n");
    }
    HistoryDialog d(m_url);
    ModalAnswerer answerer;
    rlimit old;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit tight = old;
    tight.rlim_cur = 64; // less than the export
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &tight), 0);
    const bool ok = d.exportCsv(path);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &old), 0);
    QVERIFY(!ok);
    QCOMPARE(answerer.seen.size(), 1);
    QVERIFY2(answerer.seen.first().text.startsWith("Could not write " + path),
             qPrintable(answerer.seen.first().text));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("old,contents\n"));
}

void TstHistoryDialog::unreachableDatabaseIsTold()
{
    const QString url
        = QStringLiteral("postgresql://nobody@/none?host=%1/nosocket").arg(m_env->root());
    HistoryDialog d(url);
    QCOMPARE(rows(d), 0);
    const QString status = d.findChild<QLabel *>("Lstatus")->text();
    QVERIFY2(status.startsWith("Cannot reach the history database postgresql://nobody@/none"),
             qPrintable(status));
}

void TstHistoryDialog::menuOpensIt()
{
    // The window takes the database from the stored settings.
    Settings settings;
    settings.setHistoryDb(m_url);
    settings.save(QStringLiteral("quorflash"));
    SerialFilter filter;
    ModalAnswerer answerer; // the window's start tells that the store is empty
    int shown = -1;
    answerer.onDialog([&shown](QDialog *d) {
        if (auto *h = qobject_cast<HistoryDialog *>(d)) {
            shown = h->shownRuns().size();
            QMetaObject::invokeMethod(h, "reject", Qt::QueuedConnection);
        }
    });
    QuorFlash window(&filter, &settings);
    QAction *action = window.findChild<QAction *>("actHistory");
    QVERIFY(action);
    QCOMPARE(action->text(), QStringLiteral("&History..."));
    QVERIFY(window.findChild<QMenu *>("menuTool")->actions().contains(action));
    QMetaObject::invokeMethod(action, "trigger", Qt::QueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(shown, 5, 10000);
}

QUOR_APP_TEST_MAIN(TstHistoryDialog)
#include "tst_historydialog.moc"
