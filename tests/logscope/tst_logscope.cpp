// SPDX-License-Identifier: Apache-2.0
#include "aboutdlg.h"
#include "buildiddlg.h"
#include "buildversion.h"
#include "commandline.h"
#include "logframe.h"
#include "logscope.h"
#include "logtestsupport.h"
#include "logwindow.h"

#include <QAction>
#include <QCommandLineParser>
#include <QFontDatabase>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QTextCodec>

#include <csignal>

Q_DECLARE_METATYPE(QHostAddress)

#include <sys/resource.h>

namespace {

// The line names the socket the console really listens on.
#define Opened (QStringLiteral("Local socket %1 opened").arg(LogFrame::localServerName()))

QSettings consoleSettings()
{
    return QSettings(QStringLiteral("quorvane"), QStringLiteral("logscope"));
}

void trigger(LogScope &scope, const char *action)
{
    QAction *a = scope.findChild<QAction *>(QLatin1String(action));
    QVERIFY2(a, action);
    a->trigger();
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

class TstLogScope : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstStart();
    void menus_data();
    void menus();
    void geometryRule_data();
    void geometryRule();
    void saveAndSaveAs();
    void unwritableFile();
    void failedWriteKeepsOldFile();
    void clearKeepsConnections();
    void commandsWithoutWindow();
    void fontForAllWindows();
    void reopenPipeWindow();
    void dialogs();
    void commandLine_data();
    void commandLine();
    void tcpAndLineSettings();

private:
    QTemporaryDir m_dir;
    QStringList m_asked; // file dialog calls: start directory of each
    QStringList m_answers; // names the file dialog gives, in turn
};

void TstLogScope::initTestCase()
{
    QVERIFY(m_dir.isValid());
    usePrivateEnvironment(m_dir);
    LogWindow::setFileNameProvider(
        [this](QWidget *, const QString &caption, const QString &dir, const QString &filter) {
            if (caption != QStringLiteral("Save File As")
                || filter != QStringLiteral("Log files (*.log)"))
                return QStringLiteral("/wrong/dialog");
            m_asked << dir;
            return m_answers.isEmpty() ? QString() : m_answers.takeFirst();
        });
}

void TstLogScope::init()
{
    consoleSettings().clear();
    m_asked.clear();
    m_answers.clear();
}

void TstLogScope::cleanup()
{
    LogScope::setFontProvider(nullptr);
}

void TstLogScope::firstStart()
{
    {
        LogScope scope;
        // The build's version, as every program's --version prints it.
        QCOMPARE(scope.windowTitle(), "quorvane Log Scope " + BuildVersion::text());
        QCOMPARE(scope.pos(), QPoint(100, 100));
        QCOMPARE(scope.size(), QSize(400, 300));
        // "Courier" is only an alias here: the font is resolved to a family that exists
        // and is of fixed pitch, so the font dialog opens on it.
        const QFont font = scope.currentFont();
        QVERIFY2(QFontDatabase().families().contains(font.family()), qPrintable(font.family()));
        QVERIFY(QFontInfo(font).fixedPitch());
        QVERIFY(QFontDatabase().isFixedPitch(font.family()));
        QVERIFY(!scope.findChild<QStatusBar *>());
        QCOMPARE(scope.mdiArea()->subWindowList().size(), 1);
        QMdiSubWindow *sub = scope.mdiArea()->subWindowList().first();
        QCOMPARE(sub->windowTitle(),
                 QStringLiteral("Log (local socket %1)").arg(LogFrame::localServerName()));
        QVERIFY(sub->isMaximized());
        QVERIFY(!sub->windowIcon().isNull());
        QCOMPARE(scope.currentLogWindow(), scope.logWindows().first());
        QCOMPARE(shownTexts(scope.currentLogWindow()), QStringList { Opened });
        QCOMPARE(scope.currentLogWindow()->textView()->font().family(), font.family());
        scope.move(120, 130);
        scope.resize(500, 310);
    }
    // The destructor keeps the geometry: frame position and client size.
    QSettings s = consoleSettings();
    QCOMPARE(s.value("x").toInt(), 120);
    QCOMPARE(s.value("y").toInt(), 130);
    QCOMPARE(s.value("width").toInt(), 500);
    QCOMPARE(s.value("height").toInt(), 310);
}

void TstLogScope::menus_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shortcut");
    const QString port = QString::number(LogWindow::tcpPort());
    QTest::newRow("NewLocal") << "menu_File"
                              << "action_NewLocal"
                              << "New (&Local Socket)"
                              << "Ctrl+N";
    QTest::newRow("NewTCP") << "menu_File"
                            << "action_NewTCP"
                            << "New (&TCP Port " + port + ")"
                            << "Ctrl+T";
    QTest::newRow("Save") << "menu_File"
                          << "action_Save"
                          << "&Save"
                          << "Ctrl+S";
    QTest::newRow("SaveAs") << "menu_File"
                            << "action_SaveAs"
                            << "Save &As..."
                            << "";
    QTest::newRow("Quit") << "menu_File"
                          << "action_Quit"
                          << "&Quit"
                          << "Ctrl+Q";
    QTest::newRow("Clear") << "menu_Bearbeiten"
                           << "action_Clear"
                           << "&Clear"
                           << "";
    QTest::newRow("Font") << "menu_Bearbeiten"
                          << "action_Font"
                          << "&Font..."
                          << "";
    QTest::newRow("Version") << "menu_Help"
                             << "action_Version"
                             << "&Version Information..."
                             << "";
    QTest::newRow("About") << "menu_Help"
                           << "action_About"
                           << "&About Log Scope..."
                           << "";
}

