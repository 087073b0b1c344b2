// SPDX-License-Identifier: Apache-2.0
#include "logwindow.h"

#include "logframe.h"
#include "loggerconnection.h"
#include "loglinemodel.h"
#include "logview.h"
#include "runtimedir.h"
#include "safesavefile.h"
#include "savefile.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QVBoxLayout>

#include <utility>

#include <sys/resource.h>

namespace {

constexpr quint16 DefaultTcpPort = 26587;

LogWindow::FileNameProvider &fileNameProvider()
{
    static LogWindow::FileNameProvider provider;
    return provider;
}

// Local server names this process listens on, so a second window never mistakes the
// first one's socket for a leftover.
QSet<QString> &localNamesInUse()
{
    static QSet<QString> names;
    return names;
}

// True when a server answers at name; a socket file nobody listens on refuses the connection.
bool localServerAlive(const QString &name)
{
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(1000)) {
        probe.abort();
        return true;
    }
    const auto err = probe.error();
    return err != QLocalSocket::ConnectionRefusedError && err != QLocalSocket::ServerNotFoundError;
}

} // namespace

LogWindow::LogWindow(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("LogWindow"));
    resize(400, 300);
    setWindowTitle(tr("LogWindow"));
    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    m_lines = new LogLineModel(this);
    log = new LogView(this);
    log->setObjectName(QStringLiteral("log"));
    log->setModel(m_lines);
    log->setAutoFillBackground(true);
    verticalLayout->addWidget(log);

    QPalette pal = log->palette();
    const QColor base(3, 25, 50);
    for (auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled })
        pal.setColor(group, QPalette::Base, base);
    log->setPalette(pal);

    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(0);
    connect(&m_flushTimer, &QTimer::timeout, this, &LogWindow::flushPending);
    m_relistenTimer.setInterval(RelistenMs);
    connect(&m_relistenTimer, &QTimer::timeout, this, &LogWindow::relisten);
}

LogWindow::~LogWindow()
{
    m_closing = true;
    // Deleting a stream reports its disconnection; the list must not be in use then.
    const QSet<LoggerConnection *> connections = std::exchange(m_connections, {});
    for (LoggerConnection *connection : connections) {
        QObject::disconnect(connection->device(), nullptr, this, nullptr);
        delete connection;
    }
    if (m_localServer) {
        if (!m_localName.isEmpty())
            localNamesInUse().remove(m_localName);
        delete m_localServer;
    }
    delete m_tcpServer;
}

QColor LogWindow::levelColour(int level)
{
    return LogLineModel::levelColour(level);
}

quint16 LogWindow::tcpPort()
{
    bool ok = false;
    const int port = qEnvironmentVariableIntValue("QUOR_LOGSCOPE_TCP_PORT", &ok);
    return ok && port > 0 && port < 65536 ? quint16(port) : DefaultTcpPort;
}

void LogWindow::setFileNameProvider(FileNameProvider provider)
{
    fileNameProvider() = std::move(provider);
}

void LogWindow::appendLine(const QString &text, int level)
{
    if (m_closing)
        return;
    m_lines->appendPending(level, text);
    schedule();
}

void LogWindow::appendUtf8(int level, const char *text, int size)
{
    if (m_closing)
        return;
    m_lines->appendPending(level, text, size);
    schedule();
}

