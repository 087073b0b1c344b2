// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class SerialPort;

// Keeps the chosen port open for as long as a run may need it: it notices a port that failed
// or whose device went away, and opens it again once it is back, by its path or, for a USB
// adapter that came back under another name, by its serial number or its place on the bus.
class PortKeeper : public QObject
{
    Q_OBJECT
public:
    explicit PortKeeper(SerialPort *port, QObject *parent = nullptr);

    // Watches portName, open now, at its current rate; stop() ends it.
    void watch(const QString &portName);
    void stop();
    bool watching() const { return !m_name.isEmpty(); }
    // How often the device is looked at (250 ms).
    void setInterval(int ms) { m_poll.setInterval(ms); }

    // The USB adapter behind a port: its serial number and place on the bus (empty for
    // others, and off Linux).
    struct Adapter
    {
        QString serial, place;
    };
    static Adapter adapterOf(const QString &portName);

signals:
    // The port failed or its device went away; it is closed.
    void lost();
    // The port is open again, by the name given (the old one or the adapter's new one).
    void back(const QString &portName);

private:
    void check();
    bool present(const QString &portName) const;
    QString returned() const;

    SerialPort *m_port;
    QTimer m_poll;
    QString m_name;
    QString m_node; // the device node it was open on
    quint64 m_nodeId = 0; // and its identity then, to notice a node made anew
    Adapter m_adapter;
    int m_baudrate = 115200;
    bool m_told = false;
};
