#include "debuglogger.h"

#include "logframe.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/ioctl.h>
#endif

namespace {
DebugLogger *g_instance = nullptr;
constexpr qint64 RetryDelayMs = 5000;
constexpr int ConnectWaitMs = 100;
} // namespace

DebugLogger::DebugLogger() : m_socket(new QLocalSocket(this))
{
    connect(m_socket, &QLocalSocket::connected, this, &DebugLogger::connected);
    connect(m_socket, &QLocalSocket::disconnected, this, &DebugLogger::disconnected);
    connect(m_socket, &QLocalSocket::errorOccurred, this, &DebugLogger::error);
    connect(this, &DebugLogger::sendSignal, this, &DebugLogger::send, Qt::QueuedConnection);
    tryConnect();
}

DebugLogger::~DebugLogger()
{
    if (m_connected) {
        m_socket->flush();
        m_socket->close();
    }
    delete m_socket;
    if (g_instance == this)
        g_instance = nullptr;
}

void DebugLogger::create()
{
    if (!g_instance)
        g_instance = new DebugLogger();
}

DebugLogger *DebugLogger::instance()
{
    return g_instance;
}

void DebugLogger::log(int level, const QString &msg)
{
    qDebug("%s", msg.toLocal8Bit().constData());
    if (g_instance)
        emit g_instance->sendSignal(msg, level);
}

void DebugLogger::doSendSignal(const QString &msg, DebugLogger::Level level)
{
    emit sendSignal(msg, level);
}

void DebugLogger::tryConnect()
{
    if (m_connected)
        return;
    if (m_lastFailure.isValid() && m_lastFailure.elapsed() < RetryDelayMs)
        return;
    m_socket->abort();
    m_socket->connectToServer(LogFrame::localServerName(), QIODevice::ReadWrite);
    m_socket->waitForConnected(ConnectWaitMs);
}

void DebugLogger::connected()
{
    m_connected = true;
    send(QStringLiteral("Applikation: %1").arg(QCoreApplication::applicationFilePath()), Trace);
}

void DebugLogger::disconnected()
{
    m_connected = false;
    m_lastFailure.start();
}

void DebugLogger::error(QLocalSocket::LocalSocketError)
{
    m_connected = false;
    m_lastFailure.start();
}

void DebugLogger::send(const QString &msg, int level)
{
    if (!m_connected) {
        tryConnect();
        if (!m_connected)
            return;
    }

#ifdef Q_OS_UNIX
    // Non-reading check that the socket is still usable.
    int waiting = 0;
    if (::ioctl(int(m_socket->socketDescriptor()), FIONREAD, &waiting) < 0) {
        int err = errno;
        qCritical("%d: %s\n", err, std::strerror(err));
    }
#endif

    const QString text = QStringLiteral("[%1] ").arg(QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz"))) + msg;
    const QByteArray bytes = text.toUtf8();
    const QByteArray frame = LogFrame::encode(level, bytes);
    m_socket->write(frame.constData(), 4);
    m_socket->write(frame.constData() + 4, 4);
    m_socket->write(bytes);
    m_socket->flush();
}

void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    const QByteArray text = msg.toLatin1();
    const char *fmt = nullptr;
    switch (type) {
    case QtDebugMsg:
        fmt = "Debug: %s\n";
        break;
    case QtWarningMsg:
        fmt = "Warning: %s\n";
        break;
    case QtCriticalMsg:
        fmt = "Critical: %s\n";
        break;
    case QtFatalMsg:
        fmt = "Fatal: %s\n";
        break;
    case QtInfoMsg:
        fmt = "Info: %s\n";
        break;
    }
    if (!fmt)
        return;
    std::fprintf(stderr, fmt, text.constData());
    std::fflush(stderr);
    if (type == QtFatalMsg) {
#if defined(Q_OS_UNIX) && defined(QUOR_DEBUG_BREAK)
        std::raise(SIGTRAP);
#endif
        std::abort();
    }
}
