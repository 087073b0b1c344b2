#pragma once

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVector>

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
    // always, a frame to the log console. From any thread: the line joins a queue that the
    // logger's thread sends in one write per pass of its event loop, so a busy or slow console
    // costs the caller a lock and an append.
    static void log(const QLoggingCategory &category, int level, const QString &msg);

    ~DebugLogger() override;

    bool isConnected() const { return m_connected; }
    qint64 queuedBytes() const { return m_socket->bytesToWrite(); }

public slots:
    void send(const QString &msg, int level);

private slots:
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
    void appendFrame(int level, const QByteArray &stamp, const QString &msg);
    void enqueue(int level, const QString &msg);
    void drain();
    static QByteArray stampNow();

    struct Pending
    {
        int level;
        QByteArray stamp; // "[hh:mm:ss.zzz] " when the line was logged
        QString msg;
    };
    QMutex m_pendingLock;
    QVector<Pending> m_pending; // logged, not yet sent; guarded by m_pendingLock
    qint64 m_pendingBytes = 0;
    qint64 m_pendingDropped = 0; // lines that found the queue over its bound
    QByteArray m_batch; // the frames of one pass, written at once

    QLocalSocket *m_socket;
    QElapsedTimer m_lastFailure; // invalid until the first failure
    bool m_connected = false;
    qint64 m_dropped = 0; // messages dropped on this connection since the last count was sent
};

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg);
