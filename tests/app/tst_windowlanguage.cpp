// SPDX-License-Identifier: Apache-2.0
// Every window and dialog of both programs, read under LANG=de_DE.UTF-8 and LANG=C.UTF-8 (a
// child process per language): no text may carry a word of the other language, and no label
// or button may be cut off. Names, paths and numbers are no words of either language.

#include "aboutdlg.h"
#include "apptest.h"
#include "buildiddlg.h"
#include "creator.h"
#include "flashrun.h"
#include "historydb.h"
#include "historydialog.h"
#include "image.h"
#include "logscope.h"
#include "progressdialog.h"
#include "quorflash.h"
#include "runtext.h"
#include "serialfilter.h"
#include "settings.h"
#include "uilanguage.h"
#include "uninstall.h"
#include "wizard.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QProcess>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextDocument>

namespace {

// The parent test sets this to "1" in the child's environment; main() checks it to run childMain
// in the same executable instead of the test class.
const char *const ChildVariable = "QUOR_WINDOWLANGUAGE_CHILD";

// Words of one language that the other one never uses; the ones both share (Flash, Board,
// Image, Slot, Reset, Port, Status, Start, Version...) are left out.
const QStringList englishWords {
    "the",     "and",     "of",         "to",        "is",      "are",        "not",
    "please",  "with",    "from",       "for",       "file",    "files",      "cancel",
    "close",   "open",    "save",       "error",     "failed",  "completed",  "aborted",
    "select",  "choose",  "settings",   "help",      "about",   "quit",       "new",
    "wait",    "waiting", "missing",    "virtual",   "serial",  "history",    "results",
    "all",     "runs",    "shown",      "yes",       "remove",  "this",       "that",
    "when",    "will",    "was",        "were",      "by",      "at",         "next",
    "back",    "finish",  "disconnect", "connect",   "power",   "page",       "data",
    "date",    "edit",    "view",       "local",     "copy",    "clear",      "since",
    "until",   "show",    "uploading",  "verifying", "erasing", "device",     "requires",
    "sectors", "went",    "away",       "answer",    "refused", "unexpected", "successfully",
    "flashed", "user",    "board's",    "range",     "last",    "mixed",      "modifications",
    "process",
};
// The words are in lower case because each word found is lowered before lookup; the matching
// pattern accepts umlauts and ß so these entries can match.
const QStringList germanWords {
    "der",
    "die",
    "das",
    "und",
    "nicht",
    "ist",
    "mit",
    "für",
    "von",
    "bitte",
    "datei",
    "schnittstelle",
    "fehler",
    "abbrechen",
    "schließen",
    "einstellungen",
    "hilfe",
    "werkzeug",
    "öffnen",
    "speichern",
    "wird",
    "wurde",
    "ein",
    "eine",
    "auf",
    "oder",
    "alle",
    "ergebnisse",
    "fehlgeschlagen",
    "abgeschlossen",
    "abgebrochen",
    "warten",
    "sie",
    "zurück",
    "weiter",
    "beenden",
    "neu",
    "bearbeiten",
    "über",
    "keine",
    "kein",
    "nach",
    "beim",
    "zum",
    "zur",
    "den",
    "dem",
    "des",
    "sektoren",
    "seite",
    "löschen",
    "fehlt",
    "virtuelle",
    "serielle",
};

// Rich text is first turned into plain text through QTextDocument; then every '&' is dropped, so a
// mnemonic such as "&Save" reads as "Save". A literal ampersand in a text is dropped too.
QString plain(QString text)
{
    if (Qt::mightBeRichText(text)) {
        QTextDocument doc;
        doc.setHtml(text);
        text = doc.toPlainText();
    }
    return text.remove(QLatin1Char('&'));
}

// Writes one tab-separated line per finding to the stream: "text", window name, text; or "cut",
// window name, text. The parent process splits each line on tabs and keeps only lines with exactly
// three fields.
class Walker
{
public:
    explicit Walker(QTextStream &out)
        : m_out(out)
    {
    }

    // Blank texts are not written; newlines become spaces so each text stays on one output line.
    void say(const QString &window, const QString &text)
    {
        if (!text.trimmed().isEmpty())
            m_out << "text\t" << window << '\t' << plain(text).replace('\n', ' ') << '\n';
    }

