/*
 * Drives the flasher program through a state machine in which timeout() runs the current state.
 * Each state either sends bytes and names the states for the answer and for a timeout, or discards
 * input for a while. attach() stores the image and enters stStart; from there the greeting, erase
 * and blank check lead to the page loop. countPages() primes that loop with the first used page
 * and the total, and the loop ends in stComplete when nextUsedPage() gives -1. Every wrong answer
 * or timeout goes to stFailed, which builds failureReason() from m_step, set as each step begins,
 * and from the bytes that came back.
 */
#include "fr30flasher.h"

#include "checksums.h"
#include "debuglogger.h"
#include "flashimage.h"
#include "logcategories.h"
#include "serialfilter.h"
#include "serialport.h"

#include <QDebug>
#include <QTimer>
#include <QtEndian>

namespace {
constexpr int MaxGreetings = 5;

void warn(const char *text)
{
    DebugLogger::log(lcMcu(), DebugLogger::Warning, QString::fromLatin1(text));
}
} // namespace

FR30Flasher::FR30Flasher(SerialFilter *filter, QObject *parent)
    : SerialProto(filter, parent)
{
}

FR30Flasher::~FR30Flasher()
{
    DebugLogger::log(lcMcu(), DebugLogger::Trace, QStringLiteral("~FR30Flasher"));
}

QByteArray FR30Flasher::command(u8 code, u32 address)
{
    // The code, then the low three bytes of the address, least significant first.
    char c[4];
    // qToLittleEndian() fills all four bytes of c, but only the first three are sent, so the top
    // byte of the address is dropped: code 0x38 with address 0x0F4000 gives 38 00 40 0F.
    qToLittleEndian(address, c);
    return QByteArray(1, char(code)) + QByteArray(c, 3);
}

void FR30Flasher::attach(FlashImage *image)
{
    m_image = image;
    m_filter->attach(this);
    DebugLogger::log(lcMcu(), DebugLogger::Debug, QStringLiteral("FRF: attached"));
    enter(stStart);
}

void FR30Flasher::detach()
{
    m_timer->stop();
    m_filter->detach(this);
    DebugLogger::log(lcMcu(), DebugLogger::Debug, QStringLiteral("FRF: detached"));
}

void FR30Flasher::portError()
{
    stop();
    detach();
    report(FlasherProgress::PortFailed);
}

void FR30Flasher::countPages()
{
    m_pagesSent = 0;
    int total = 0;
    const u32 start = m_image->start;
    const bool firstUsed = m_image->isPageUsed(start);
    if (firstUsed)
        ++total;
    for (qint64 a = m_image->nextUsedPage(start); a >= 0; a = m_image->nextUsedPage(u32(a)))
        ++total;
    // The total is kept at least 1 so the percent in stFlashPageSend never divides by zero.
    // m_pageAddress is -1 when the image has no used page, which sends stFlashPageSend straight to
    // stComplete.
    m_pageTotal = total > 0 ? total : 1;
    m_pageAddress = firstUsed ? qint64(start) : m_image->nextUsedPage(start);
}

