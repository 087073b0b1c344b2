#pragma once

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QObject>
#include <QString>

// The flash tool's one logging entry point and its client to the log console.
class DebugLogger : public QObject
{
    Q_OBJECT
public:
    enum Level { Trace = 0, Info = 1, Debug = 2, Warning = 3, Error = 4 };
    Q_ENUM(Level)

    static void create();
    static DebugLogger *instance();
    static void log(int level, const QString &msg);

    ~DebugLogger() override;

    bool isConnected() const { return m_connected; }

signals:
    void sendSignal(const QString &msg, int level);

public slots:
    void send(const QString &msg, int level);

private slots:
    void doSendSignal(const QString &msg, DebugLogger::Level level);
    void connected();
    void disconnected();
    void error(QLocalSocket::LocalSocketError err);

private:
    DebugLogger();
    void tryConnect();

    QLocalSocket *m_socket;
    QElapsedTimer m_lastFailure; // invalid until the first failure
    bool m_connected = false;
};

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg);