void TstLogScope::menus()
{
    QFETCH(QString, menu);
    QFETCH(QString, action);
    QFETCH(QString, text);
    QFETCH(QString, shortcut);
    LogScope scope;
    const QList<QAction *> bar = scope.menuBar()->actions();
    QCOMPARE(bar.size(), 3);
    QCOMPARE(bar[0]->text(), QStringLiteral("&File"));
    QCOMPARE(bar[1]->text(), QStringLiteral("&Edit"));
    QCOMPARE(bar[2]->text(), QStringLiteral("&Help"));
    QMenu *m = scope.findChild<QMenu *>(menu);
    QVERIFY(m);
    QAction *a = scope.findChild<QAction *>(action);
    QVERIFY(a);
    QVERIFY(m->actions().contains(a));
    QCOMPARE(a->text(), text);
    QCOMPARE(a->shortcut(), QKeySequence(shortcut));
    // Separators: after NewTCP and SaveAs, after Clear, after Version.
    QStringList layout;
    for (QAction *x : m->actions())
        layout << (x->isSeparator() ? QStringLiteral("-") : x->objectName());
    const QMap<QString, QString> expected {
        { "menu_File", "action_NewLocal action_NewTCP - action_Save action_SaveAs - action_Quit" },
        { "menu_Bearbeiten", "action_Clear - action_Font" },
        { "menu_Help", "action_Version - action_About" },
    };
    QCOMPARE(layout.join(' '), expected.value(menu));
}

void TstLogScope::geometryRule_data()
{
    const QSize desk = QGuiApplication::primaryScreen()->virtualSize();
    QTest::addColumn<QRect>("stored");
    QTest::addColumn<bool>("applied");
    QTest::newRow("fits") << QRect(10, 20, 300, 200) << true;
    QTest::newRow("x beyond desktop") << QRect(desk.width() + 80, 20, 300, 200) << false;
    QTest::newRow("right edge reached") << QRect(desk.width() - 300, 20, 300, 200) << false;
    QTest::newRow("just inside") << QRect(desk.width() - 301, desk.height() - 201, 300, 200)
                                 << true;
    QTest::newRow("bottom edge reached") << QRect(10, desk.height() - 200, 300, 200) << false;
    QTest::newRow("negative x") << QRect(-1, 20, 300, 200) << false;
    QTest::newRow("negative y") << QRect(10, -5, 300, 200) << false;
}

void TstLogScope::geometryRule()
{
    QFETCH(QRect, stored);
    QFETCH(bool, applied);
    {
        QSettings s = consoleSettings();
        s.setValue("x", stored.x());
        s.setValue("y", stored.y());
        s.setValue("width", stored.width());
        s.setValue("height", stored.height());
    }
    LogScope scope;
    if (applied) {
        QCOMPARE(scope.pos(), stored.topLeft());
        QCOMPARE(scope.size(), stored.size());
    } else {
        QCOMPARE(scope.size(), QSize(751, 508));
        QVERIFY(scope.pos() != stored.topLeft());
    }
}

