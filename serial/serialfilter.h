#pragma once

class QObject;
class SerialPort;

// Owns the program's one serial port and hands its signals to one consumer at a
// time: any QObject with the slots dataAvail(SerialPort*) and portError().
class SerialFilter
{
public:
    SerialFilter();

    void attach(QObject *consumer);
    void detach(QObject *consumer);
    QObject *attached() const { return m_consumer; }

    SerialPort *port;

private:
    QObject *m_consumer = nullptr;
};

extern SerialFilter *serialFilter;
