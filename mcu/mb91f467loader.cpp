#include "mb91f467loader.h"

#include "debuglogger.h"
#include "flasherprograms.h"
#include "serialfilter.h"
#include "serialport.h"

namespace {
constexpr u32 LoadAddress = 0x00030000;
constexpr int MaxAttempts = 30;
} // namespace

MB91F467Loader::MB91F467Loader(SerialFilter *filter, QObject *parent)
    : FR30Loader(filter, parent)
    , m_program(FlasherPrograms::forCpu(467))
{
}

MB91F467Loader::~MB91F467Loader()
{
    DebugLogger::log(DebugLogger::Trace, QStringLiteral("~467"));
}

void MB91F467Loader::attach()
{
    m_filter->attach(this);
    DebugLogger::log(DebugLogger::Debug, QStringLiteral("467: attached"));
}

void MB91F467Loader::detach()
{
    stop();
    m_filter->detach(this);
    DebugLogger::log(DebugLogger::Debug, QStringLiteral("467: detached"));
}

void MB91F467Loader::start()
{
    enter(stReset);
}

void MB91F467Loader::portError()
{
    detach();
    emit progress(4);
}

void MB91F467Loader::timeout()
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
            send(0x56);
            receive(1, stCatchRecv, 66, stCatchSend);
        } else {
            DebugLogger::log(DebugLogger::Warning,
                             QStringLiteral("467: could not enter flash mode - restarting"));
            enter(stReset);
        }
        break;
    case stCatchRecv:
        if (expect(QByteArray(1, char(0x46)), "467: wrong character received"))
            flush(100, stSyncSend);
        else
            enter(stReset);
        break;
    case stSyncSend:
        send(0x56);
        receive(1, stSyncRecv, 66, stReset);
        break;
    case stSyncRecv:
        enter(expect(QByteArray(1, char(0x46)), "467: wrong character received") ? stUploadSend
                                                                                 : stReset);
        break;
    case stUploadSend:
        send(0x01);
        receive(1, stUploadSendRecv, 300, stReset);
        break;
    case stUploadSendRecv:
        enter(expect(QByteArray(1, char(0xF1)), "467: handshake error upload send") ? stUploadRecv
                                                                                    : stReset);
        break;
    case stUploadRecv:
        send(0x03);
        receive(1, stUploadRecvRecv, 300, stReset);
        break;
    case stUploadRecvRecv:
        enter(expect(QByteArray(1, char(0x83)), "467: handshake error upload recv") ? stUploadHeader
                                                                                    : stReset);
        break;
    case stUploadHeader:
        send(le32(LoadAddress));
        send(u8(m_program.size() & 0xFF));
        send(u8((m_program.size() >> 8) & 0xFF));
        enter(stUploadData);
        break;
    case stUploadData:
        emit progress(2);
        send(m_program);
        receive(2, stUploadSum, 2000, stReset);
        break;
    case stUploadSum: {
        // The boot ROM answers the 16-bit sum of what it received; computed from the bytes
        // actually sent so that any program of the right length works unchanged.
        const u16 sum = byteSum16(m_program);
        QByteArray answer;
        answer.append(char(sum & 0xFF));
        answer.append(char(sum >> 8));
        enter(expect(answer, "467: checksum failed") ? stRunSend : stReset);
        break;
    }
    case stRunSend:
        send(0x01);
        receive(1, stRunSendRecv, 300, stReset);
        break;
    case stRunSendRecv:
        enter(expect(QByteArray(1, char(0xF1)), "467: handshake error run send") ? stRunRecv
                                                                                 : stReset);
        break;
    case stRunRecv:
        send(0x04);
        receive(1, stRunRecvRecv, 300, stReset);
        break;
    case stRunRecvRecv:
        enter(expect(QByteArray(1, char(0x84)), "467: handshake error run recv") ? stRunAddress
                                                                                 : stReset);
        break;
    case stRunAddress:
        send(le32(LoadAddress));
        receive(1, stRunCheck, 300, stReset);
        break;
    case stRunCheck:
        if (expect(QByteArray(1, '1'), "467: handshake error run check")) {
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
