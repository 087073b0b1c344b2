// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QAbstractSocket>
#include <QColor>
#include <QHostAddress>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

class LoggerConnection;
class QLocalServer;
class QTcpServer;
class LogLineModel;
class LogView;
class QVBoxLayout;

// One log window: a listener (pipe or TCP), its clients, and the coloured lines they send.
class LogWindow : public QWidget
{
    Q_OBJECT
public:
    explicit LogWindow(QWidget *parent = nullptr);
    ~LogWindow() override;

    // Lines are collected and shown together once per turn of the event loop, so a burst
    // from busy clients costs one update of the view per batch instead of one per line.
    void appendLine(const QString &text, int level);
    // A line as it came from a client: its UTF-8 bytes, decoded when shown.
    void appendUtf8(int level, const char *text, int size);
    // Shows the collected lines now.
    void flushPending();

    bool startLocal();
    // What this window listens on, as a client names it: the local socket's path, the TCP
    // address and port.
    QString localPath() const;
    QString tcpAddressText() const;
    // On the loopback address unless told otherwise (QHostAddress::Any: every interface).
    bool startTcp(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost));

    bool save();
    bool saveAs();
    void clear();

    QString fileName() const { return m_fileName; }
    int connectionCount() const { return m_connections.size(); }
    LogView *textView() const { return log; }
    // The lines shown (rows) and those still waiting for the next turn of the event loop.
    LogLineModel *lines() const { return m_lines; }

    // Ends a client's connection at once (it sent what cannot be decoded).
    void dropConnection(LoggerConnection *connection);

    // Clients accepted at the same time; further ones are closed at once. Well below the
    // descriptor limit, so a flood of clients cannot starve the listener itself.
    int maxConnections() const;
    static int defaultMaxConnections();
    // 0 restores the default.
    void setMaxConnections(int count) { m_maxConnections = count; }

    // How often a listener that stopped (descriptors ran out) tries again.
    static constexpr int RelistenMs = 1000;

    static QColor levelColour(int level);
    // 26587, or QUOR_LOGSCOPE_TCP_PORT when set (tests run several consoles side by side).
    static quint16 tcpPort();

    using FileNameProvider = std::function<QString(QWidget *parent, const QString &caption,
                                                   const QString &dir, const QString &filter)>;
    // Replaces the save dialog (tests); an empty function restores it.
    static void setFileNameProvider(FileNameProvider provider);

private slots:
    void newLocalConnection();
    void newTcpConnection();
    void tcpAcceptError(QAbstractSocket::SocketError error);
    void relisten();

private:
    void schedule();
    bool admit(class QIODevice *device);
    void addConnection(LoggerConnection *connection);
    void connectionClosed(LoggerConnection *connection);
    bool listenLocal();
    bool writeFile();

    QVBoxLayout *verticalLayout;
    LogView *log;
    QString m_fileName;
    QLocalServer *m_localServer = nullptr;
    QString m_localName; // while listening
    QTcpServer *m_tcpServer = nullptr;
    QHostAddress m_tcpAddress;
    QSet<LoggerConnection *> m_connections;
    int m_maxConnections = 0;
    bool m_refusing = false; // the line about refused clients is shown
    bool m_stopped = false; // the listener stopped and is being restarted
    QTimer m_relistenTimer;

    LogLineModel *m_lines;
    QTimer m_flushTimer;
    bool m_closing = false;
};
