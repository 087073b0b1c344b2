// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

// The flash tool's one logging entry point and its client to the log console.
class DebugLogger : public QObject
{
    Q_OBJECT
public:
    enum Level { Trace = 0, Info = 1, Debug = 2, Warning = 3, Error = 4 };
    Q_ENUM(Level)

    // Frames waiting for a console that does not read; beyond this they are dropped and
    // counted, and the count is sent once the console reads again.
    static constexpr qint64 MaxQueuedBytes = 4 * 1024 * 1024;

    static void create();
    static DebugLogger *instance();
    // Debug line in the subsystem's category (on stderr only when that is enabled) and,
    // always, a frame to the log console.
    static void log(const QLoggingCategory &category, int level, const QString &msg);

    ~DebugLogger() override;

    bool isConnected() const { return m_connected; }
    qint64 queuedBytes() const { return m_socket->bytesToWrite(); }

signals:
    void sendSignal(const QString &msg, int level);

public slots:
    void send(const QString &msg, int level);

private slots:
    void doSendSignal(const QString &msg, DebugLogger::Level level);
    void connected();
    void disconnected();
    void error(QLocalSocket::LocalSocketError err);
    void bytesWritten();

private:
    DebugLogger();
    void tryConnect();
    bool connectNow();
    void failed();
    bool resumeAfterDrops();
    void writeFrame(int level, const QString &msg);

    QLocalSocket *m_socket;
    QElapsedTimer m_lastFailure; // invalid until the first failure
    bool m_connected = false;
    qint64 m_dropped = 0; // messages dropped on this connection since the last count was sent
};

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg);
