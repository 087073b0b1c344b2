// SPDX-License-Identifier: Apache-2.0
#include "logscope.h"

#include "aboutdlg.h"
#include "buildiddlg.h"
#include "buildversion.h"
#include "loglinemodel.h"
#include "logview.h"
#include "logwindow.h"

#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>

// Q_INIT_RESOURCE cannot be used inside a namespace, so it sits in this global function; it
// registers the compiled-in resources, and the sub-window icon path ":/icons/quorvane.ico" depends
// on that.
static void initLogScopeResources()
{
    Q_INIT_RESOURCE(logscope);
}

namespace {

// The function-local static holds one provider for every LogScope. It starts empty, and while it
// is empty the Font action falls back to QFontDialog.
LogScope::FontProvider &fontProvider()
{
    static LogScope::FontProvider provider;
    return provider;
}

} // namespace

LogScope::LogScope(QWidget *parent)
    : QMainWindow(parent)
{
    // Resources are registered before any window is built, so the icon set in addTcpOrPipeWindow
    // can resolve.
    initLogScopeResources();
    setupForm();
    // setupForm has already set the translated base title, so the build id is appended to it.
    setWindowTitle(QStringLiteral("%1 %2").arg(windowTitle(), buildId()));
    m_mdiArea = new QMdiArea(this);
    m_mdiArea->setObjectName(QStringLiteral("mdiArea"));
    setCentralWidget(m_mdiArea);
    // statusBar() creates a bar when there is none; deleting it leaves the main window with no
    // status bar.
    delete statusBar();
    // loadSettings must run before the first window, because addTcpOrPipeWindow copies m_font and
    // m_maxLines into it. It runs after the MDI area exists, so applyFont walks the area, which
    // still has no windows.
    loadSettings();
    addWindow(true);
}

// Geometry is written under the same organisation, application and keys that loadSettings reads,
// so the next start reopens at this place and size.
LogScope::~LogScope()
{
    QSettings s(QStringLiteral("quorvane"), QStringLiteral("logscope"));
    s.setValue(QStringLiteral("x"), pos().x());
    s.setValue(QStringLiteral("y"), pos().y());
    s.setValue(QStringLiteral("width"), width());
    s.setValue(QStringLiteral("height"), height());
}

QString LogScope::buildId()
{
    return BuildVersion::text();
}

void LogScope::setFontProvider(FontProvider provider)
{
    fontProvider() = std::move(provider);
}

void LogScope::setupForm()
{
    setObjectName(QStringLiteral("LogScope"));
    resize(751, 508);
    setWindowTitle(tr("quorvane Log Scope"));

    // Each action is parented to the main window. Its object name lets connectSlotsByName find the
    // matching on_<name>_triggered slot. An empty shortcut string leaves the action with no
    // shortcut.
    auto action = [this](const char *name, const QString &text, const QString &shortcut) {
        auto *a = new QAction(text, this);
        a->setObjectName(QLatin1String(name));
        if (!shortcut.isEmpty())
            a->setShortcut(QKeySequence(shortcut));
        return a;
    };
    action_NewLocal
        = action("action_NewLocal", tr("New (&Local Socket)"), QStringLiteral("Ctrl+N"));
    action_NewTCP = action("action_NewTCP", tr("New (&TCP Port %1)").arg(LogWindow::tcpPort()),
                           QStringLiteral("Ctrl+T"));
    action_Save = action("action_Save", tr("&Save"), QStringLiteral("Ctrl+S"));
    action_SaveAs = action("action_SaveAs", tr("Save &As..."), QString());
    action_Quit = action("action_Quit", tr("&Quit"), QStringLiteral("Ctrl+Q"));
    // The menu roles let Qt move Quit and About into the platform's application menu where one
    // exists.
    action_Quit->setMenuRole(QAction::QuitRole);
    action_Clear = action("action_Clear", tr("&Clear"), QString());
    action_Font = action("action_Font", tr("&Font..."), QString());
    action_Version = action("action_Version", tr("&Version Information..."), QString());
    action_About = action("action_About", tr("&About Log Scope..."), QString());
    action_About->setMenuRole(QAction::AboutRole);

    QMenuBar *bar = menuBar();
    bar->setObjectName(QStringLiteral("menubar"));
    menu_File = bar->addMenu(tr("&File"));
    menu_File->setObjectName(QStringLiteral("menu_File"));
    menu_Bearbeiten = bar->addMenu(tr("&Edit"));
    menu_Bearbeiten->setObjectName(QStringLiteral("menu_Bearbeiten"));
    menu_Help = bar->addMenu(tr("&Help"));
    menu_Help->setObjectName(QStringLiteral("menu_Help"));

    menu_File->addAction(action_NewLocal);
    menu_File->addAction(action_NewTCP);
    menu_File->addSeparator();
    menu_File->addAction(action_Save);
    menu_File->addAction(action_SaveAs);
    menu_File->addSeparator();
    menu_File->addAction(action_Quit);
    menu_Bearbeiten->addAction(action_Clear);
    menu_Bearbeiten->addSeparator();
    menu_Bearbeiten->addAction(action_Font);
    menu_Help->addAction(action_Version);
    menu_Help->addSeparator();
    menu_Help->addAction(action_About);

    // Quit has no on_action_Quit_triggered slot, so it is connected here by hand.
    connect(action_Quit, &QAction::triggered, this, &QWidget::close);
    // This must come after every object name above is set, since it pairs slots with children by
    // name.
    QMetaObject::connectSlotsByName(this);
}

