// SPDX-License-Identifier: Apache-2.0
// Both programs speak the user's language: each is started under LANG=de_DE.UTF-8 and
// LANG=C.UTF-8 (a child process per language, since the system locale is read once per
// process) and the texts of its window title, menus and one dialog are read back. The German
// catalogues are complete and keep every placeholder of their source texts.

#include "apptest.h"
#include "buildiddlg.h"
#include "flashrun.h"
#include "historydialog.h"
#include "logscope.h"
#include "progressdialog.h"
#include "quorflash.h"
#include "serialfilter.h"
#include "settings.h"
#include "uilanguage.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QProcess>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace {

// Only the presence of this variable matters, not its value: main hands control to childMain when
// it is set, and texts() sets it to "1" for the child it starts.
const char *const ChildVariable = "QUOR_UILANGUAGE_CHILD";
using Texts = QMap<QString, QString>;

// Joins the texts of the menu bar's top-level actions with '|' in bar order, ampersands included,
// so the expected strings carry the shortcut markers, e.g. "&Tool|&Settings|&Help".
QString menuTexts(QMainWindow *window)
{
    QStringList texts;
    for (QAction *a : window->menuBar()->actions())
        texts << a->text();
    return texts.join('|');
}

// Like menuTexts but for the items of one menu, with separators left out so only captions are
// joined.
QString actionTexts(QMenu *menu)
{
    QStringList texts;
    for (QAction *a : menu->actions()) {
        if (!a->isSeparator())
            texts << a->text();
    }
    return texts.join('|');
}

// The child: what each program shows, one "key<TAB>text" a line.
int childMain(int argc, char **argv)
{
    TestEnvironment env;
    // The build's catalogues, as an installed program finds them in /usr/share/quorflash.
    qputenv("XDG_DATA_DIRS", QByteArray(qgetenv("QUOR_BINARY_DIR")) + "/share");
    // The environment variable is set before the application object is built, and catalogue
    // lookups below go through this app.
    QApplication app(argc, argv);
    ModalAnswerer answerer; // the window's hint about importing firmware
    QTextStream out(stdout);
    out.setCodec("UTF-8");
    // Newlines inside a text are written as a literal "\n", so every entry stays on one line and
    // texts() can split the output on '\n' and then on the first tab.
    auto say = [&out](const char *key, const QString &text) {
        out << key << '\t' << QString(text).replace('\n', "\\n") << '\n';
    };

    // Only the file name of what install returns is reported; the C.UTF-8 row expects it to be
    // empty, and the German row expects "quorflash_de.qm".
    say("flashtool catalogue",
        QFileInfo(UiLanguage::install(&app, QStringLiteral("quorflash"))).fileName());
    {
        SerialFilter filter;
        Settings settings;
        QuorFlash window(&filter, &settings);
        say("flashtool title", window.windowTitle());
        say("flashtool menus", menuTexts(&window));
        // If there is no progress dialog, its title and both group titles are reported as empty
        // strings and the success text is not reported at all.
        auto *progress = window.findChild<ProgressDialog *>();
        say("progress title", progress ? progress->windowTitle() : QString());
        QStringList groups;
        for (const char *name : { "gmcu", "gslots" }) {
            auto *g = progress ? progress->findChild<QGroupBox *>(name) : nullptr;
            groups << (g ? g->title() : QString());
        }
        say("progress groups", groups.join('|'));
        if (progress) {
            // The "info" label is read after showCompleted with an empty argument has put the
            // dialog into its finished state.
            progress->showCompleted(QString());
            say("success end", progress->findChild<QLabel *>("info")->text());
        }
        // The expected rows show how the arguments come out: major 2 and 0x52 become "v2.52", and
        // 16 becomes "[16 Sectors]" ("[16 Sektoren]" in German).
        say("firmware line", FlashRun::firmwareLine("Plover", 2, 0x52, "demo", 16, 2));
        HistoryDialog history(settings.historyDb());
        QStringList results;
        auto *resultBox = history.findChild<QComboBox *>("CBresult");
        // With no result box found, the loop does not run and the entry is empty.
        for (int i = 0; resultBox && i < resultBox->count(); ++i)
            results << resultBox->itemText(i);
        say("history results", results.join('|'));
    }
    // Qt's own catalogue: the standard buttons.
    QDialogButtonBox buttons(QDialogButtonBox::Cancel);
    // The German row expects "Abbrechen", a text from Qt's own catalogue rather than the
    // program's.
    say("qt cancel", buttons.button(QDialogButtonBox::Cancel)->text());

    // The flash tool's windows have already been destroyed at the end of the scope above, before
    // the console's catalogue is installed and its window is built.
    say("console catalogue",
        QFileInfo(UiLanguage::install(&app, QStringLiteral("logscope"))).fileName());
    {
        LogScope window;
        // section(' ', 0, -2) drops the last space-separated word, e.g. "quorvane Log Scope X"
        // becomes "quorvane Log Scope".
        say("console title", window.windowTitle().section(' ', 0, -2)); // without the build id
        say("console menus", menuTexts(&window));
        say("console file menu", actionTexts(window.findChild<QMenu *>("menu_File")));
        BuildIDDlg dialog(&window);
        say("version dialog title", dialog.windowTitle());
        QStringList captions;
        // Labels whose object name starts with "wc" and labels with empty text are skipped,
        // leaving only the captions, joined in findChildren order.
        for (QLabel *l : dialog.findChildren<QLabel *>()) {
            if (!l->objectName().startsWith("wc") && !l->text().isEmpty())
                captions << l->text();
        }
        say("version dialog captions", captions.join('|'));
    }
    out.flush();
    return 0;
}

} // namespace