void FR30Flasher::timeout()
{
    if (!m_port)
        return;

    auto sendBytes = [this](const QByteArray &bytes) {
        for (char c : bytes)
            m_port->putChar(u8(c));
    };

    switch (m_state) {
    case stStart:
        clearStack();
        m_port->configure(115200, 8, SerialBackend::NoParity, SerialBackend::OneStop, false);
        report(FlasherProgress::Greeting);
        m_attempts = 0;
        m_step = QStringLiteral("the greeting");
        m_failureReason.clear();
        enter(stGreetFlush);
        break;
    case stGreetFlush:
        flush(100, stGreetSend);
        break;
    case stGreetSend:
        // Up to five greetings of 0xE8 are sent, each awaiting "1" for 500 ms. A timeout returns
        // to stGreetFlush, so each try first discards 100 ms of input, and the sixth pass fails.
        if (++m_attempts <= MaxGreetings) {
            m_port->putChar(0xE8);
            receive(1, stGreetRecv, 500, stGreetFlush);
        } else {
            enter(stFailed);
        }
        break;
    case stGreetRecv:
        if (m_buffer == "1")
            flush(100, stEraseSend);
        else
            enter(stGreetFlush);
        break;
    case stEraseSend:
        if (!m_image) {
            enter(stFailed);
            break;
        }
        report(FlasherProgress::Erasing);
        m_step = QStringLiteral("the erase command");
        sendBytes(command(0x38, m_image->start));
        receive(1, stEraseAck, 300, stFailed);
        break;
    // Each command is answered twice: "0" as soon as it is taken, then "1" when it is done.
    // Erasing is given 30 s for that second answer and the blank check 5 s.
    case stEraseAck:
        if (m_buffer == "0")
            receive(1, stEraseDone, 30000, stFailed);
        else
            enter(stFailed);
        break;
    case stEraseDone:
        enter(m_buffer == "1" ? stBlankSend : stFailed);
        break;
    case stBlankSend:
        report(FlasherProgress::BlankCheck);
        m_step = QStringLiteral("the blank check");
        sendBytes(command(0x48, m_image->start));
        receive(1, stBlankAck, 300, stFailed);
        break;
    case stBlankAck:
        if (m_buffer == "0")
            receive(1, stBlankDone, 5000, stFailed);
        else
            enter(stFailed);
        break;
    case stBlankDone:
        if (m_buffer == "1") {
            countPages();
            enter(stFlashPageSend);
        } else {
            enter(stFailed);
        }
        break;
    case stFlashPageSend:
        if (m_pageAddress < 0) {
            enter(stComplete);
            break;
        }
        // Percent done before this page: 3 of 12 pages sent gives 25.
        report(FlasherProgress::Programming, m_pagesSent * 100 / m_pageTotal);
        m_step = QStringLiteral("MCU page %1 of %2 (address 0x%3)")
                     .arg(m_pagesSent + 1)
                     .arg(m_pageTotal)
                     .arg(m_pageAddress, 8, 16, QChar('0'));
        sendBytes(command(0x08, u32(m_pageAddress)));
        receive(2, stFlashPageRecv, 500, stFlashPageSendTimeout);
        break;
    case stFlashPageSendTimeout:
        warn("FRF: FlashPageSendTimeout");
        enter(stFailed);
        break;
    case stFlashPageRecv: {
        if (m_buffer != "01") {
            warn("FRF: stFlashPageRecv unexpected response");
            enter(stFailed);
            break;
        }
        const QByteArray page = m_image->pageData(u32(m_pageAddress));
        // The CRC goes in the same write as the data: on its own, a two-byte tail would wait
        // for another turn of the event loop.
        u8 crc[2];
        qToBigEndian(Checksums::crc16Xmodem(page), crc);
        QByteArray frame = page;
        frame.append(reinterpret_cast<const char *>(crc), 2);
        // write() returns how many bytes were queued. When the whole page went in but not all of
        // the CRC, the rest of the frame is written in a second call.
        const int queued = m_port->write(frame);
        if (queued < page.size())
            warn("serial port write queue full");
        else if (queued < frame.size())
            m_port->write(frame.mid(queued));
        receive(1, stFlashPageRecvAck, 500, stFlashPageRecvAckTimeout);
        break;
    }
    case stFlashPageRecvAck:
        if (m_buffer == "0") {
            receive(1, stFlashPageRecvOk, 500, stFlashPageRecvOkTimeout);
        } else {
            warn("FRF: stFlashPageRecvAck unexpected response");
            qCDebug(lcMcu, "boom 2");
            enter(stFailed);
        }
        break;
    case stFlashPageRecvAckTimeout:
        warn("FRF: stFlashPageRecvAckTimeout");
        enter(stFailed);
        break;
    case stFlashPageRecvOk:
        if (m_buffer == "1") {
            ++m_pagesSent;
            // A -1 from nextUsedPage() ends the loop at the next stFlashPageSend.
            m_pageAddress = m_image->nextUsedPage(u32(m_pageAddress));
            enter(stFlashPageSend);
        } else {
            warn("FRF: stFlashPageRecvOk unexpected response");
            enter(stFailed);
        }
        break;
    case stFlashPageRecvOkTimeout:
        warn("FRF: stFlashPageRecvOkTimeout");
        enter(stFailed);
        break;
    case stComplete:
        stop();
        detach();
        report(FlasherProgress::Complete);
        break;
    case stFailed: {
        stop();
        detach();
        // Silent means the wait ran out with nothing received, which is reported as NoAnswer. Any
        // bytes received are shown in hex, as in: unexpected answer "05" to the erase command, and
        // reported as Refused.
        const bool silent = m_timedOut && m_buffer.isEmpty();
        m_failureReason = silent ? QStringLiteral("board did not answer %1").arg(m_step)
                                 : QStringLiteral("unexpected answer \"%1\" to %2")
                                       .arg(QString::fromLatin1(m_buffer.toHex(' ')), m_step);
        report(FlasherProgress::Failed,
               int(silent ? FlasherFailure::NoAnswer : FlasherFailure::Refused));
        break;
    }
    // States not handled here go to SerialProto::timeout().
    default:
        SerialProto::timeout();
        break;
    }
}
