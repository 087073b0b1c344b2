// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "linetypes.h"
#include "portinfo.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class LineGrid;
class LineSession;
class LineTile;
class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QScrollArea;
class RunRecorder;
class Settings;
class SoundPlayer;

// Tool -> Line...: one firmware onto the boards of several ports at once, unattended and,
// when continuous, board after board, each port a tile. Runs the same line engine as
// quorflash-cli with several ports, so every board is recorded as from the command line.
class LineWindow : public QWidget
{
    Q_OBJECT
public:
    // The settings and the recorder belong to the caller and outlive the window.
    LineWindow(Settings *settings, const QString &storePath, RunRecorder *recorder,
               QWidget *parent = nullptr);
    ~LineWindow() override;

    using PortLister = QList<PortInfo> (*)();
    // Where the port list comes from; SerialPort::enumeratePorts unless a test sets another.
    static void setPortLister(PortLister lister);
    // The question before boards mid-run are stopped (Stop all, closing the window): true to
    // stop them. Tests answer through this; unset, a box asks.
    void setStopQuestion(const std::function<bool()> &ask) { m_askStop = ask; }

    // A port's key in the settings: what its device is, whatever name it has today.
    static QString deviceKey(const QString &portName);

    QListWidget *portList() const { return m_ports; }
    QComboBox *boardBox() const { return m_board; }
    QComboBox *firmwareBox() const { return m_firmware; }
    QCheckBox *continuousBox() const { return m_continuous; }
    LineGrid *grid() const { return m_grid; }
    LineTile *tile(const QString &port) const;
    LineSession *session() const { return m_session.get(); }
    QString summaryText() const;
    QString messageText() const;
    bool running() const;

public slots:
    void refreshPorts();
    // The Start button: false, with the reason in the window, when the line cannot start.
    bool startLine();
    void stopPort(const QString &port);
    // Asks first while boards are mid-run; false when the answer was no.
    bool stopAll();
    // The program is told to end (a signal, the session closing): every board ends without
    // a question, and its record is written before this returns.
    void endLine(bool hungUp);

signals:
    // Every port of the line has finished (each board with its record handed over).
    void lineFinished(int worstExit);

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fillBoards();
    void fillFirmware();
    void chosenPortsChanged();
    void showMessage(const QString &text);
    void showCounters(const LineCounters &counters);
    void onEvent(const LineEvent &event);
    void onState(LineTile *tile, LinePortState state);
    void onPrompt(LineTile *tile, const LinePrompt &prompt);
    void onResult(LineTile *tile, const LineBoardResult &result);
    void onFinished(int worstExit);
    bool askStop();
    // Waits (within a deadline) for every port to finish and the records to be written.
    void waitForEnd();
    void retranslate();

    Settings *m_settings;
    QString m_storePath;
    RunRecorder *m_recorder;
    SoundPlayer *m_sounds;
    QWidget *m_setup;
    QLabel *m_portsLabel;
    QListWidget *m_ports;
    QLabel *m_boardLabel;
    QComboBox *m_board;
    QLabel *m_firmwareLabel;
    QComboBox *m_firmware;
    QCheckBox *m_continuous;
    QPushButton *m_setupToggle;
    QPushButton *m_start;
    QPushButton *m_stopAll;
    QLabel *m_summary;
    QLabel *m_message;
    QScrollArea *m_scroll;
    LineGrid *m_grid;
    std::unique_ptr<LineSession> m_session;
    LineCounters m_counters;
    QList<PortInfo> m_listed;
    std::function<bool()> m_askStop;
    bool m_closing = false;
};