void TstLogScope::saveAndSaveAs()
{
    LogScope scope;
    LogWindow *first = scope.currentLogWindow();
    QLocalSocket client;
    client.connectToServer(LogFrame::localServerName());
    QVERIFY(client.waitForConnected(2000));
    // Saved as UTF-8 whatever the local 8-bit encoding is: here one without the Greek letter.
    QTextCodec *const locale = QTextCodec::codecForLocale();
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
    auto restore = qScopeGuard([locale]() { QTextCodec::setCodecForLocale(locale); });
    client.write(wireFrame(1, "Gr\xc3\xbc\xc3\x9f \xce\xa9 \xe2\x9c\x93")
                 + wireFrame(4, "<b>x</b>"));
    client.flush();
    QVERIFY(waitForLines(first, 4));

    // Never saved, then Cancel: nothing written, nothing shown.
    trigger(scope, "action_Save");
    QCOMPARE(m_asked, QStringList { QString() });
    QVERIFY(first->fileName().isEmpty());

    const QString path = m_dir.filePath("one.log");
    m_answers << path;
    trigger(scope, "action_SaveAs");
    QCOMPARE(first->fileName(), path);
    const QByteArray expected = Opened.toUtf8()
        + "\r\n=== Connection established ===\r\n"
          "Gr\xc3\xbc\xc3\x9f \xce\xa9 \xe2\x9c\x93\r\n<b>x</b>";
    QCOMPARE(fileBytes(path), expected);

    // Save again writes the same file without asking.
    client.write(wireFrame(2, "more"));
    client.flush();
    QVERIFY(waitForLines(first, 5));
    trigger(scope, "action_Save");
    QCOMPARE(m_asked.size(), 2);
    QCOMPARE(fileBytes(path), expected + "\r\nmore");

    // Save As starts from the remembered name; a second window keeps its own name.
    QVERIFY(scope.addWindow(false));
    LogWindow *second = scope.currentLogWindow();
    QVERIFY(second != first);
    const QString other = m_dir.filePath("two.log");
    m_answers << other;
    trigger(scope, "action_Save");
    QCOMPARE(m_asked.last(), QString());
    QCOMPARE(second->fileName(), other);
    QCOMPARE(first->fileName(), path);
    QCOMPARE(
        fileBytes(other),
        QStringLiteral("TCP server listening on 127.0.0.1:%1").arg(LogWindow::tcpPort()).toUtf8());

    scope.mdiArea()->setActiveSubWindow(scope.mdiArea()->subWindowList().first());
    m_answers << QString(); // cancelled Save As keeps the old name
    trigger(scope, "action_SaveAs");
    QCOMPARE(m_asked.last(), path);
    QCOMPARE(first->fileName(), path);
}

void TstLogScope::unwritableFile()
{
    LogScope scope;
    const QString path = m_dir.filePath("missing/dir/x.log");
    m_answers << path;
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    ModalAnswer answer([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->buttons().size();
    });
    trigger(scope, "action_SaveAs");
    QCOMPARE(answer.answered(), 1);
    QCOMPARE(title, QStringLiteral("Error Saving"));
    QCOMPARE(text, QStringLiteral("The file %1 could not be written.").arg(path));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, 1);
    QCOMPARE(scope.currentLogWindow()->fileName(), path); // the name stays
    QVERIFY(!QFile::exists(path));
}

void TstLogScope::failedWriteKeepsOldFile()
{
    // The file system refuses the write part way (a full disk, a quota): the old file
    // stays whole and the user is told.
    const QString path = m_dir.filePath("keep.log");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old contents");
    }
    LogScope scope;
    LogWindow *w = scope.currentLogWindow();
    for (int i = 0; i < 2000; ++i)
        w->appendLine(QStringLiteral("line %1 of a log too long for the limit").arg(i), 1);
    m_answers << path;
    QString text;
    ModalAnswer answer([&](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal))
            text = box->text();
    });
    {
        const sighandler_t old = ::signal(SIGXFSZ, SIG_IGN);
        rlimit saved {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        small.rlim_cur = 16 * 1024;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        trigger(scope, "action_SaveAs");
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, old);
    }
    QCOMPARE(answer.answered(), 1);
    QCOMPARE(text, QStringLiteral("The file %1 could not be written.").arg(path));
    QCOMPARE(fileBytes(path), QByteArray("old contents"));
    QCOMPARE(QDir(m_dir.path()).entryList({ "keep.log*" }, QDir::Files | QDir::Hidden),
             QStringList { "keep.log" }); // no half-written copy left behind
}

