#pragma once

#include "serialbackend.h"

#include <QSerialPort>

// SerialBackend on QSerialPort: the device in the programs.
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

private:
    void takeError(int fallbackCode);
    void setLowLatency();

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
};
