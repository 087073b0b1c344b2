// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "serialbackend.h"

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QString>

#include <cstring>
#include <functional>

// A serial line for tests, with no device behind it.
//
// Installing it (the port takes ownership; keep the raw pointer to drive it):
//     auto *fake = new FakeSerialBackend;
//     filter.port->setBackend(fake);               // the port of a SerialFilter
//     filter.port->open("ttyFAKE", 115200, 8, 0, 0);
// or for a port of your own: SerialPort port(new FakeSerialBackend).
// setBackend(nullptr) puts the QSerialPort backend back (and deletes the fake).
//
// Auto mode (the default) suits protocol engines: bytes written land in written() at
// once, and inject() hands received bytes to the port at once (synchronously:
// dataAvail runs inside inject()). With setAutoRead(false) / setAutoWrite(false) every
// read and write stays outstanding until completeRead() / completeWrite() (or
// failRead() / failWrite()), to reproduce the queue's edge cases exactly.
// Writes that complete at once never raise readyWrite; only an outstanding one does.
//
// A responder plays the device: setResponder(f) calls f(bytes) from the event loop
// (queued, never inside putChar) with the bytes completed since its last call; f
// typically inject()s the answer. Tests then wait with QTRY_* or processEvents().
class FakeSerialBackend : public SerialBackend
{
public:
    explicit FakeSerialBackend(QObject *parent = nullptr)
        : SerialBackend(parent)
    {
    }

    // --- modes and failures to simulate
    void setAutoComplete(bool on)
    {
        m_autoRead = on;
        m_autoWrite = on;
    }
    void setAutoRead(bool on) { m_autoRead = on; }
    void setAutoWrite(bool on) { m_autoWrite = on; }
    void setOpenError(int code, const QString &text = QString())
    {
        m_openError = code, m_openText = text;
    }
    void setStateError(int code) { m_stateError = code; }
    void setRtsError(int code) { m_rtsError = code; }
    // Makes the next reads / writes fail when they are started (not at completion).
    void setStartErrors(bool reads, bool writes)
    {
        m_readStartFails = reads, m_writeStartFails = writes;
    }

    void setResponder(std::function<void(const QByteArray &)> responder)
    {
        m_responder = std::move(responder);
    }

    // --- received side
    // Bytes arriving on the line. A read outstanding in auto mode takes them at once.
    void inject(const QByteArray &bytes)
    {
        m_line.append(bytes);
        if (m_autoRead && m_readPending)
            completeRead();
    }
    // Completes the outstanding read with up to max (all that fits if -1) of the bytes on
    // the line; false when no read is outstanding or the line holds nothing.
    bool completeRead(int max = -1)
    {
        if (!m_readPending || m_line.isEmpty())
            return false;
        int n = qMin(m_readMax, int(m_line.size()));
        if (max >= 0)
            n = qMin(n, max);
        std::memcpy(m_readBuffer, m_line.constData(), size_t(n));
        m_line.remove(0, n);
        m_readPending = false;
        emit readCompleted(n);
        return true;
    }
    void failRead(int code = 5)
    {
        m_readPending = false;
        setError(code, QStringLiteral("Input/output error"));
        emit readFailed();
    }
    int lineBytes() const { return int(m_line.size()); } // injected, not yet read
    bool readPending() const { return m_readPending; }
    int pendingReadSize() const { return m_readPending ? m_readMax : 0; }
    int readsStarted() const { return m_readsStarted; }

    // --- sent side
    QByteArray written() const { return m_written; } // everything completed so far
    QByteArray takeWritten()
    {
        QByteArray w = m_written;
        m_written.clear();
        return w;
    }
    bool writePending() const { return m_writePending; }
    QByteArray pendingWrite() const
    {
        return m_writePending ? QByteArray(m_writeData, m_writeSize) : QByteArray();
    }
    int writesStarted() const { return m_writesStarted; }
    bool completeWrite()
    {
        if (!m_writePending)
            return false;
        m_written.append(m_writeData, m_writeSize);
        toResponder(m_writeData, m_writeSize);
        m_writePending = false;
        emit writeCompleted(m_writeSize);
        return true;
    }
    void failWrite(int code = 5)
    {
        m_writePending = false;
        setError(code, QStringLiteral("Input/output error"));
        emit writeFailed();
    }