void LogScope::loadSettings()
{
    QSettings s(QStringLiteral("quorvane"), QStringLiteral("logscope"));
    QFont font;
    // The font is stored as QFont::toString() text. With no saved value, the text "Courier" is
    // used.
    font.fromString(
        s.value(QStringLiteral("logwindow/font"), QStringLiteral("Courier")).toString());
    // resolvedFont swaps a family that is not installed for one that is, so the font dialog can
    // open on it.
    m_font = resolvedFont(font);
    applyFont();
    m_tcpAddress = s.value(QStringLiteral("tcp/allInterfaces"), false).toBool()
        ? QHostAddress(QHostAddress::Any)
        : QHostAddress(QHostAddress::LocalHost);
    // A stored limit below 1000 is raised to 1000, so a saved 50 gives 1000.
    m_maxLines = qMax(
        1000, s.value(QStringLiteral("logwindow/maxLines"), LogLineModel::DefaultMaxLines).toInt());

    const int x = s.value(QStringLiteral("x"), 100).toInt();
    const int y = s.value(QStringLiteral("y"), 100).toInt();
    const int w = s.value(QStringLiteral("width"), 400).toInt();
    const int h = s.value(QStringLiteral("height"), 300).toInt();
    QScreen *screen = QGuiApplication::primaryScreen();
    const QSize desktop = screen ? screen->virtualSize() : QSize();
    // The saved geometry is applied only when the whole rectangle lies inside the primary screen's
    // virtual desktop. For example, x 100 with width 400 on a 1920-wide desktop gives 500 < 1920,
    // so it is accepted. Without a screen the QSize is invalid and the check fails, so the 751×508
    // size from setupForm stays.
    if (x >= 0 && w >= 0 && x + w < desktop.width() && y >= 0 && h >= 0
        && y + h < desktop.height()) {
        move(x, y);
        resize(w, h);
    }
}

// If the family is installed, the font is returned as it is. Otherwise the family the font
// actually matched is used when it is installed and fixed-pitch. Failing both, the system fixed
// font is used, keeping the requested point size when one was given (pointSizeF is -1 for
// pixel-sized fonts).
QFont LogScope::resolvedFont(const QFont &font)
{
    const QStringList families = QFontDatabase().families();
    if (families.contains(font.family(), Qt::CaseInsensitive))
        return font;
    QFont resolved = font;
    const QFontInfo info(font);
    if (info.fixedPitch() && families.contains(info.family(), Qt::CaseInsensitive)) {
        resolved.setFamily(info.family());
        return resolved;
    }
    resolved = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (font.pointSizeF() > 0)
        resolved.setPointSizeF(font.pointSizeF());
    return resolved;
}