// Each slot pair is data-driven: texts runs a child per language, and cataloguesComplete checks
// one .ts file per row.
class TstUiLanguage : public QObject
{
    Q_OBJECT
private slots:
    void texts_data();
    void texts();
    void cataloguesComplete_data();
    void cataloguesComplete();
};

void TstUiLanguage::texts_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<Texts>("expected");
    QTest::newRow("de_DE.UTF-8") << "de_DE.UTF-8"
                                 << Texts {
                                        { "flashtool catalogue", "quorflash_de.qm" },
                                        { "flashtool menus", "&Werkzeug|&Einstellungen|&Hilfe" },
                                        { "progress title", "Flash-Vorgang" },
                                        { "progress groups", "MCU-Firmware|Flash-Daten" },
                                        { "success end", "Abgeschlossen" },
                                        { "firmware line",
                                          "Plover v2.52 demo [16 Sektoren] erfordert Flash Tool "
                                          ">= v2.0" },
                                        { "history results",
                                          "Alle Ergebnisse|abgeschlossen|fehlgeschlagen|"
                                          "abgebrochen" },
                                        { "qt cancel", "Abbrechen" },
                                        { "console catalogue", "logscope_de.qm" },
                                        { "console title", "quorvane Log Scope" },
                                        { "console menus", "&Datei|&Bearbeiten|&Hilfe" },
                                        { "console file menu",
                                          "Neu (&lokaler Socket)|Neu (&TCP-Port 26587)|&Speichern|"
                                          "Speichern &unter...|&Beenden" },
                                        { "version dialog title", "Versionsinformation" },
                                        { "version dialog captions",
                                          "Revision|Letzter Commit|Bereich|Build-Datum|Gemischt|"
                                          "Lokale Änderungen|Repository" },
                                    };
    QTest::newRow("C.UTF-8")
        << "C.UTF-8"
        << Texts {
               { "flashtool catalogue", "" },
               { "flashtool menus", "&Tool|&Settings|&Help" },
               { "progress title", "Flash Process" },
               { "progress groups", "MCU Firmware|Flash Data" },
               { "success end", "Completed" },
               { "firmware line", "Plover v2.52 demo [16 Sectors] requires Flash Tool >= v2.0" },
               { "history results", "All results|completed|failed|aborted" },
               { "qt cancel", "Cancel" },
               { "console catalogue", "" },
               { "console title", "quorvane Log Scope" },
               { "console menus", "&File|&Edit|&Help" },
               { "console file menu",
                 "New (&Local Socket)|New (&TCP Port 26587)|&Save|Save &As...|"
                 "&Quit" },
               { "version dialog title", "Version Information" },
               { "version dialog captions",
                 "Revision|Last Commit|Range|Build Date|Mixed|"
                 "Local Modifications|Repository" },
           };
}

