#pragma once

#include <QByteArray>
#include <QObject>
#include <QPair>
#include <QVector>

class QTimer;
class SerialFilter;
class SerialPort;

// Base of the protocol engines that talk to an MCU byte by byte over the shared port.
// A protocol is a state machine driven by one repeating timer: states 0 and up belong to
// the subclass, the negative ones are the generic waits below. A stack of continuations
// says where a generic wait goes when it ends (success state, failure state).
class SerialProto : public QObject
{
    Q_OBJECT
public:
    enum GenericState {
        stNotStarted = -6,
        stSleeping = -5,
        stReceiving = -4,
        stFlush = -3,
        stNever = -2, // failure target of sleep and flush, never taken
        stStopped = -1,
    };

    // The filter lends the engine the program's serial port while it is attached.
    explicit SerialProto(SerialFilter *filter, QObject *parent = nullptr);
    ~SerialProto() override;

    int state() const { return m_state; }
    // Bytes collected by the current or last receive.
    const QByteArray &buffer() const { return m_buffer; }
    int stackDepth() const { return m_stack.size(); }
    SerialPort *port() const { return m_port; }

public slots:
    virtual void dataAvail(SerialPort *sender);
    virtual void portError();
    virtual void timeout();

protected:
    void enter(int state);
    void stop();
    void push(int success, int failure);
    void pop(bool ok);
    void sleep(int ms, int next);
    void flush(int ms, int next);
    void receive(int count, int next, int timeoutMs, int failure);
    void clearStack() { m_stack.clear(); }
    void startTimer(int ms);

    QVector<QPair<int, int>> m_stack;
    int m_state = stNotStarted;
    QTimer *m_timer;
    SerialFilter *m_filter;
    SerialPort *m_port;
    QByteArray m_buffer;
    int m_expected = 0;
    // The last receive ran out of time (rather than taking its bytes).
    bool m_timedOut = false;

private:
    bool takeWaiting(SerialPort *from);
};
