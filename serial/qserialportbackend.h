// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "serialbackend.h"

#include <QSerialPort>

class QSocketNotifier;

// SerialBackend on QSerialPort: the device in the programs.
//
// On Linux QSerialPort only opens the device and sets up the line; the transfers run
// straight on its descriptor (non-blocking read/write, a socket notifier per direction
// while one is outstanding), so a transfer the device can serve at once completes inside
// startRead/startWrite without QSerialPort's buffer copies or an event-loop turn.
// Elsewhere the transfers go through QSerialPort's own buffering.
class QSerialPortBackend : public SerialBackend
{
    Q_OBJECT
public:
    explicit QSerialPortBackend(QObject *parent = nullptr);
    ~QSerialPortBackend() override;

    bool open(const QString &path) override;
    void close() override;
    bool isOpen() const override;
    bool lineSettings(LineSettings *settings) override;
    bool setLineSettings(const LineSettings &settings) override;
    void clearLineErrors() override;
    bool setRts(bool on) override;
    Io startRead(char *buffer, int maxSize, int *done) override;
    Io startWrite(const char *data, int size, int *done) override;
    void cancelIo() override;

private slots:
    void onReadyRead();
    void onBytesWritten(qint64 bytes);
    void onError(QSerialPort::SerialPortError error);
    // Descriptor path (qserialportbackend_linux.cpp).
    void onReadable();
    void onWritable();

private:
    void takeError(int fallbackCode);

    // The platform's part: on Linux the transfers on the descriptor, elsewhere stand-ins that
    // leave everything to QSerialPort (qserialportbackend_linux.cpp, _other.cpp).
    bool probeModemLines();
    // One user per device, whatever name it was opened by: an exclusive lock on the open
    // descriptor itself (held until it is closed). False with the error set when another
    // process holds it.
    bool lockDevice();
    // QSerialPort's lock file is believed only while it names a live process; false with the
    // error (and its holder) set when it does. *openAs is the name to open the device by.
    bool passLockFile(QString *openAs);
    void setLowLatency();
    bool takeOverDescriptor();
    void dropNotifiers();
    bool switchRts(bool on);
    Io startDirectRead(char *buffer, int maxSize, int *done);
    Io startDirectWrite(const char *data, int size, int *done);
    void cancelDirectIo();
    int readNow(char *buffer, int maxSize);
    int writeNow(const char *data, int size);
    bool hungUp() const;

    QSerialPort *m_port;
    QString m_path;
    bool m_modemLines = false; // false on a pty: no RTS or DTR to switch
    bool m_failed = false;
    bool m_dtr = false;
    bool m_rts = false;

    char *m_readBuffer = nullptr;
    int m_readMax = 0;
    bool m_readPending = false;

    qint64 m_writeLeft = 0;
    int m_writeSize = 0;
    bool m_writePending = false;
    qint64 m_writeDiscard = 0; // still to be reported for cancelled writes

    // Direct transfers on the descriptor (Linux).
    bool m_direct = false;
    int m_fd = -1;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    const char *m_writeData = nullptr;
    // The last transfer moved less than offered: the device is drained (full), so the
    // pump's next start waits for the notifier instead of asking again.
    bool m_readShort = false;
    bool m_writeShort = false;
};
