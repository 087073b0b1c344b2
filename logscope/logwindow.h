#pragma once

#include "logdecoder.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include <functional>

class LoggerConnection;
class QLocalServer;
class QTcpServer;
class QTextEdit;
class QVBoxLayout;

// One log window: a listener (pipe or TCP), its clients, and the coloured lines they send.
class LogWindow : public QWidget
{
    Q_OBJECT
public:
    explicit LogWindow(QWidget *parent = nullptr);
    ~LogWindow() override;

    // Lines are collected and shown together once per turn of the event loop (a limited
    // number per turn), so a burst from busy clients costs one edit of the document per
    // batch instead of one per line.
    void appendLine(const QString &text, int level);
    void appendLines(const QVector<LogDecoder::Line> &lines);
    // Shows the collected lines now.
    void flushPending();

    bool startLocal();
    bool startTcp();

    bool save();
    bool saveAs();
    void clear();

    QString fileName() const { return m_fileName; }
    int connectionCount() const { return m_connections.size(); }
    QTextEdit *textView() const { return log; }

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

private slots:
    void showPendingBatch();

private:
    void addConnection(class QIODevice *device);
    bool writeFile();

    QVBoxLayout *verticalLayout;
    QTextEdit *log;
    QString m_fileName;
    QLocalServer *m_localServer = nullptr;
    QString m_localName; // while listening
    QTcpServer *m_tcpServer = nullptr;
    QList<LoggerConnection *> m_connections;

    QVector<LogDecoder::Line> m_pending;
    int m_pendingFirst = 0; // first line of m_pending not shown yet
    QTimer m_flushTimer;
    bool m_hasLines = false; // the document's first paragraph is taken
    bool m_closing = false;
};