void LogWindow::schedule()
{
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void LogWindow::flushPending()
{
    m_flushTimer.stop();
    // Always plain text: a client's markup is shown as the characters it is.
    m_lines->publish();
}

bool LogWindow::startLocal()
{
#ifndef Q_OS_WIN
    QString problem;
    if (RuntimeDir::path(&problem).isEmpty()) {
        // A socket in a shared folder could be taken or read by another user: none at all.
        appendLine(tr("!!! Could not start the local server (%1) !!!")
                       .arg(tr("no private runtime folder: %1").arg(problem)),
                   0);
        return false;
    }
#endif
    m_localServer = new QLocalServer(this);
    connect(m_localServer, &QLocalServer::newConnection, this, &LogWindow::newLocalConnection);
    const bool ok = listenLocal();
    if (ok) {
        appendLine(tr("Local socket %1 opened").arg(localPath()), 0);
        // The server closes itself (and removes its socket) when an accept fails, as when
        // descriptors run out, and says nothing: look after it.
        m_relistenTimer.start();
    } else {
        appendLine(
            tr("!!! Could not start the local server (%1) !!!").arg(m_localServer->errorString()),
            0);
    }
    return ok;
}

bool LogWindow::listenLocal()
{
    const QString name = LogFrame::localServerName();
    if (name.isEmpty())
        return false;
    // No socket options: with them the server binds elsewhere and renames its socket over
    // the name, which would silently take the pipe from a running console. The runtime
    // directory is the user's own, so the socket needs no access option.
    bool ok = m_localServer->listen(name);
    const bool ours = localNamesInUse().contains(name) && m_localName == name;
    if (!ok && m_localServer->serverError() == QAbstractSocket::AddressInUseError
        && (ours || !localNamesInUse().contains(name)) && !localServerAlive(name)) {
        // Left behind by a console that crashed: nobody answers on it.
        QLocalServer::removeServer(name);
        ok = m_localServer->listen(name);
    }
    if (ok) {
        m_localName = name;
        localNamesInUse().insert(name);
    }
    return ok;
}

QString LogWindow::localPath() const
{
    // The socket's path in the file system, which is what a client connects to.
    return m_localServer && !m_localServer->fullServerName().isEmpty()
        ? m_localServer->fullServerName()
        : LogFrame::localServerName();
}

QString LogWindow::tcpAddressText() const
{
    const QHostAddress a = m_tcpServer ? m_tcpServer->serverAddress() : m_tcpAddress;
    const quint16 port = m_tcpServer && m_tcpServer->isListening() ? m_tcpServer->serverPort()
                                                                   : quint16(tcpPort());
    if (a == QHostAddress::Any || a == QHostAddress::AnyIPv4 || a == QHostAddress::AnyIPv6)
        return tr("port %1 of every address").arg(port);
    if (a.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("[%1]:%2").arg(a.toString()).arg(port);
    return QStringLiteral("%1:%2").arg(a.toString()).arg(port);
}

bool LogWindow::startTcp(const QHostAddress &address)
{
    m_tcpServer = new QTcpServer(this);
    m_tcpAddress = address;
    const bool ok = m_tcpServer->listen(address, tcpPort());
    if (ok) {
        connect(m_tcpServer, &QTcpServer::newConnection, this, &LogWindow::newTcpConnection);
        // On an accept that fails for want of descriptors the server pauses itself.
        connect(m_tcpServer, &QTcpServer::acceptError, this, &LogWindow::tcpAcceptError);
        appendLine(tr("TCP server listening on %1").arg(tcpAddressText()), 0);
    } else {
        appendLine(
            tr("!!! Could not start the TCP server (%1) !!!").arg(m_tcpServer->errorString()), 0);
    }
    return ok;
}

void LogWindow::tcpAcceptError(QAbstractSocket::SocketError)
{
    if (!m_stopped) {
        m_stopped = true;
        appendLine(tr("!!! TCP server accepts no more connections (%1), trying again every "
                      "second !!!")
                       .arg(m_tcpServer->errorString()),
                   0);
    }
    QTimer::singleShot(RelistenMs, m_tcpServer, &QTcpServer::resumeAccepting);
}

void LogWindow::relisten()
{
    if (!m_localServer || m_localName.isEmpty())
        return;
    if (!m_stopped) {
        // A stopped server has removed its socket file (one removed by others is as bad).
        if (QFileInfo::exists(m_localName))
            return;
        m_stopped = true;
        const QString reason = m_localServer->errorString();
        // Closed at once, before another console could take the name: closing removes
        // the socket file of the name.
        m_localServer->close();
        appendLine(tr("!!! Local socket %1 closed (%2), trying again every second !!!")
                       .arg(m_localName, reason),
                   0);
    }
    if (listenLocal()) {
        m_stopped = false;
        appendLine(tr("Local socket %1 opened").arg(localPath()), 0);
    } else if (m_localServer->serverError() == QAbstractSocket::AddressInUseError) {
        // Another console took the name meanwhile: it keeps it.
        m_relistenTimer.stop();
        localNamesInUse().remove(m_localName);
        m_localName.clear();
        appendLine(
            tr("!!! Could not start the local server (%1) !!!").arg(m_localServer->errorString()),
            0);
    }
}

int LogWindow::defaultMaxConnections()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 256;
    return int(qBound<rlim_t>(1, limit.rlim_cur / 4, 256));
}

int LogWindow::maxConnections() const
{
    return m_maxConnections > 0 ? m_maxConnections : defaultMaxConnections();
}

// Refused clients are closed at once; one line tells of them until the number of clients
// falls below the limit again.
bool LogWindow::admit(QIODevice *device)
{
    const int limit = maxConnections();
    if (m_connections.size() < limit)
        return true;
    if (!m_refusing) {
        m_refusing = true;
        appendLine(tr("!!! Too many connections (%1), further ones are refused !!!").arg(limit), 0);
    }
    delete device;
    return false;
}

void LogWindow::newLocalConnection()
{
    while (QLocalSocket *socket = m_localServer->nextPendingConnection()) {
        // Only the user's own programs may write into the user's console.
        QString peer;
        if (!RuntimeDir::peerIsOwnUser(socket->socketDescriptor(), &peer)) {
            appendLine(tr("!!! Refused a local connection of user %1 !!!").arg(peer), 0);
            qWarning("Log console: refused a local connection of user %s", qPrintable(peer));
            delete socket;
            continue;
        }
        if (!admit(socket))
            continue;
        socket->setParent(nullptr); // the connection owns the stream from now on
        auto *connection = new LoggerConnection(socket, this);
        connect(socket, &QLocalSocket::disconnected, this,
                [this, connection]() { connectionClosed(connection); });
        addConnection(connection);
    }
}

namespace {

QString peerName(const QTcpSocket *socket)
{
    QHostAddress address = socket->peerAddress();
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        address = QHostAddress(v4);
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]").arg(address.toString())
        : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(socket->peerPort());
}

} // namespace

