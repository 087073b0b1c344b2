// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QFont>
#include <QHostAddress>
#include <QList>
#include <QMainWindow>

#include <functional>

class LogWindow;
class QAction;
class QMdiArea;
class QMenu;

// The console's main window: one log window per listener in a multi-document area.
class LogScope : public QMainWindow
{
    Q_OBJECT
public:
    explicit LogScope(QWidget *parent = nullptr);
    ~LogScope() override;

    bool addWindow(bool pipe);
    // A TCP window on the given address (the command line's --tcp).
    bool addTcpWindow(const QHostAddress &address);
    LogWindow *currentLogWindow() const;
    void applyFont();
    void loadSettings();

    QFont currentFont() const { return m_font; }
    // Where TCP windows listen: loopback, or every interface when the setting says so.
    QHostAddress tcpAddress() const { return m_tcpAddress; }
    int maxLines() const { return m_maxLines; }
    // The family itself when it is installed, else what it stands for if that is of fixed
    // pitch, else the system's fixed font: the font dialog needs a family that exists.
    static QFont resolvedFont(const QFont &font);
    QMdiArea *mdiArea() const { return m_mdiArea; }
    // In the order of creation.
    QList<LogWindow *> logWindows() const;

    static QString buildId();

    using FontProvider = std::function<QFont(bool *ok, const QFont &initial, QWidget *parent,
                                             const QString &title)>;
    // Replaces the font dialog (tests); an empty function restores it.
    static void setFontProvider(FontProvider provider);

private slots:
    void on_action_NewLocal_triggered();
    void on_action_NewTCP_triggered();
    void on_action_Save_triggered();
    void on_action_SaveAs_triggered();
    void on_action_Clear_triggered();
    void on_action_Font_triggered();
    void on_action_Version_triggered();
    void on_action_About_triggered();

private:
    void setupForm();
    bool addTcpOrPipeWindow(bool pipe, const QHostAddress &address);

    QMenu *menu_File = nullptr;
    QMenu *menu_Bearbeiten = nullptr;
    QMenu *menu_Help = nullptr;
    QAction *action_NewLocal = nullptr;
    QAction *action_NewTCP = nullptr;
    QAction *action_Save = nullptr;
    QAction *action_SaveAs = nullptr;
    QAction *action_Quit = nullptr;
    QAction *action_Clear = nullptr;
    QAction *action_Font = nullptr;
    QAction *action_Version = nullptr;
    QAction *action_About = nullptr;

    QFont m_font;
    QMdiArea *m_mdiArea = nullptr;
    QHostAddress m_tcpAddress { QHostAddress::LocalHost };
    int m_maxLines = 0;
};
