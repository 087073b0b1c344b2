#include "logwindow.h"

#include "logframe.h"
#include "loggerconnection.h"
#include "loglinemodel.h"
#include "logview.h"

#include <QFile>
#include <QFileDialog>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextCodec>
#include <QTextStream>
#include <QVBoxLayout>

#include <utility>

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
}

LogWindow::~LogWindow()
{
    m_closing = true;
    // Deleting a stream reports its disconnection; the list must not be in use then.
    const QList<LoggerConnection *> connections = std::exchange(m_connections, {});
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
    const QString name = LogFrame::localServerName();
    m_localServer = new QLocalServer(this);
    // No socket options: with them the server binds elsewhere and renames its socket over
    // the name, which would silently take the pipe from a running console. The runtime
    // directory is the user's own, so the socket needs no access option.
    bool ok = m_localServer->listen(name);
    if (!ok && m_localServer->serverError() == QAbstractSocket::AddressInUseError
        && !localNamesInUse().contains(name) && !localServerAlive(name)) {
        // Left behind by a console that crashed: nobody answers on it.
        QLocalServer::removeServer(name);
        ok = m_localServer->listen(name);
    }
    if (ok) {
        m_localName = name;
        localNamesInUse().insert(name);
        connect(m_localServer, &QLocalServer::newConnection, this, &LogWindow::newLocalConnection);
        appendLine(tr("Lokale Pipe %1 geöffnet").arg(LogFrame::pipeName()), 0);
    } else {
        appendLine(tr("!!! Konnte lokalen Server nicht starten (%1) !!!")
                       .arg(m_localServer->errorString()),
                   0);
    }
    return ok;
}

bool LogWindow::startTcp()
{
    m_tcpServer = new QTcpServer(this);
    const bool ok = m_tcpServer->listen(QHostAddress::Any, tcpPort());
    if (ok) {
        connect(m_tcpServer, &QTcpServer::newConnection, this, &LogWindow::newTcpConnection);
        appendLine(tr("TCP-Server auf Port %1 geöffnet").arg(tcpPort()), 0);
    } else {
        appendLine(
            tr("!!! Konnte TCP-Server nicht starten (%1) !!!").arg(m_tcpServer->errorString()), 0);
    }
    return ok;
}

void LogWindow::newLocalConnection()
{
    while (QLocalSocket *socket = m_localServer->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, this, &LogWindow::disconnected);
        addConnection(socket);
    }
}

void LogWindow::newTcpConnection()
{
    while (QTcpSocket *socket = m_tcpServer->nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, this, &LogWindow::disconnected);
        addConnection(socket);
    }
}

void LogWindow::addConnection(QIODevice *device)
{
    // The connection owns the stream from now on, not the server.
    device->setParent(nullptr);
    auto *connection = new LoggerConnection(device, this);
    m_connections.append(connection);
    // Bytes that came with the connection itself are not announced again.
    if (device->bytesAvailable() > 0)
        connection->newData();
}

void LogWindow::disconnected()
{
    if (m_closing)
        return;
    for (LoggerConnection *connection : qAsConst(m_connections)) {
        if (connection->device() == sender()) {
            connection->newData(); // whatever is still buffered
            dropConnection(connection);
            return;
        }
    }
}

void LogWindow::dropConnection(LoggerConnection *connection)
{
    if (!m_connections.removeOne(connection))
        return;
    QObject::disconnect(connection->device(), nullptr, this, nullptr);
    QObject::disconnect(connection->device(), nullptr, connection, nullptr);
    connection->deleteLater();
}

void LogWindow::clear()
{
    m_flushTimer.stop();
    m_lines->clear();
}

bool LogWindow::saveAs()
{
    const QString caption = tr("Datei speichern unter");
    const QString filter = tr("Log-Dateien (*.log)");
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
    QFile file(m_fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QMessageBox::critical(this, tr("Fehler beim Speichern"),
                              tr("Die Datei %1 konnte nicht geschrieben werden!").arg(m_fileName),
                              QMessageBox::Ok);
        return false;
    }
    flushPending();
    // Line by line, so a long log is never held twice as one string. A line feed inside a
    // line becomes a line break in the file too.
    QTextStream out(&file);
    out.setCodec(QTextCodec::codecForLocale());
    const QLatin1String crlf("\r\n");
    for (int row = 0; row < m_lines->rowCount(); ++row) {
        if (row)
            out << crlf;
        QString text = m_lines->text(row);
        if (text.contains(QLatin1Char('\n')))
            text.replace(QLatin1Char('\n'), crlf);
        out << text;
    }
    out.flush();
    return file.error() == QFileDevice::NoError;
}