    // Descends into submenus, so nested menu texts are reported under the same window name.
    void menu(const QString &window, QMenu *m)
    {
        for (QAction *a : m->actions()) {
            say(window, a->text());
            if (a->menu())
                menu(window, a->menu());
        }
    }

    // Every text the widget and its children show, and the labels and buttons cut off.
    void walk(const QString &window, QWidget *top)
    {
        // The widget is shown and events are processed before anything is measured, so the sizes
        // read belong to a laid-out window.
        top->show();
        QApplication::processEvents();
        QTest::qWait(20);
        say(window, top->windowTitle());
        // QUOR_WALK_SHOTS=<folder>: a picture of each, to look at.
        const QString shots = qEnvironmentVariable("QUOR_WALK_SHOTS");
        if (!shots.isEmpty())
            top->grab().save(QStringLiteral("%1/%2-%3.png")
                                 .arg(shots, QLocale().name().left(2), window)
                                 .replace(' ', '_'));
        if (auto *main = qobject_cast<QMainWindow *>(top)) {
            for (QAction *a : main->menuBar()->actions()) {
                say(window, a->text());
                if (a->menu())
                    menu(window, a->menu());
            }
            QStatusBar *bar = main->statusBar();
            say(window, bar->currentMessage());
            // (The test screen is 800 pixels wide.)
            const bool fits = QTest::qWaitFor(
                [bar] {
                    return bar->fontMetrics().horizontalAdvance(bar->currentMessage())
                        < bar->width();
                },
                1000);
            if (!fits)
                m_out << "cut\t" << window << '\t' << bar->currentMessage() << '\n';
        }
        // A window that grows for a longer text does so as the events come in.
        QStringList cut;
        // Polls about every 50 ms for up to about a second, stopping at the first pass with
        // nothing clipped; whatever is still clipped at the end is reported.
        for (int waited = 0; waited <= 1000; waited += 50) {
            cut = cutOff(top);
            if (cut.isEmpty())
                break;
            QTest::qWait(50);
        }
        for (const QString &text : qAsConst(cut))
            m_out << "cut\t" << window << '\t' << text << '\n';
        // Children not visible within top are skipped, so text on hidden widgets is never judged.
        for (QWidget *w : top->findChildren<QWidget *>()) {
            if (!w->isVisibleTo(top))
                continue;
            say(window, w->toolTip());
            // Each widget falls into at most one branch; a combo box reports each item's tooltip
            // as well as its text.
            if (auto *l = qobject_cast<QLabel *>(w)) {
                say(window, l->text());
            } else if (auto *b = qobject_cast<QAbstractButton *>(w)) {
                say(window, b->text());
            } else if (auto *g = qobject_cast<QGroupBox *>(w)) {
                say(window, g->title());
            } else if (auto *c = qobject_cast<QComboBox *>(w)) {
                for (int i = 0; i < c->count(); ++i) {
                    say(window, c->itemText(i));
                    say(window, c->itemData(i, Qt::ToolTipRole).toString());
                }
            } else if (auto *e = qobject_cast<QLineEdit *>(w)) {
                say(window, e->placeholderText());
            } else if (auto *t = qobject_cast<QTabWidget *>(w)) {
                for (int i = 0; i < t->count(); ++i)
                    say(window, t->tabText(i));
            } else if (auto *v = qobject_cast<QAbstractItemView *>(w)) {
                QAbstractItemModel *m = v->model();
                for (int c = 0; m && c < m->columnCount(); ++c)
                    say(window, m->headerData(c, Qt::Horizontal).toString());
                // Only the first 20 rows of a model are read, which keeps the output bounded for
                // long tables.
                for (int r = 0; m && r < qMin(m->rowCount(), 20); ++r) {
                    for (int c = 0; c < m->columnCount(); ++c)
                        say(window, m->index(r, c).data().toString());
                }
            }
        }
    }

private:
    // The labels and buttons whose text does not fit them.
    static QStringList cutOff(QWidget *top)
    {
        QStringList out;
        for (QWidget *w : top->findChildren<QWidget *>()) {
            if (!w->isVisibleTo(top))
                continue;
            if (auto *l = qobject_cast<QLabel *>(w)) {
                // A word-wrapped label is cut when it is shorter than the height its text needs at
                // its width; any other label is cut when it is narrower than its size hint. Empty
                // and pixmap labels are never reported.
                const bool cut = l->wordWrap() ? l->height() < l->heightForWidth(l->width())
                                               : l->width() < l->sizeHint().width();
                if (cut && !l->text().isEmpty() && l->pixmap(Qt::ReturnByValue).isNull())
                    out << plain(l->text()).replace('\n', ' ');
            } else if (auto *b = qobject_cast<QAbstractButton *>(w)) {
                if (!b->text().isEmpty() && b->width() < b->sizeHint().width())
                    out << plain(b->text());
            }
        }
        return out;
    }

