// SPDX-License-Identifier: Apache-2.0
#include "debuglogger.h"

#include "logcategories.h"
#include "logframe.h"
#include "runtimedir.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {
DebugLogger *g_instance = nullptr;
constexpr qint64 RetryDelayMs = 5000;
#ifndef Q_OS_UNIX
constexpr int ConnectWaitMs = 100;
#endif
} // namespace

DebugLogger::DebugLogger()
    : m_socket(new QLocalSocket(this))
{
    connect(m_socket, &QLocalSocket::connected, this, &DebugLogger::connected);
    connect(m_socket, &QLocalSocket::disconnected, this, &DebugLogger::disconnected);
    connect(m_socket, &QLocalSocket::errorOccurred, this, &DebugLogger::error);
    connect(m_socket, &QLocalSocket::bytesWritten, this, &DebugLogger::bytesWritten);
    tryConnect();
}

DebugLogger::~DebugLogger()
{
    if (m_connected) {
        drain();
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

void DebugLogger::log(const QLoggingCategory &category, int level, const QString &msg)
{
    qCDebug(category, "%s", msg.toLocal8Bit().constData());
    if (g_instance)
        g_instance->enqueue(level, msg);
}

QByteArray DebugLogger::stampNow()
{
    const int ms = QTime::currentTime().msecsSinceStartOfDay();
    // Room for any int the compiler must allow for, not only the 16 bytes a stamp takes.
    char buf[64];
    std::snprintf(buf, sizeof buf, "[%02d:%02d:%02d.%03d] ", ms / 3600000, ms / 60000 % 60,
                  ms / 1000 % 60, ms % 1000);
    return QByteArray(buf);
}

void DebugLogger::enqueue(int level, const QString &msg)
{
    const QByteArray stamp = stampNow();
    bool first = false;
    {
        QMutexLocker lock(&m_pendingLock);
        // Bounded like the socket's queue: a logger thread that cannot keep up drops lines
        // here and counts them, instead of growing without end.
        if (m_pendingBytes + msg.size() > MaxQueuedBytes) {
            ++m_pendingDropped;
            return;
        }
        first = m_pending.isEmpty();
        m_pending.append({ level, stamp, msg });
        m_pendingBytes += msg.size();
    }
    // One wake-up for all the lines that arrive before the logger's thread gets to them.
    if (first)
        QMetaObject::invokeMethod(this, &DebugLogger::drain, Qt::QueuedConnection);
}

void DebugLogger::drain()
{
    QVector<Pending> lines;
    qint64 dropped = 0;
    {
        QMutexLocker lock(&m_pendingLock);
        lines.swap(m_pending);
        m_pendingBytes = 0;
        dropped = m_pendingDropped;
        m_pendingDropped = 0;
    }
    if (!m_connected) {
        tryConnect();
        if (!m_connected)
            return;
    }
    m_dropped += dropped;
    m_batch.clear();
    for (const Pending &p : qAsConst(lines)) {
        if (m_dropped > 0 && !resumeAfterDrops()) {
            ++m_dropped;
            continue;
        }
        appendFrame(p.level, p.stamp, p.msg);
    }
    if (!m_batch.isEmpty()) {
        m_socket->write(m_batch);
        // One attempt for the whole pass; what the console does not take now goes out when
        // it reads again.
        m_socket->flush();
    }
    m_batch.clear();
}

void DebugLogger::tryConnect()
{
    if (m_connected)
        return;
    if (m_lastFailure.isValid() && m_lastFailure.elapsed() < RetryDelayMs)
        return;
    m_socket->abort();
    if (!connectNow()) {
        failed();
        return;
    }
    if (!m_connected)
        connected();
}

#ifdef Q_OS_UNIX
// One non-blocking connect() and nothing else: a local stream socket is either taken into
// the console's queue at once or refused (EAGAIN when the queue is full, a console that
// is stopped or hung). No wait, so a console in any state costs the caller nothing.
bool DebugLogger::connectNow()
{
    const QString name = LogFrame::localServerName();
    if (name.isEmpty())
        return false; // no private folder: no console to be had
    const QByteArray path = QFile::encodeName(name);
    sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) < 0) {
        ::close(fd);
        return false;
    }
    // The log tells ports and steps: only a console of this user gets it.
    QString peer;
    if (!RuntimeDir::peerIsOwnUser(fd, &peer)) {
        ::close(fd);
        RuntimeDir::warnOnce(
            QStringLiteral("Log console at %1 runs as user %2: not sending it the log")
                .arg(name, peer));
        return false;
    }
    if (!m_socket->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        ::close(fd);
        return false;
    }
    return true;
}
#else
bool DebugLogger::connectNow()
{
    m_socket->connectToServer(LogFrame::localServerName(), QIODevice::ReadWrite);
    if (m_socket->waitForConnected(ConnectWaitMs))
        return true;
    // A wait that ran out is a failure like any other: abort, and back off.
    m_socket->abort();
    return false;
}
#endif

void DebugLogger::failed()
{
    m_connected = false;
    m_lastFailure.start();
}

void DebugLogger::connected()
{
    m_connected = true;
    m_dropped = 0;
    send(QStringLiteral("Applikation: %1").arg(QCoreApplication::applicationFilePath()), Trace);
}

void DebugLogger::disconnected()
{
    failed();
}

void DebugLogger::error(QLocalSocket::LocalSocketError)
{
    failed();
}

void DebugLogger::bytesWritten()
{
    if (!m_connected || m_dropped == 0)
        return;
    m_batch.clear();
    if (resumeAfterDrops())
        m_socket->write(m_batch);
    m_batch.clear();
}

// After drops, frames go out again only once the console has read half the queue, so a
// slow reader gets whole stretches of lines, not every other line.
bool DebugLogger::resumeAfterDrops()
{
    if (m_socket->bytesToWrite() + m_batch.size() > MaxQueuedBytes / 2)
        return false;
    const qint64 dropped = m_dropped;
    m_dropped = 0;
    appendFrame(
        Warning, stampNow(),
        QStringLiteral("%1 log messages dropped: the console did not read them").arg(dropped));
    return true;
}

void DebugLogger::send(const QString &msg, int level)
{
    // Behind the lines already waiting, so that the order holds.
    enqueue(level, msg);
    drain();
}

void DebugLogger::appendFrame(int level, const QByteArray &stamp, const QString &msg)
{
    const QByteArray bytes = stamp + msg.toUtf8();
    if (m_socket->bytesToWrite() + m_batch.size() + LogFrame::HeaderSize + bytes.size()
        > MaxQueuedBytes) {
        ++m_dropped;
        return;
    }
    char header[LogFrame::HeaderSize];
    qToLittleEndian<qint32>(level, header);
    qToLittleEndian<qint32>(bytes.size(), header + 4);
    m_batch.append(header, LogFrame::HeaderSize);
    m_batch.append(bytes);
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
