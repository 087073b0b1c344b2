// SPDX-License-Identifier: Apache-2.0
#include "singleapplication.h"

#include "runtimedir.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QtEndian>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

constexpr char Ack = 0x06;
constexpr int HeaderSize = 4;
constexpr quint32 MaxMessageSize = 1 << 20; // a start argument, never more
constexpr int IdleClientMs = 10000;
constexpr int MaxHeldMessages = 64; // hand-overs are rare; a flood must not grow memory

QString userKey()
{
#ifdef Q_OS_UNIX
    return QString::number(::getuid());
#else
    QString user = qEnvironmentVariable("USERNAME");
    return user.isEmpty() ? qEnvironmentVariable("USER") : user;
#endif
}

// Short, file-name-safe key for the app id and user; the readable prefix helps when
// looking at the runtime directory, the hash keeps different ids apart.
QString instanceKey(const QString &appId)
{
    QString readable;
    for (QChar c : appId.left(32))
        readable += (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('-')
            ? c
            : QLatin1Char('_');
    const QByteArray hash = QCryptographicHash::hash(
        (appId + QLatin1Char('\n') + userKey()).toUtf8(), QCryptographicHash::Sha1);
    return QStringLiteral("%1-%2-%3")
        .arg(readable, userKey(), QString::fromLatin1(hash.toHex().left(12)));
}

} // namespace

SingleApplication::SingleApplication(int &argc, char **argv, const QString &appId)
    : QApplication(argc, argv)
    , m_id(appId)
{
    const QString key = instanceKey(appId);
    const QString runtime = RuntimeDir::path();
    if (runtime.isEmpty()) {
        // A lock and socket where another user can reach them would hand that user the
        // start arguments; without them every start is an instance of its own.
        qWarning("SingleApplication: no private runtime folder, running without the "
                 "single-instance hand-over");
        return;
    }
    const QDir dir(runtime);
    m_lockPath = dir.filePath(key + QStringLiteral(".lock"));
#ifdef Q_OS_WIN
    m_serverName = key;
#else
    m_serverName = dir.filePath(key + QStringLiteral(".sock"));
#endif
    m_lock = new QLockFile(m_lockPath);
    // A lock is stale only when its process is gone, never because of its age.
    m_lock->setStaleLockTime(0);
    m_running = !becomePrimary();
}

SingleApplication::~SingleApplication()
{
    if (m_server)
        m_server->close();
    delete m_server;
    delete m_lock; // releases the lock
}

bool SingleApplication::becomePrimary()
{
    if (!m_lock->tryLock(0))
        return false;
    // Holding the lock makes any socket left at our name a leftover of a crashed instance.
    QLocalServer::removeServer(m_serverName);
    m_server = new QLocalServer();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_serverName))
        qWarning("SingleApplication: cannot listen on %s: %s", qPrintable(m_serverName),
                 qPrintable(m_server->errorString()));
    connect(m_server, &QLocalServer::newConnection, this, &SingleApplication::newConnection);
    return true;
}

bool SingleApplication::sendMessage(const QString &message, int timeout)
{
    if (!m_running)
        return false;

    QElapsedTimer clock;
    clock.start();
    auto remaining = [&]() { return int(qMax<qint64>(1, timeout - clock.elapsed())); };

    const QByteArray payload = message.toUtf8();
    QByteArray frame(HeaderSize, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(payload.size()), frame.data());
    frame += payload;

    QLocalSocket socket;
    bool delivered = false;
    for (;;) {
        socket.connectToServer(m_serverName);
        if (socket.waitForConnected(remaining()))
            break;
        if (clock.elapsed() >= timeout)
            break;
        // The running instance may hold the lock but not listen yet.
        QThread::msleep(qMin(50, remaining()));
    }
    QString peer;
    if (socket.state() == QLocalSocket::ConnectedState
        && !RuntimeDir::peerIsOwnUser(socket.socketDescriptor(), &peer)) {
        // Not our instance: the message (a file to open) is not for another user.
        qWarning("SingleApplication: %s is served by user %s, not handing over to it",
                 qPrintable(m_serverName), qPrintable(peer));
        socket.abort();
    }
    if (socket.state() == QLocalSocket::ConnectedState) {
        socket.write(frame);
        while (socket.bytesToWrite() > 0 && clock.elapsed() < timeout)
            if (!socket.waitForBytesWritten(remaining()))
                break;
        while (!delivered && clock.elapsed() < timeout) {
            if (socket.bytesAvailable() > 0 || socket.waitForReadyRead(remaining())) {
                char c = 0;
                delivered = socket.getChar(&c) && c == Ack;
                if (!delivered)
                    break;
            } else {
                break;
            }
        }
        socket.abort();
    }

    // The instance we saw may have died meanwhile; then this process takes its place.
    if (!delivered && becomePrimary())
        m_running = false;
    return delivered;
}

void SingleApplication::holdMessages()
{
    m_holding = true;
}

void SingleApplication::releaseMessages()
{
    if (m_releasing)
        return;
    // Messages that arrive while earlier ones are handled (their slots may run dialogs)
    // join the queue, so they are delivered in the order they came.
    m_releasing = true;
    while (!m_held.isEmpty())
        emit messageReceived(m_held.takeFirst());
    m_releasing = false;
    m_holding = false;
}

void SingleApplication::deliver(const QString &message)
{
    if (!m_holding && !m_releasing) {
        emit messageReceived(message);
        return;
    }
    m_held.append(message);
}

void SingleApplication::setActivationWindow(QWidget *window, bool activateOnMessage)
{
    m_window = window;
    disconnect(this, &SingleApplication::messageReceived, this, &SingleApplication::activateWindow);
    if (activateOnMessage)
        connect(this, &SingleApplication::messageReceived, this,
                &SingleApplication::activateWindow);
}

void SingleApplication::activateWindow()
{
    if (!m_window)
        return;
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void SingleApplication::newConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        QString peer;
        if (!RuntimeDir::peerIsOwnUser(socket->socketDescriptor(), &peer)) {
            qWarning("SingleApplication: refused a connection of user %s", qPrintable(peer));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket]() { readMessage(socket); });
        // A client that never completes its message is dropped.
        QTimer::singleShot(IdleClientMs, socket, [socket]() {
            socket->abort();
            socket->deleteLater();
        });
        readMessage(socket);
    }
}

void SingleApplication::readMessage(QLocalSocket *socket)
{
    if (socket->property("done").toBool() || socket->bytesAvailable() < HeaderSize)
        return;
    char header[HeaderSize];
    socket->peek(header, HeaderSize);
    const quint32 size = qFromBigEndian<quint32>(header);
    if (size > MaxMessageSize) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (socket->bytesAvailable() < qint64(HeaderSize + size))
        return;
    if ((m_holding || m_releasing) && m_held.size() >= MaxHeldMessages) {
        // Refused without the receipt, so the sender knows it was not taken.
        qWarning("SingleApplication: %d messages already waiting, refusing another",
                 MaxHeldMessages);
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->skip(HeaderSize);
    const QString message = QString::fromUtf8(socket->read(size));
    socket->setProperty("done", true);
    socket->putChar(Ack);
    socket->flush();
    socket->disconnectFromServer();
    deliver(message);
}