void TstLogScope::clearKeepsConnections()
{
    LogScope scope;
    LogWindow *w = scope.currentLogWindow();
    QLocalSocket client;
    client.connectToServer(LogFrame::localServerName());
    QVERIFY(client.waitForConnected(2000));
    client.write(wireFrame(1, "old"));
    client.flush();
    QVERIFY(waitForLines(w, 3));
    trigger(scope, "action_Clear");
    QVERIFY(shownTexts(w).isEmpty());
    client.write(wireFrame(3, "new"));
    client.flush();
    QVERIFY(waitForLines(w, 1));
    QCOMPARE(shownTexts(w), QStringList { "new" });
    QCOMPARE(shownLines(w)[0].colour, QColor(255, 255, 0));
}

void TstLogScope::commandsWithoutWindow()
{
    LogScope scope;
    scope.mdiArea()->closeAllSubWindows();
    QTRY_VERIFY(scope.mdiArea()->subWindowList().isEmpty());
    QVERIFY(!scope.currentLogWindow());
    m_answers << m_dir.filePath("never.log");
    trigger(scope, "action_Save");
    trigger(scope, "action_SaveAs");
    trigger(scope, "action_Clear");
    QVERIFY(m_asked.isEmpty());
    QVERIFY(!QFile::exists(m_dir.filePath("never.log")));
}

void TstLogScope::fontForAllWindows()
{
    LogScope scope;
    QVERIFY(scope.addWindow(false));
    QFont chosen(QStringLiteral("DejaVu Sans Mono"), 13);
    QString title;
    LogScope::setFontProvider([&](bool *ok, const QFont &initial, QWidget *, const QString &t) {
        title = t;
        *ok = true;
        // Preset to the resolved font, so OK alone would keep a fixed-pitch family.
        return initial == scope.currentFont() && QFontInfo(initial).fixedPitch() ? chosen : QFont();
    });
    trigger(scope, "action_Font");
    QCOMPARE(title, QStringLiteral("Select Font"));
    QCOMPARE(consoleSettings().value("logwindow/font").toString(), chosen.toString());
    QCOMPARE(scope.logWindows().size(), 2);
    for (LogWindow *w : scope.logWindows())
        QCOMPARE(w->textView()->font().toString(), chosen.toString());
    trigger(scope, "action_NewTCP"); // fails (port taken) but gets the font
    QCOMPARE(scope.logWindows().size(), 3);
    QCOMPARE(scope.logWindows().last()->textView()->font().toString(), chosen.toString());

    LogScope::setFontProvider([&](bool *ok, const QFont &, QWidget *, const QString &) {
        *ok = false;
        return QFont(QStringLiteral("Serif"));
    });
    trigger(scope, "action_Font");
    QCOMPARE(scope.currentFont(), chosen);
    QCOMPARE(consoleSettings().value("logwindow/font").toString(), chosen.toString());

    LogScope::setFontProvider(nullptr);
    LogScope next; // read back at start
    QCOMPARE(next.currentFont().toString(), chosen.toString());
}

void TstLogScope::reopenPipeWindow()
{
    LogScope scope;
    QPointer<LogWindow> old = scope.currentLogWindow();
    scope.mdiArea()->closeAllSubWindows();
    QTRY_VERIFY(old.isNull()); // closing deletes the window and its listener
    trigger(scope, "action_NewLocal");
    LogWindow *w = scope.currentLogWindow();
    QVERIFY(w);
    QCOMPARE(shownTexts(w), QStringList { Opened });
    QLocalSocket client;
    client.connectToServer(LogFrame::localServerName());
    QVERIFY(client.waitForConnected(2000));
    client.write(wireFrame(0, "again"));
    client.flush();
    QVERIFY(waitForLines(w, 3));
}

