#pragma once

#include "logdecoder.h"

#include <QObject>
#include <QPointer>

class LogWindow;
class QIODevice;

// One client of a log window: decodes its frames and hands the lines to the window.
class LoggerConnection : public QObject
{
    Q_OBJECT
public:
    LoggerConnection(QIODevice *device, LogWindow *window);
    ~LoggerConnection() override;

    QIODevice *device() const { return m_device; }

public slots:
    void newData();

private:
    LogDecoder m_decoder;
    QIODevice *m_device;
    QPointer<LogWindow> m_window; // a dropped connection may outlive its window
};
