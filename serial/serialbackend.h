// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>
#include <QString>

// The platform operations SerialPort needs, so that its queue logic runs on a real
// device (QSerialPortBackend) or on a fake in tests.
//
// A read or write is "started" with a buffer that stays valid until it completes.
// It either completes at once (IoDone, count in *done), stays outstanding (IoPending,
// completed later through readCompleted/writeCompleted, or readFailed/writeFailed),
// or fails (IoFailed). At most one read and one write are outstanding. A transfer that
// completes (at once or later) moves at least one byte; a write may take fewer bytes
// than offered, and the caller starts another for the rest.
// A backend never emits its signals from inside startRead, startWrite or cancelIo:
// SerialPort calls those with a queue lock held.
class SerialBackend : public QObject
{
    Q_OBJECT
public:
    enum Io { IoDone, IoPending, IoFailed };
    // Fixed to int: a value from outside the list stays representable, and SerialPort
    // reports it rather than applying it.
    enum Parity : int { NoParity = 0, OddParity = 1, EvenParity = 2 };
    enum StopBits : int { OneStop = 0, OneAndHalfStop = 1, TwoStop = 2 };

    struct LineSettings
    {
        int baudrate = 9600;
        int dataBits = 8;
        Parity parity = NoParity;
        StopBits stopBits = OneStop;
        bool flowControl = false; // any hardware or software flow control
        bool dtr = false;
        bool rts = false;
    };

    explicit SerialBackend(QObject *parent = nullptr)
        : QObject(parent)
    {
    }
    ~SerialBackend() override = default;

    // Opens the device path (not shared); the settings are left as the device has them.
    virtual bool open(const QString &path) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    virtual bool lineSettings(LineSettings *settings) = 0;
    virtual bool setLineSettings(const LineSettings &settings) = 0;
    virtual void clearLineErrors() { }
    virtual bool setRts(bool on) = 0;

    virtual Io startRead(char *buffer, int maxSize, int *done) = 0;
    virtual Io startWrite(const char *data, int size, int *done) = 0;
    // Drops the outstanding read and write (neither completes afterwards) and the input
    // the device has received but not yet handed over.
    virtual void cancelIo() = 0;

    // The system's error of the last failed operation.
    int errorCode() const { return m_errorCode; }
    QString errorString() const { return m_errorString; }
    // Who holds the device when the last open failed because it is in use, as "minicom (pid
    // 1234, user anna)"; empty when that was not the reason or nobody could be named.
    QString holder() const { return m_holder; }

signals:
    void readCompleted(int count);
    void readFailed();
    void writeCompleted(int count);
    void writeFailed();

protected:
    void setError(int code, const QString &text, const QString &holder = QString())
    {
        m_errorCode = code;
        m_errorString = text;
        m_holder = holder;
    }

private:
    int m_errorCode = 0;
    QString m_errorString;
    QString m_holder;
};
