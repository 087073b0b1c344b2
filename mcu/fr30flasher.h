#pragma once

#include <QString>

#include "mcuprogress.h"
#include "quortypes.h"
#include "serialproto.h"

class FlashImage;

// Talks to the flasher program in the MCU's RAM at 115200 baud: greeting, erase, blank check,
// then every used page of the image with a CRC-16/XMODEM. Its progress signal carries a
// FlasherProgress and, while programming, the percent done.
class FR30Flasher : public SerialProto
{
    Q_OBJECT
public:
    enum State {
        stStart = 0,
        stGreetFlush = 1,
        stGreetSend = 2,
        stGreetRecv = 3,
        stEraseSend = 4,
        stEraseAck = 5,
        stEraseDone = 6,
        stBlankSend = 7,
        stBlankAck = 8,
        stBlankDone = 9,
        stFlashPageSend = 10,
        stFlashPageSendTimeout = 11,
        stFlashPageRecv = 12,
        stFlashPageRecvAck = 13,
        stFlashPageRecvAckTimeout = 14,
        stFlashPageRecvOk = 15,
        stFlashPageRecvOkTimeout = 16,
        stComplete = 17,
        stFailed = 100,
    };

    explicit FR30Flasher(SerialFilter *filter, QObject *parent = nullptr);
    ~FR30Flasher() override;

    void attach(FlashImage *image);
    void detach();

    int attempts() const { return m_attempts; }
    qint64 pageAddress() const { return m_pageAddress; }
    int pageTotal() const { return m_pageTotal; }
    int pagesSent() const { return m_pagesSent; }
    // Why the last run of the protocol failed, in words: the step and what came back.
    QString failureReason() const { return m_failureReason; }

    // The command byte followed by the address, three bytes, least significant first.
    static QByteArray command(u8 code, u32 address);

signals:
    void progress(int progress, int value);

public slots:
    void portError() override;
    void timeout() override;

private:
    void report(FlasherProgress code, int value = 0) { emit progress(int(code), value); }
    void countPages();

    int m_attempts = 0;
    QString m_step;
    QString m_failureReason;
    FlashImage *m_image = nullptr;
    qint64 m_pageAddress = -1;
    int m_pageTotal = 1;
    int m_pagesSent = 0;
};
