#pragma once

#include "fr30loader.h"

// Boot-ROM loader of the MB91F465: the 467 command dialect, but the boot ROM is caught with
// many short sync attempts and the catch is confirmed once more before the upload.
class MB91F465Loader : public FR30Loader
{
    Q_OBJECT
public:
    enum State {
        stResetRelease = 1,
        stResetContinue = 3,
        stCatchSend = 4,
        stCatchRecv = 5,
        stCatchVerifySend = 6,
        stCatchVerifyRecv = 7,
        stUploadSend = 8,
        stUploadSendRecv = 9,
        stUploadRecv = 10,
        stUploadRecvRecv = 11,
        stUploadHeader = 12,
        stUploadData = 13,
        stUploadSum = 14,
        stRunSend = 15,
        stRunSendRecv = 16,
        stRunRecv = 17,
        stRunRecvRecv = 18,
        stRunAddress = 19,
        stRunCheck = 20,
    };

    explicit MB91F465Loader(SerialFilter *filter, QObject *parent = nullptr);
    ~MB91F465Loader() override;

    void attach() override;
    void detach() override;
    void start() override;

    int attempts() const { return m_attempts; }
    int badAnswers() const { return m_badAnswers; }

public slots:
    void portError() override;
    void timeout() override;

private:
    void fail(const char *message);

    int m_attempts = 0;
    int m_restartState = stResetContinue;
    int m_badAnswers = 0;
    bool m_attached = false;
    QByteArray m_program;
};
