#include "loggerconnection.h"

#include "logwindow.h"

#include <QIODevice>

LoggerConnection::LoggerConnection(QIODevice *device, LogWindow *window)
    : m_device(device)
    , m_window(window)
{
    // The console only reads; the stream stays open as accepted, since reopening a
    // connected socket would close it.
    connect(m_device, &QIODevice::readyRead, this, &LoggerConnection::newData);
    m_window->appendLine(tr("=== Verbindung wurde hergestellt ==="), 0);
}

LoggerConnection::~LoggerConnection()
{
    if (m_window)
        m_window->appendLine(tr("=== Verbindung wurde geschlossen ==="), 0);
    delete m_device;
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
        if (!ok) {
            m_window->appendLine(tr("!!! Ungültige Textlänge %1, Verbindung wird getrennt !!!")
                                     .arg(m_decoder.badLength()),
                                 0);
            m_window->dropConnection(this);
            return;
        }
    }
}