void TstUiLanguage::texts()
{
    QFETCH(QString, lang);
    QFETCH(Texts, expected);
    // LANGUAGE, LC_ALL and LC_MESSAGES are removed because they take precedence over LANG for the
    // message language.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *v : { "LANGUAGE", "LC_ALL", "LC_MESSAGES" })
        env.remove(QLatin1String(v));
    env.insert("LANG", lang);
    env.insert(ChildVariable, "1");
    QProcess child;
    child.setProcessEnvironment(env);
    // The child is this same test binary; because ChildVariable is set, its main runs childMain.
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    QMap<QString, QString> shown;
    // Lines without a tab, such as the empty piece after the final newline, are skipped;
    // section('\t', 1) keeps everything after the first tab.
    for (const QString &line : QString::fromUtf8(child.readAllStandardOutput()).split('\n')) {
        if (line.contains('\t'))
            shown.insert(line.section('\t', 0, 0), line.section('\t', 1));
    }
    // A key the child never printed reads as an empty string, which passes only where the expected
    // value is itself empty.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(shown.value(it.key()), it.value());
    // The flash tool's title carries its version after the name.
    QVERIFY2(shown.value("flashtool title").startsWith("quorvane Flash Tool"),
             qPrintable(shown.value("flashtool title")));
}

void TstUiLanguage::cataloguesComplete_data()
{
    QTest::addColumn<QString>("file");
    // The path is built from QUOR_SOURCE_DIR; if that variable is unset it starts with
    // "/translations/", and the open check then fails.
    for (const char *ts : { "quorflash_de.ts", "logscope_de.ts" })
        QTest::newRow(ts) << qEnvironmentVariable("QUOR_SOURCE_DIR") + "/translations/" + ts;
}

void TstUiLanguage::cataloguesComplete()
{
    QFETCH(QString, file);
    QFile f(file);
    QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(file));
    QXmlStreamReader xml(&f);
    int messages = 0;
    QString source;
    QStringList problems;
    // Matches %0 to %9 and %n; e.g. "Copy %2 of %1 (%n)" yields the sorted list "%1", "%2", "%n",
    // so a reordering of placeholders still compares equal.
    static const QRegularExpression placeholder(QStringLiteral("%(\\d|n)"));
    auto placeholders = [](const QString &text) {
        QStringList found;
        auto it = placeholder.globalMatch(text);
        while (it.hasNext())
            found << it.next().captured(0);
        found.sort();
        return found;
    };
    // The loop stops at the end of the document or on an Invalid token; hasError afterwards tells
    // a parse error from a normal end.
    while (xml.readNext() != QXmlStreamReader::Invalid && !xml.atEnd()) {
        if (!xml.isStartElement())
            continue;
        // Each source counts as one message and is remembered, so the translation that follows it
        // is checked against it and named in any problem.
        if (xml.name() == QLatin1String("source")) {
            source = xml.readElementText();
            ++messages;
        } else if (xml.name() == QLatin1String("translation")) {
            // Each of the types unfinished, vanished and obsolete is reported with its type name,
            // even if the text itself is present.
            const QString type = xml.attributes().value("type").toString();
            if (type == QLatin1String("unfinished") || type == QLatin1String("vanished")
                || type == QLatin1String("obsolete"))
                problems << type + ": " + source;
            // IncludeChildElements gathers the text of nested elements too, such as plural forms,
            // so a plural translation is not read as empty.
            const QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            if (text.isEmpty())
                problems << "empty: " + source;
            else if (placeholders(text) != placeholders(source) && !source.contains("%n"))
                problems << "placeholders differ: " + source;
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // More than 40 source messages are required, so a truncated or nearly empty catalogue fails.
    QVERIFY(messages > 40);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
}

int main(int argc, char **argv)
{
    // The child check comes before anything else in this function, so a child builds its own
    // TestEnvironment and QApplication in childMain, and the test runner does not start there.
    if (qEnvironmentVariableIsSet(ChildVariable))
        return childMain(argc, argv);
    TestEnvironment env;
    QApplication app(argc, argv);
    TstUiLanguage tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_uilanguage.moc"
