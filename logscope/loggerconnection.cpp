// SPDX-License-Identifier: Apache-2.0
#include "loggerconnection.h"

#include "logwindow.h"

#include <QIODevice>

namespace {

qint64 g_totalHeld = 0;
qint64 g_heldBudget = LoggerConnection::DefaultHeldBudget;

} // namespace

LoggerConnection::LoggerConnection(QIODevice *device, LogWindow *window, const QString &peer)
    : m_device(device)
    , m_window(window)
    , m_peer(peer)
{
    // The console only reads; the stream stays open as accepted, since reopening a
    // connected socket would close it.
    connect(m_device, &QIODevice::readyRead, this, &LoggerConnection::newData);
    m_window->appendLine(withPeer(tr("=== Connection established ===")), 0);
}

LoggerConnection::~LoggerConnection()
{
    g_totalHeld -= m_held;
    if (m_window)
        m_window->appendLine(withPeer(tr("=== Connection closed ===")), 0);
    delete m_device;
}

qint64 LoggerConnection::totalHeld()
{
    return g_totalHeld;
}

qint64 LoggerConnection::heldBudget()
{
    return g_heldBudget;
}

void LoggerConnection::setHeldBudget(qint64 bytes)
{
    g_heldBudget = bytes > 0 ? bytes : DefaultHeldBudget;
}

QString LoggerConnection::withPeer(const QString &text) const
{
    return m_peer.isEmpty() ? text : QStringLiteral("%1 (%2)").arg(text, m_peer);
}

void LoggerConnection::account()
{
    const qint64 held = m_decoder.heldBytes();
    g_totalHeld += held - m_held;
    m_held = held;
}

void LoggerConnection::newData()
{
    if (m_decoder.failed() || !m_window)
        return;
    char chunk[64 * 1024];
    while (m_device->isOpen() && m_device->bytesAvailable() > 0) {
        const qint64 n = m_device->read(chunk, sizeof chunk);
        if (n <= 0)
            break;
        LogWindow *window = m_window;
        const bool ok
            = m_decoder.feedRaw(chunk, n, [window](int level, const char *text, int size) {
                  window->appendUtf8(level, text, size);
              });
        account();
        if (!ok) {
            m_window->appendLine(
                tr("!!! Invalid text length %1, disconnecting !!!").arg(m_decoder.badLength()), 0);
            m_window->dropConnection(this);
            return;
        }
        if (m_held > 0 && g_totalHeld > g_heldBudget) {
            m_window->appendLine(
                tr("!!! Too many incomplete lines (%1 bytes), disconnecting !!!").arg(g_totalHeld),
                0);
            m_decoder.discard();
            account();
            m_window->dropConnection(this);
            return;
        }
    }
}