    // --- line control as the device saw it
    QString openedPath() const { return m_path; }
    int openCount() const { return m_openCount; }
    LineSettings settings() const { return m_settings; } // last applied
    int settingsApplied() const { return m_settingsApplied; }
    bool rts() const { return m_settings.rts; }
    QList<bool> rtsCalls() const { return m_rtsCalls; } // setRts calls, in order
    int cancels() const { return m_cancels; }

    // --- SerialBackend
    bool open(const QString &path) override
    {
        m_path = path;
        if (m_openError) {
            setError(m_openError, m_openText);
            return false;
        }
        m_open = true;
        ++m_openCount;
        return true;
    }
    void close() override
    {
        m_open = false;
        m_readPending = false;
        m_writePending = false;
    }
    bool isOpen() const override { return m_open; }
    bool lineSettings(LineSettings *s) override
    {
        if (m_stateError) {
            setError(m_stateError, QString());
            return false;
        }
        *s = m_settings;
        return true;
    }
    bool setLineSettings(const LineSettings &s) override
    {
        if (m_stateError) {
            setError(m_stateError, QString());
            return false;
        }
        m_settings = s;
        ++m_settingsApplied;
        return true;
    }
    bool setRts(bool on) override
    {
        m_rtsCalls.append(on);
        if (m_rtsError) {
            setError(m_rtsError, QStringLiteral("Inappropriate ioctl for device"));
            return false;
        }
        m_settings.rts = on;
        return true;
    }
    Io startRead(char *buffer, int maxSize, int *done) override
    {
        if (!m_open || m_readStartFails)
            return IoFailed;
        ++m_readsStarted;
        if (m_autoRead && !m_line.isEmpty()) {
            const int n = qMin(maxSize, int(m_line.size()));
            std::memcpy(buffer, m_line.constData(), size_t(n));
            m_line.remove(0, n);
            *done = n;
            return IoDone;
        }
        m_readBuffer = buffer;
        m_readMax = maxSize;
        m_readPending = true;
        return IoPending;
    }
    Io startWrite(const char *data, int size, int *done) override
    {
        if (!m_open || m_writeStartFails)
            return IoFailed;
        ++m_writesStarted;
        if (m_autoWrite) {
            m_written.append(data, size);
            toResponder(data, size);
            *done = size;
            return IoDone;
        }
        m_writeData = data;
        m_writeSize = size;
        m_writePending = true;
        return IoPending;
    }
    // Like the device: outstanding transfers are dropped and so is what was received but
    // not yet read.
    void cancelIo() override
    {
        ++m_cancels;
        m_readPending = false;
        m_writePending = false;
        m_line.clear();
    }

private:
    void toResponder(const char *data, int size)
    {
        if (!m_responder)
            return;
        m_forResponder.append(data, size);
        if (m_responderQueued)
            return;
        m_responderQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_responderQueued = false;
                const QByteArray bytes = m_forResponder;
                m_forResponder.clear();
                if (m_responder && !bytes.isEmpty())
                    m_responder(bytes);
            },
            Qt::QueuedConnection);
    }

    std::function<void(const QByteArray &)> m_responder;
    QByteArray m_forResponder;
    bool m_responderQueued = false;

    bool m_autoRead = true;
    bool m_autoWrite = true;
    int m_openError = 0;
    QString m_openText;
    int m_stateError = 0;
    int m_rtsError = 0;
    bool m_readStartFails = false;
    bool m_writeStartFails = false;

    bool m_open = false;
    QString m_path;
    int m_openCount = 0;
    LineSettings m_settings;
    int m_settingsApplied = 0;
    QList<bool> m_rtsCalls;
    int m_cancels = 0;

    QByteArray m_line;
    char *m_readBuffer = nullptr;
    int m_readMax = 0;
    bool m_readPending = false;
    int m_readsStarted = 0;

    QByteArray m_written;
    const char *m_writeData = nullptr;
    int m_writeSize = 0;
    bool m_writePending = false;
    int m_writesStarted = 0;
};