void TstLogScope::dialogs()
{
    LogScope scope;
    QString seen;
    {
        ModalAnswer answer([&](QWidget *w) {
            auto *dlg = qobject_cast<BuildIDDlg *>(w);
            QVERIFY(dlg);
            seen = dlg->windowTitle();
            for (const char *name :
                 { "wcrev", "wcdate", "wcrange", "wcnow", "wcmixed", "wcmods", "wcurl" }) {
                QLabel *l = dlg->findChild<QLabel *>(QLatin1String(name));
                QVERIFY2(l, name);
                QCOMPARE(l->font().weight(), 75);
            }
            QCOMPARE(dlg->minimumSize(), dlg->maximumSize()); // fixed to its contents
        });
        trigger(scope, "action_Version");
        QCOMPARE(answer.answered(), 1);
        QCOMPARE(seen, QStringLiteral("Version Information"));
    }
    {
        ModalAnswer answer([&](QWidget *w) {
            auto *dlg = qobject_cast<AboutDlg *>(w);
            QVERIFY(dlg);
            seen = dlg->windowTitle();
            auto *logo = dlg->findChild<QLabel *>(QStringLiteral("logo"));
            QVERIFY(logo && !logo->pixmap(Qt::ReturnByValue).isNull());
            auto *text = dlg->findChild<QLabel *>(QStringLiteral("text"));
            QVERIFY(text && text->text().contains("<b>Log Scope</b>"));
        });
        trigger(scope, "action_About");
        QCOMPARE(answer.answered(), 1);
        QCOMPARE(seen, QStringLiteral("About Log Scope"));
    }
}

void TstLogScope::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("wanted");
    QTest::addColumn<QHostAddress>("address");
    QTest::addColumn<bool>("error");
    const QHostAddress none;
    QTest::newRow("none") << QStringList() << false << QHostAddress(QHostAddress::LocalHost)
                          << false;
    QTest::newRow("loopback") << QStringList { "--tcp" } << true
                              << QHostAddress(QHostAddress::LocalHost) << false;
    QTest::newRow("v4") << QStringList { "--tcp", "192.168.7.2" } << true
                        << QHostAddress("192.168.7.2") << false;
    QTest::newRow("all v4") << QStringList { "--tcp", "0.0.0.0" } << true
                            << QHostAddress(QHostAddress::AnyIPv4) << false;
    QTest::newRow("all") << QStringList { "--tcp", "*" } << true << QHostAddress(QHostAddress::Any)
                         << false;
    QTest::newRow("v6") << QStringList { "--tcp", "::1" } << true
                        << QHostAddress(QHostAddress::LocalHostIPv6) << false;
    QTest::newRow("not an address") << QStringList { "--tcp", "bench-pc" } << true << none << true;
    QTest::newRow("address alone") << QStringList { "10.0.0.1" } << false << none << true;
    QTest::newRow("two addresses")
        << QStringList { "--tcp", "::1", "10.0.0.1" } << true << none << true;
}

void TstLogScope::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(bool, wanted);
    QFETCH(QHostAddress, address);
    QFETCH(bool, error);
    QCommandLineParser parser;
    ConsoleCommandLine::addTcpOption(parser);
    QVERIFY(parser.parse(QStringList { "logscope" } + args));
    const ConsoleCommandLine::TcpRequest request = ConsoleCommandLine::tcpRequest(parser);
    QCOMPARE(!request.error.isEmpty(), error);
    if (error)
        return;
    QCOMPARE(request.wanted, wanted);
    QCOMPARE(request.address, address);

    // A second start hands the request to the running console.
    QHostAddress handed;
    QVERIFY(ConsoleCommandLine::parseTcpMessage(ConsoleCommandLine::tcpMessage(request.address),
                                                &handed));
    QCOMPARE(handed, request.address);
    QVERIFY(!ConsoleCommandLine::parseTcpMessage(QStringLiteral("raise"), &handed));
}

void TstLogScope::tcpAndLineSettings()
{
    {
        // Loopback unless the setting asks for every interface; the line cap as set.
        LogScope scope;
        QCOMPARE(scope.tcpAddress(), QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(scope.currentLogWindow()->lines()->maxLines(), 2000000);
        QVERIFY(scope.addTcpWindow(QHostAddress::LocalHost));
        QCOMPARE(scope.currentLogWindow()->findChild<QTcpServer *>()->serverAddress(),
                 QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(scope.mdiArea()->currentSubWindow()->windowTitle(),
                 QStringLiteral("Log (TCP 127.0.0.1:%1)").arg(LogWindow::tcpPort()));
    }
    consoleSettings().setValue("tcp/allInterfaces", true);
    consoleSettings().setValue("logwindow/maxLines", 5000);
    LogScope scope;
    QCOMPARE(scope.tcpAddress(), QHostAddress(QHostAddress::Any));
    trigger(scope, "action_NewTCP");
    LogWindow *w = scope.currentLogWindow();
    QCOMPARE(w->findChild<QTcpServer *>()->serverAddress(), QHostAddress(QHostAddress::Any));
    QCOMPARE(w->lines()->maxLines(), 5000);
}

QTEST_MAIN(TstLogScope)
#include "tst_logscope.moc"