void LogWindow::newTcpConnection()
{
    if (m_stopped) {
        m_stopped = false;
        appendLine(tr("TCP server on port %1 accepts connections again").arg(tcpPort()), 0);
    }
    while (QTcpSocket *socket = m_tcpServer->nextPendingConnection()) {
        if (!admit(socket))
            continue;
        socket->setParent(nullptr);
        auto *connection = new LoggerConnection(socket, this, peerName(socket));
        connect(socket, &QTcpSocket::disconnected, this,
                [this, connection]() { connectionClosed(connection); });
        addConnection(connection);
    }
}

void LogWindow::addConnection(LoggerConnection *connection)
{
    m_connections.insert(connection);
    // Bytes that came with the connection itself are not announced again.
    if (connection->device()->bytesAvailable() > 0)
        connection->newData();
}

void LogWindow::connectionClosed(LoggerConnection *connection)
{
    if (m_closing || !m_connections.contains(connection))
        return;
    connection->newData(); // whatever is still buffered
    dropConnection(connection);
}

void LogWindow::dropConnection(LoggerConnection *connection)
{
    if (!m_connections.remove(connection))
        return;
    QObject::disconnect(connection->device(), nullptr, this, nullptr);
    QObject::disconnect(connection->device(), nullptr, connection, nullptr);
    connection->deleteLater();
    if (m_connections.size() < maxConnections())
        m_refusing = false;
}

void LogWindow::clear()
{
    m_flushTimer.stop();
    m_lines->clear();
}

bool LogWindow::saveAs()
{
    const QString caption = tr("Save File As");
    const QString filter = tr("Log files (*.log)");
    const QString name = fileNameProvider()
        ? fileNameProvider()(this, caption, m_fileName, filter)
        : QFileDialog::getSaveFileName(this, caption, m_fileName, filter);
    if (name.isEmpty())
        return false;
    m_fileName = name;
    return writeFile();
}

bool LogWindow::save()
{
    if (m_fileName.isEmpty())
        return saveAs();
    return writeFile();
}

bool LogWindow::writeFile()
{
    auto failed = [this]() {
        QMessageBox::critical(this, tr("Error Saving"),
                              tr("The file %1 could not be written.").arg(m_fileName),
                              QMessageBox::Ok);
        return false;
    };
    // Written beside the old file and put in its place only when complete, so a failed
    // write leaves the old file as it was.
    SafeSaveFile file(m_fileName);
    if (!file.open(QIODevice::WriteOnly))
        return failed();
    flushPending();
    // UTF-8, so every character a client sent is kept. Line by line, so a long log is
    // never held twice as one string. A line feed inside a line becomes a line break in
    // the file too.
    QTextStream out(&file);
    out.setCodec("UTF-8");
    const QLatin1String crlf("\r\n");
    for (int row = 0; row < m_lines->rowCount(); ++row) {
        if (row)
            out << crlf;
        QString text = m_lines->text(row);
        if (text.contains(QLatin1Char('\n')))
            text.replace(QLatin1Char('\n'), crlf);
        out << text;
        if (out.status() != QTextStream::Ok)
            break;
    }
    out.flush();
    if (out.status() != QTextStream::Ok) {
        SaveFile::discard(file);
        return failed();
    }
    if (!SaveFile::commit(file))
        return failed();
    return true;
}
