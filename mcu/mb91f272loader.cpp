#include "mb91f272loader.h"

#include "debuglogger.h"
#include "flasherprograms.h"
#include "serialfilter.h"
#include "serialport.h"

#include <QDebug>

namespace {
constexpr int MaxAttempts = 30;
}

MB91F272Loader::MB91F272Loader(SerialFilter *filter, const CPUInfo &cpu, QObject *parent)
    : FR30Loader(filter, parent)
    , m_cpu(cpu)
    , m_program(FlasherPrograms::forCpu(cpu.cpuType))
{
}

MB91F272Loader::~MB91F272Loader()
{
    DebugLogger::log(DebugLogger::Trace, QStringLiteral("~272"));
}

QByteArray MB91F272Loader::frame(u8 command, u32 address, u32 length)
{
    QByteArray f;
    f.append(char(command));
    for (int shift = 24; shift >= 0; shift -= 8)
        f.append(char((address >> shift) & 0xFF));
    for (int shift = 24; shift >= 0; shift -= 8)
        f.append(char((length >> shift) & 0xFF));
    f.append(char(byteSum8(f)));
    return f;
}

void MB91F272Loader::attach()
{
    m_filter->attach(this);
    DebugLogger::log(DebugLogger::Debug, QStringLiteral("272: attached"));
}

void MB91F272Loader::detach()
{
    stop();
    m_filter->detach(this);
    DebugLogger::log(DebugLogger::Debug, QStringLiteral("272: detached"));
}

void MB91F272Loader::start()
{
    enter(stReset);
}

void MB91F272Loader::portError()
{
    qDebug("272: port error");
    detach();
    emit progress(4);
}

void MB91F272Loader::timeout()
{
    if (!m_port)
        return;

    switch (m_state) {
    case stReset:
        clearStack();
        configureBootRom();
        m_port->setRTS(false);
        emit progress(0);
        flush(100, stCatchStart);
        break;
    case stCatchStart:
        emit progress(1);
        m_port->setRTS(true);
        m_attempts = 0;
        sleep(10, stCatchSend);
        break;
    case stCatchSend:
        if (++m_attempts <= MaxAttempts) {
            send(0x18);
            receive(1, stCatchRecv, 30, stCatchSend);
        } else {
            DebugLogger::log(DebugLogger::Warning,
                             QStringLiteral("272: could not enter flash mode - restarting"));
            enter(stReset);
        }
        break;
    case stCatchRecv:
        if (expect(QByteArray(1, char(0x11)), "272: wrong character received"))
            flush(100, stSyncSend);
        else
            enter(stReset);
        break;
    case stSyncSend:
        send(0x18);
        receive(1, stSyncRecv, 30, stReset);
        break;
    case stSyncRecv:
        enter(expect(QByteArray(1, char(0x11)), "272: wrong character received") ? stUploadFrame
                                                                                 : stReset);
        break;
    case stUploadFrame:
        send(frame(0x00, m_cpu.ramAddress, u32(m_program.size())));
        receive(1, stUploadFrameRecv, 100, stReset);
        break;
    case stUploadFrameRecv:
        enter(expect(QByteArray(1, char(0x01)), "272: upload start error") ? stUploadData
                                                                           : stReset);
        break;
    case stUploadData:
        emit progress(2);
        send(m_program);
        send(byteSum8(m_program));
        receive(1, stUploadDataRecv, 2000, stReset);
        break;
    case stUploadDataRecv:
        enter(expect(QByteArray(1, char(0x01)), "272: upload data error") ? stRunFrame : stReset);
        break;
    case stRunFrame:
        send(frame(0x40, 0, 0));
        receive(1, stRunCheck, 4000, stReset);
        break;
    case stRunCheck:
        if (expect(QByteArray(1, '1'), "272: run command error")) {
            stop();
            emit progress(3);
        } else {
            enter(stReset);
        }
        break;
    default:
        SerialProto::timeout();
        break;
    }
}