    QTextStream &m_out;
};

// A failed run with fixed board, port, failure code and text, lasting 40 seconds; childMain also
// copies it to build the completed and aborted records.
RunRecord failedRecord()
{
    RunRecord r = RunRecord::begin(QStringLiteral("2.4.0"));
    r.ended = r.started.addSecs(40);
    r.boardName = QStringLiteral("Plover");
    r.port = QStringLiteral("/dev/ttyUSB0");
    r.result = QStringLiteral("failed");
    r.failureCode = QStringLiteral("flash-failed");
    r.failureText = QStringLiteral("Flashing failed: The MCU refused: unexpected answer \"45\" to "
                                   "MCU page 5 of 16 (address 0x00040800).");
    return r;
}

// Builds each window of both programs in turn under the inherited locale and walks it, printing
// "text", "cut" or "setup" lines on stdout for the parent to judge; it exits 0 even when problems
// are found.
int childMain(int argc, char **argv)
{
    TestEnvironment env;
    // Points data lookup at the build tree's share folder before QApplication exists.
    qputenv("XDG_DATA_DIRS", QByteArray(qgetenv("QUOR_BINARY_DIR")) + "/share");
    qputenv("QUORFLASH_NO_SOUND", "1");
    QApplication app(argc, argv);
    ModalAnswerer answerer;
    QTextStream out(stdout);
    out.setCodec("UTF-8");
    Walker walker(out);
    UiLanguage::install(&app, QStringLiteral("quorflash"));

    // A virtual port beside a USB adapter, and the port chosen last time gone.
    QuorFlash::setPortLister([] {
        return QList<PortInfo> {
            { "ttyUSB0", "/dev/ttyUSB0", "FT232R USB UART", "usb" },
            { "/tmp/quorsim-a", "/tmp/quorsim-a", "Virtual serial port", "virtual" },
        };
    });
    {
        Settings settings;
        settings.setPort(QStringLiteral("/dev/serial/by-id/usb-gone-if00-port0"));
        // Saved before the main window is built, so the window reads this port when it starts.
        settings.save("quorflash");
    }
    {
        QString error;
        HistoryTarget target;
        // An empty string parses to the default history target; the error text is not checked.
        HistoryTarget::parse(QString(), &target, &error);
        HistoryDb db(target);
        RunRecord done = failedRecord();
        done.result = QStringLiteral("completed");
        done.failureCode.clear();
        done.failureText.clear();
        RunRecord aborted = failedRecord();
        aborted.result = QStringLiteral("aborted");
        aborted.failureCode = QStringLiteral("interrupted");
        aborted.failureText = QStringLiteral(
            "Aborted: The flash process was cancelled by the user while connecting to the "
            "bootloader (slot image 1 of 2).");
        // A failed, a completed and an aborted run give the history window rows of each kind; a
        // failed write becomes a "setup" line, which the parent counts as a problem.
        for (const RunRecord &r : { failedRecord(), done, aborted }) {
            if (!db.write(r))
                out << "setup\thistory\t" << db.error() << '\n';
        }
    }
    {
        SerialFilter filter;
        Settings settings;
        QuorFlash window(&filter, &settings);
        walker.walk("main window", &window);

        // The About box, while it is up.
        answerer.onDialog([&walker](QDialog *d) {
            walker.walk("about", d);
            QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
        });
        // The action is found by object name; if it is missing, no "about" lines appear and the
        // parent's check that every window was reached fails.
        if (QAction *about = window.findChild<QAction *>("actAbout"))
            about->trigger();
        // Clears the handler, so later dialogs are not walked under the wrong name.
        answerer.onDialog(nullptr);

        auto *wizard = window.findChild<Wizard *>();
        if (wizard) {
            // Uses the first board of the catalogue; value(0) gives a default-constructed entry
            // when the catalogue is empty.
            const int board = boardCatalogue().value(0).boardId;
            // Walks the instruction pages with the after flag false, then true.
            for (bool after : { false, true }) {
                wizard->setPages(instructionPages(board, after));
                wizard->setFirmware(FlashRun::firmwareLine(QStringLiteral("Plover"), 2, 0x52,
                                                           QStringLiteral("demo"), 16, 2));
                auto *next = wizard->findChild<QAbstractButton *>("Bnext");
                // Each page is walked under a 1-based name, then Next is clicked when enabled, so
                // "wizard page 1" is always among the names.
                for (int page = 0; page < wizard->pages().size(); ++page) {
                    walker.walk(QStringLiteral("wizard page %1").arg(page + 1), wizard);
                    if (next && next->isEnabled())
                        next->click();
                }
                wizard->hide();
            }
        }

        if (auto *progress = window.findChild<ProgressDialog *>()) {
            progress->setPort(QStringLiteral("/dev/ttyUSB0"));
            walker.walk("progress", progress);
            progress->setPort(QString()); // the wait for a port says no port to listen on
            // The same context and source string as the program's own prompt, so the installed
            // translation applies to it.
            progress->showPrompt(QCoreApplication::translate(
                                     "QuorFlash",
                                     "The port %1 went away. Waiting for it to come back...\n"
                                     "Reconnect the board and its adapter, or press Abort.")
                                     .arg("/dev/ttyUSB0"));
            walker.walk("progress, port gone", progress);
            const QString failed = RunText::translated(failedRecord().failureText);
            // The translated failure text is split at the first ": ". In English, "Flashing
            // failed" becomes the first line, and everything after it, including the later colon,
            // becomes the second.
            progress->showResult(FlashRun::Outcome::FlasherFailed, 0,
                                 failed.section(QStringLiteral(": "), 0, 0) + '\n'
                                     + failed.section(QStringLiteral(": "), 1));
            walker.walk("progress, failed end", progress);
            // Clears the failed state before the success screen is shown.
            progress->resetForNextRun();
            progress->showCompleted(QString());
            walker.walk("progress, success end", progress);
            progress->hide();
        }

        HistoryDialog history(settings.historyDb());
        // The history loads in the background; after 10 seconds of loading, a setup problem is
        // written and the window is walked anyway.
        if (!QTest::qWaitFor([&history] { return !history.isLoading(); }, 10000))
            out << "setup\thistory\tstill loading\n";
        walker.walk("history", &history);
        history.close();
    }
    {
        Creator creator;
        walker.walk("creator", &creator);
        Image image;
        walker.walk("image", &image);
    }
    {
        // The uninstall question, asked only while imported firmware is in the store.
        QDir().mkpath(env.store());
        // One .qfw file in the store makes uninstall ask its question, which the walker then
        // reads.
        QFile f(env.store() + "Plover.v2.52.qfw");
        f.open(QIODevice::WriteOnly);
        f.write("x");
        f.close();
        answerer.onDialog([&walker](QDialog *d) {
            walker.walk("uninstall", d);
            QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
        });
        runUninstall();
        answerer.onDialog(nullptr);
    }

    // The quorflash translation is taken off and the logscope one put on, so the log console's
    // windows are read in their own catalogue.
    UiLanguage::uninstall(&app);
    UiLanguage::install(&app, QStringLiteral("logscope"));
    {
        LogScope console;
        walker.walk("log console", &console);
        // Both are shown by exec(), which sizes them.
        answerer.onDialog([&walker](QDialog *d) {
            // Both dialogs pass through this one handler, which names the walk by the dialog's
            // type.
            walker.walk(qobject_cast<BuildIDDlg *>(d) ? "log console version" : "log console about",
                        d);
            // The queued reject ends exec() after the walk has returned.
            QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
        });
        BuildIDDlg build(&console);
        build.exec();
        AboutDlg about(&console);
        about.exec();
        answerer.onDialog(nullptr);
    }
    // Flushed before returning, so the parent reads every line.
    out.flush();
    return 0;
}

} // namespace

