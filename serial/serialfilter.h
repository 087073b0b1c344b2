// SPDX-License-Identifier: Apache-2.0
#pragma once

class QObject;
class SerialPort;

// Owns the program's one serial port and hands its signals to one consumer at a
// time: any QObject with the slots dataAvail(SerialPort*) and portError().
// main() owns the one filter and passes it to every engine that uses the port, so it must
// outlive them all.
class SerialFilter
{
public:
    SerialFilter();
    ~SerialFilter();
    SerialFilter(const SerialFilter &) = delete;
    SerialFilter &operator=(const SerialFilter &) = delete;

    void attach(QObject *consumer);
    void detach(QObject *consumer);
    QObject *attached() const { return m_consumer; }

    SerialPort *port;

private:
    QObject *m_consumer = nullptr;
};
