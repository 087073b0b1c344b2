#pragma once

#include <QColor>
#include <QList>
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
    bool startTcp();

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

    static QColor levelColour(int level);
    // 26587, or QUOR_LOGSCOPE_TCP_PORT when set (tests run several consoles side by side).
    static quint16 tcpPort();

    using FileNameProvider = std::function<QString(QWidget *parent, const QString &caption,
                                                   const QString &dir, const QString &filter)>;
    // Replaces the save dialog (tests); an empty function restores it.
    static void setFileNameProvider(FileNameProvider provider);

private slots:
    void disconnected();
    void newLocalConnection();
    void newTcpConnection();

private:
    void schedule();
    void addConnection(class QIODevice *device);
    bool writeFile();

    QVBoxLayout *verticalLayout;
    LogView *log;
    QString m_fileName;
    QLocalServer *m_localServer = nullptr;
    QString m_localName; // while listening
    QTcpServer *m_tcpServer = nullptr;
    QList<LoggerConnection *> m_connections;

    LogLineModel *m_lines;
    QTimer m_flushTimer;
    bool m_closing = false;
};