QList<LogWindow *> LogScope::logWindows() const
{
    QList<LogWindow *> windows;
    // Only sub-windows whose widget is a LogWindow are listed; any other MDI child is skipped.
    for (QMdiSubWindow *sub : m_mdiArea->subWindowList(QMdiArea::CreationOrder))
        if (auto *w = qobject_cast<LogWindow *>(sub->widget()))
            windows.append(w);
    return windows;
}

void LogScope::applyFont()
{
    // applyFont can be reached before the constructor has created the MDI area.
    if (!m_mdiArea)
        return;
    for (LogWindow *w : logWindows())
        w->textView()->setFont(m_font);
}

bool LogScope::addWindow(bool pipe)
{
    // A local-socket window ignores the address. TCP windows use the address chosen by the
    // "tcp/allInterfaces" setting.
    return pipe ? addTcpOrPipeWindow(true, QHostAddress()) : addTcpWindow(m_tcpAddress);
}

bool LogScope::addTcpWindow(const QHostAddress &address)
{
    return addTcpOrPipeWindow(false, address);
}

// Closing a sub-window deletes it together with its LogWindow. The font and line limit are set
// before listening starts, so the first status line already follows them. The title is set after
// starting, because the path and address text come from the server's state. The result reports
// whether listening succeeded. On failure the window stays open and shows the error line.
bool LogScope::addTcpOrPipeWindow(bool pipe, const QHostAddress &address)
{
    auto *sub = new QMdiSubWindow();
    sub->setAttribute(Qt::WA_DeleteOnClose);
    auto *window = new LogWindow(sub);
    window->textView()->setFont(m_font);
    window->lines()->setLimits(m_maxLines);
    sub->setWidget(window);
    m_mdiArea->addSubWindow(sub);
    sub->setWindowIcon(QIcon(QStringLiteral(":/icons/quorvane.ico")));
    sub->showMaximized();
    if (pipe) {
        const bool ok = window->startLocal();
        sub->setWindowTitle(tr("Log (local socket %1)").arg(window->localPath()));
        return ok;
    }
    const bool ok = window->startTcp(address);
    sub->setWindowTitle(tr("Log (TCP %1)").arg(window->tcpAddressText()));
    return ok;
}

LogWindow *LogScope::currentLogWindow() const
{
    // This returns null when no sub-window is active or its widget is not a LogWindow, and the
    // Save, Save As and Clear slots then do nothing.
    QMdiSubWindow *sub = m_mdiArea->currentSubWindow();
    return sub ? qobject_cast<LogWindow *>(sub->widget()) : nullptr;
}

void LogScope::on_action_NewLocal_triggered()
{
    addWindow(true);
}

void LogScope::on_action_NewTCP_triggered()
{
    addWindow(false);
}

void LogScope::on_action_Save_triggered()
{
    if (LogWindow *w = currentLogWindow())
        w->save();
}

void LogScope::on_action_SaveAs_triggered()
{
    if (LogWindow *w = currentLogWindow())
        w->saveAs();
}

void LogScope::on_action_Clear_triggered()
{
    if (LogWindow *w = currentLogWindow())
        w->clear();
}

void LogScope::on_action_Font_triggered()
{
    bool ok = false;
    const QString title = tr("Select Font");
    // A set provider takes the dialog's place with the same arguments. The choice is stored with
    // toString(), which loadSettings reads back with fromString(). A cancelled choice (ok false)
    // leaves the font and the settings untouched.
    const QFont font = fontProvider() ? fontProvider()(&ok, m_font, this, title)
                                      : QFontDialog::getFont(&ok, m_font, this, title);
    if (!ok)
        return;
    m_font = font;
    QSettings s(QStringLiteral("quorvane"), QStringLiteral("logscope"));
    s.setValue(QStringLiteral("logwindow/font"), m_font.toString());
    applyFont();
}

void LogScope::on_action_Version_triggered()
{
    // Both dialogs are modal: exec() returns only after the user closes them.
    BuildIDDlg dlg(this);
    dlg.exec();
}

void LogScope::on_action_About_triggered()
{
    AboutDlg dlg(this);
    dlg.exec();
}
