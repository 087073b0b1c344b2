#pragma once

#include "boardcatalogue.h"
#include "fr30loader.h"

// Boot-ROM loader of the MB91F272 family (272, 273, 355, 662): sync byte 0x18 and 10-byte
// command frames with a checksum; the program goes to the board's flasher RAM address.
class MB91F272Loader : public FR30Loader
{
    Q_OBJECT
public:
    enum State {
        stReset = 0,
        stCatchStart = 1,
        stCatchSend = 2,
        stCatchRecv = 3,
        stSyncSend = 4,
        stSyncRecv = 5,
        stUploadFrame = 6,
        stUploadFrameRecv = 7,
        stUploadData = 8,
        stUploadDataRecv = 9,
        stRunFrame = 10,
        stRunCheck = 11,
    };

    MB91F272Loader(SerialFilter *filter, const CPUInfo &cpu, QObject *parent = nullptr);
    ~MB91F272Loader() override;

    void attach() override;
    void detach() override;
    void start() override;

    int attempts() const { return m_attempts; }
    const QByteArray &program() const { return m_program; }

    // Command code, big-endian address and length, then the sum of those nine bytes.
    static QByteArray frame(u8 command, u32 address, u32 length);

public slots:
    void portError() override;
    void timeout() override;

private:
    int m_attempts = 0;
    CPUInfo m_cpu;
    QByteArray m_program;
};
