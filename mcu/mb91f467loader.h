#pragma once

#include "fr30loader.h"

// Boot-ROM loader of the MB91F467: sync byte 0x56, one-byte commands, program at 0x30000.
class MB91F467Loader : public FR30Loader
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
        stUploadSend = 6,
        stUploadSendRecv = 7,
        stUploadRecv = 8,
        stUploadRecvRecv = 9,
        stUploadHeader = 10,
        stUploadData = 11,
        stUploadSum = 12,
        stRunSend = 13,
        stRunSendRecv = 14,
        stRunRecv = 15,
        stRunRecvRecv = 16,
        stRunAddress = 17,
        stRunCheck = 18,
    };

    explicit MB91F467Loader(SerialFilter *filter, QObject *parent = nullptr);
    ~MB91F467Loader() override;

    void attach() override;
    void detach() override;
    void start() override;

    int attempts() const { return m_attempts; }

public slots:
    void portError() override;
    void timeout() override;

private:
    int m_attempts = 0;
    QByteArray m_program;
};
