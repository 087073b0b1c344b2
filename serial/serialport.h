// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "portinfo.h"
#include "quortypes.h"
#include "serialbackend.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

// The one serial port of the flash tool: two 1024-byte rings that fill and drain in
// the background while the event loop runs. Nothing blocks.
class SerialPort : public QObject
{
    Q_OBJECT
public:
    enum { QueueSize = 1024 };

    // Takes ownership of backend; null means the QSerialPort one.
    explicit SerialPort(SerialBackend *backend = nullptr, QObject *parent = nullptr);
    ~SerialPort() override;

    // Closes the port and replaces the backend (owned; null means the QSerialPort one).
    // Tests use it to put a fake line under the filter's port.
    void setBackend(SerialBackend *backend);
    SerialBackend *backend() const { return m_backend; }

    // name: ttyUSB0 (opens /dev/ttyUSB0) or an absolute device path. parity and stopBits
    // are numbered as SerialBackend::Parity and SerialBackend::StopBits.
    bool open(const QString &name, int baudrate, int dataBits, int parity, int stopBits);
    void close();
    bool isOpen() const { return m_open; }
    // After an open that failed because another process has the device: which one, as
    // "minicom (pid 1234, user anna)"; else empty.
    QString holder() const { return m_backend->holder(); }
    // Without resetLines the DTR and RTS states stay in force; with it both go off and flow
    // control is cleared. A parity or stop-bit value outside its list is logged and the
    // device's setting stays.
    bool configure(int baudrate, int dataBits, SerialBackend::Parity parity,
                   SerialBackend::StopBits stopBits, bool resetLines = false);
    bool setRTS(bool state);
    int getChar();
    // Takes up to max queued bytes at once, with getChar's effect on readyRead; the
    // count taken, 0 when the queue is empty, -1 when the port is closed. Like getChar,
    // call it until the queue is empty (0): bytes the device already held are taken
    // into the queue on the way without a further readyRead.
    int read(char *dst, int max);
    bool putChar(u8 byte);
    // Queues what fits, in order, and returns the count; transmission starts once for
    // the lot rather than per byte.
    int write(const QByteArray &data);
    int write(const char *data, int size);
    void clear();
    int baudrate() const { return m_baudrate; }

    static QList<PortInfo> enumeratePorts();
    static QString devicePath(const QString &name);

signals:
    void readyRead(SerialPort *port);
    void readyWrite();
    void portError();

private slots:
    void rxEvent(int count);
    void txEvent(int count);
    void rxFailed();
    void txFailed();

private:
    bool rxPump();
    bool txPump();
    void ioFailure(const QString &text);
    void connectBackend();

    bool m_open = false;

    QMutex m_rxLock;
    u8 m_rxBuf[QueueSize];
    int m_rxWrite = 0;
    int m_rxRead = 0;
    int m_rxCount = 0;
    bool m_rxSignalled = false;

    QMutex m_txLock;
    u8 m_txBuf[QueueSize];
    int m_txWrite = 0;
    int m_txRead = 0;
    int m_txCount = 0;
    bool m_txSignalled = false;

    int m_baudrate = 0;
    u8 m_dtr = 0;
    u8 m_rts = 0;
    bool m_readPending = false;
    bool m_writePending = false;

    SerialBackend *m_backend = nullptr;
    QString m_path; // of the open device
};
