#include "mb91f465loader.h"

#include "debuglogger.h"
#include "flasherprograms.h"
#include "serialfilter.h"
#include "serialport.h"

#include <QTimer>

namespace {
constexpr u32 LoadAddress = 0x00030000;
constexpr int MaxAttempts = 250;
constexpr int MaxBadAnswers = 20;

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}
} // namespace

MB91F465Loader::MB91F465Loader(SerialFilter *filter, QObject *parent)
    : FR30Loader(filter, parent)
    , m_program(FlasherPrograms::forCpu(465))
{
}

MB91F465Loader::~MB91F465Loader()
{
    DebugLogger::log(DebugLogger::Trace, QStringLiteral("~465"));
}

void MB91F465Loader::attach()
{
    m_filter->attach(this);
    DebugLogger::log(DebugLogger::Debug, QStringLiteral("465: attached"));
    m_attached = true;
}

void MB91F465Loader::detach()
{
    stop();
    m_filter->detach(this);
    DebugLogger::log(DebugLogger::Debug, QStringLiteral("465: detached"));
    clearStack();
    m_attached = false;
}

void MB91F465Loader::start()
{
    clearStack();
    m_restartState = stResetContinue;
    enter(stResetContinue);
}

void MB91F465Loader::portError()
{
    detach();
    emit progress(4);
}

// A wrong answer: the warning, then back to the restart state.
void MB91F465Loader::fail(const char *message)
{
    DebugLogger::log(DebugLogger::Warning, QString::fromLatin1(message));
    enter(m_restartState);
}

void MB91F465Loader::timeout()
{
    if (!m_attached) {
        m_timer->stop();
        return;
    }
    if (!m_port)
        return;

    const int R = m_restartState;
    switch (m_state) {
    case stResetContinue:
        DebugLogger::log(DebugLogger::Debug, QStringLiteral("465: stResetContinue"));
        configureBootRom();
        enter(stResetRelease);
        break;
    case stResetRelease:
        DebugLogger::log(DebugLogger::Debug, QStringLiteral("465: stResetRelease"));
        emit progress(1);
        m_attempts = 0;
        m_badAnswers = 0;
        flush(10, stCatchSend);
        break;
    case stCatchSend:
        DebugLogger::log(DebugLogger::Debug,
                         QStringLiteral("465: stCatchSend[%1]").arg(m_attempts));
        if (++m_attempts <= MaxAttempts) {
            send(0x56);
            receive(1, stCatchRecv, 20, stCatchSend);
        } else {
            DebugLogger::log(DebugLogger::Warning,
                             QStringLiteral("465: could not enter flash mode - restarting"));
            enter(R);
        }
        break;
    case stCatchRecv:
        if (m_buffer == QByteArray(1, char(0x46))) {
            DebugLogger::log(DebugLogger::Debug,
                             QStringLiteral("465: stCatchRecv[%1] (GOOD)").arg(hex(m_buffer)));
            flush(1000, stCatchVerifySend);
        } else {
            ++m_badAnswers;
            DebugLogger::log(DebugLogger::Debug,
                             QStringLiteral("465: stCatchRecv[%1] (BAD %2/%3)")
                                 .arg(hex(m_buffer))
                                 .arg(m_badAnswers)
                                 .arg(MaxBadAnswers));
            DebugLogger::log(DebugLogger::Warning,
                             QStringLiteral("465: wrong character received catch"));
            if (m_badAnswers <= MaxBadAnswers)
                flush(20, stCatchSend);
            else
                enter(R);
        }
        break;
    case stCatchVerifySend:
        DebugLogger::log(DebugLogger::Debug, QStringLiteral("465: stCatchVerifySend"));
        send(0x56);
        receive(1, stCatchVerifyRecv, 2000, stCatchVerifySend);
        break;
    case stCatchVerifyRecv:
        DebugLogger::log(DebugLogger::Debug,
                         QStringLiteral("465: stCatchVerifyRecv[%1]").arg(hex(m_buffer)));
        if (expect(QByteArray(1, char(0x46)), "465: wrong character received verify"))
            enter(stUploadSend);
        else
            enter(stCatchVerifySend);
        break;
    case stUploadSend:
        send(0x01);
        receive(1, stUploadSendRecv, 100, R);
        break;
    case stUploadSendRecv:
        if (m_buffer == QByteArray(1, char(0xF1)))
            enter(stUploadRecv);
        else
            fail("465: handshake error upload send");
        break;
    case stUploadRecv:
        send(0x03);
        receive(1, stUploadRecvRecv, 100, R);
        break;
    case stUploadRecvRecv:
        if (m_buffer == QByteArray(1, char(0x83)))
            enter(stUploadHeader);
        else
            fail("465: handshake error upload recv");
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
        receive(2, stUploadSum, 2000, R);
        break;
    case stUploadSum: {
        const u16 sum = byteSum16(m_program);
        QByteArray answer;
        answer.append(char(sum & 0xFF));
        answer.append(char(sum >> 8));
        if (m_buffer == answer)
            enter(stRunSend);
        else
            fail("465: checksum failed");
        break;
    }
    case stRunSend:
        send(0x01);
        receive(1, stRunSendRecv, 100, R);
        break;
    case stRunSendRecv:
        if (m_buffer == QByteArray(1, char(0xF1)))
            enter(stRunRecv);
        else
            fail("465: handshake error run send");
        break;
    case stRunRecv:
        send(0x04);
        receive(1, stRunRecvRecv, 100, R);
        break;
    case stRunRecvRecv:
        if (m_buffer == QByteArray(1, char(0x84)))
            enter(stRunAddress);
        else
            fail("465: handshake error run recv");
        break;
    case stRunAddress:
        send(le32(LoadAddress));
        receive(1, stRunCheck, 100, R);
        break;
    case stRunCheck:
        if (m_buffer == QByteArray(1, '1')) {
            stop();
            emit progress(3);
        } else {
            fail("465: handshake error run check");
        }
        break;
    default:
        SerialProto::timeout();
        break;
    }
}