class TstWindowLanguage : public QObject
{
    Q_OBJECT
private slots:
    void noWordOfTheOtherLanguage_data();
    void noWordOfTheOtherLanguage();
};

void TstWindowLanguage::noWordOfTheOtherLanguage_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QStringList>("foreign");
    // Under a German locale, English words are the foreign ones; under C.UTF-8, German words are.
    QTest::newRow("German") << "de_DE.UTF-8" << englishWords;
    QTest::newRow("English") << "C.UTF-8" << germanWords;
}

void TstWindowLanguage::noWordOfTheOtherLanguage()
{
    QFETCH(QString, lang);
    QFETCH(QStringList, foreign);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // These variables would take precedence over LANG, so they are removed and only LANG chooses
    // the language.
    for (const char *v : { "LANGUAGE", "LC_ALL", "LC_MESSAGES" })
        env.remove(QLatin1String(v));
    env.insert("LANG", lang);
    env.insert(ChildVariable, "1");
    QProcess child;
    child.setProcessEnvironment(env);
    // The test runs its own executable again; the child variable sends that run into childMain.
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split('\n');
    QStringList windows, problems;
    // Letters with umlauts, ß and apostrophes, so "board's" is matched as one word.
    static const QRegularExpression word(QStringLiteral("[A-Za-zÄÖÜäöüß']+"));
    for (const QString &line : lines) {
        const QStringList f = line.split('\t');
        // Lines without exactly three fields, such as the empty piece after the last newline, are
        // ignored.
        if (f.size() != 3)
            continue;
        // Setup and cut lines are problems in either language.
        if (f.at(0) == "setup" || f.at(0) == "cut") {
            problems << f.join(": ");
            continue;
        }
        if (!windows.contains(f.at(1)))
            windows << f.at(1);
        for (const QString &chunk : f.at(2).split(' ', Qt::SkipEmptyParts)) {
            // Paths, file names and the records' stable codes ("flash-failed") are names, not
            // words.
            static const QRegularExpression code(QStringLiteral("^[a-z]+(-[a-z]+)+:?$"));
            // Skipped chunks are paths, chunks with more than one dot such as "Plover.v2.52.qfw",
            // and hyphenated lower-case codes such as "flash-failed" or "flash-failed:". A
            // sentence end such as "0x00040800)." has only one dot and is still checked.
            if (chunk.contains('/') || chunk.contains('\\') || chunk.count('.') > 1
                || code.match(chunk).hasMatch())
                continue;
            auto it = word.globalMatch(chunk);
            while (it.hasNext()) {
                const QString w = it.next().captured(0);
                // The comparison is in lower case, but the exact capitalised "MIT" is exempt even
                // though "mit" is on the German list.
                if (foreign.contains(w.toLower()) && w != "MIT")
                    problems << QStringLiteral("%1: \"%2\" in: %3").arg(f.at(1), w, f.at(2));
            }
        }
    }
    // Every window was reached.
    for (const char *w :
         { "main window", "about", "wizard page 1", "progress", "progress, port gone",
           "progress, failed end", "progress, success end", "history", "creator", "image",
           "uninstall", "log console", "log console version", "log console about" })
        QVERIFY2(windows.contains(w), w);
    // The same text can show up in several walks, such as the progress dialog's four states, so
    // repeated problem lines are reported once.
    problems.removeDuplicates();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
}

int main(int argc, char **argv)
{
    // In the child process, only childMain runs; the test class is never executed there.
    if (qEnvironmentVariableIsSet(ChildVariable))
        return childMain(argc, argv);
    TestEnvironment env;
    QApplication app(argc, argv);
    TstWindowLanguage tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_windowlanguage.moc"
