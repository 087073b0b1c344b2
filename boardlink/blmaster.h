// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "blcodes.h"
#include "quortypes.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

class BLSocket;
class BoardLink;
class SerialPort;

// Client of a board's bootloader: requests, replies, speed negotiation and the upload of one
// firmware image into a flash slot. Its progress signal carries a MasterProgress and, for
// prFailed, a MasterError (blcodes.h).
class BLMaster : public QObject
{
    Q_OBJECT
public:
    // A request the board's link takes but its bootloader never answers ends the upload
    // with the communication timeout after this long (a slow step gets three idle polls).
    enum { ReplyTimeout = 10000 };
    enum State {
        stConnect = 0,
        stMgmtInfoWait,
        stHandleMgmtGetBaudRate,
        stHandleMgmtSetBaudRate,
        stHandleMgmtConfirmBaudRate,
        stCryptOpenWait,
        stCryptSlotInfoWait,
        stCryptEraseWait,
        stCryptWriteWait,
        stHandleMgmtSetBaudRate2,
        stHandleMgmtConfirmBaudRate2,
        stCryptFinalize,
        stDone,
        stNone = 15
    };

    struct SlotInfo
    {
        u32 slot = 0;
        u32 type = 0;
        u32 hwType = 0;
        u32 version = 0;
        u32 flags = 0;
        u8 validated = 0;
        u32 slotSize = 0;
        u32 sectorSize = 0;
    };

    // Works over `link` and its serial port; does nothing once the link is gone.
    explicit BLMaster(BoardLink *link, QObject *parent = nullptr);
    ~BLMaster() override;

    void attach();
    void detach();
    void startEncryptedUpload(const QByteArray &image);
    void closeConnection();
    QString errorString(int code) const { return MasterCodes::errorText(code); }

    // The rates above 115200 that the speed negotiation may pick (the user's speed
    // switches); 115200 is the floor whatever the set holds.
    void setAllowedRates(const QSet<int> &rates) { m_allowedRates = rates; }
    const QSet<int> &allowedRates() const { return m_allowedRates; }
    // The rate the speed negotiation picks for a node whose maximum is nodeMax.
    static int chooseBaudRate(u32 nodeMax, const QSet<int> &allowed);
    // Rates a board took but did not confirm on this port: the negotiation leaves them out
    // until forgetFailedRates() (a new run).
    const QSet<int> &failedRates() const { return m_failedRates; }
    void forgetFailedRates() { m_failedRates.clear(); }
    // The next upload whose board does not answer the connect request at the port's rate
    // tries each rate of the speed table once before it gives up: a run that died may have
    // left the board at a negotiated rate. Given once per run.
    void allowRateScan()
    {
        m_scanAllowed = true;
        m_scanIndex = -1;
        m_scanRate = 0;
    }
    // The rates the speed negotiation knows, fastest first.
    static QList<int> speedTable();

    // How long a phase may go on answering "busy" without progress before the upload ends
    // with BoardBusy (milliseconds).
    enum { DefaultEraseStallMs = 30000, DefaultInfoStallMs = 10000 };
    void setStallBounds(int eraseMs, int infoMs);
    int eraseStallBound() const { return m_eraseStallMs; }
    int infoStallBound() const { return m_infoStallMs; }
    // Before the connection closes on an abort or a failure: a board left at a negotiated rate
    // is asked to go back to the base rate, waiting at most this long for its answer.
    enum { RestoreWaitMs = 1500 };
    void restoreBaseRate();

    // What the last failure was, in words: what was asked, what came back, in which phase.
    // Empty when the code says it all.
    QString failureReason() const { return m_failureReason; }
    // The name of the step the upload is in ("erase", "node information", ...).
    QString phaseName() const;

    int state() const { return m_state; }
    const SlotInfo &slotInfo() const { return m_slotInfo; }
    BLSocket *socket() const { return m_socket; }

    int blmMgmtGetInfo();
    int blmMgmtGetBaudRate();
    int blmMgmtSetBaudRate(int rate);
    int blmMgmtConfirmBaudRate(int rate);
    int blmCryptOpen();
    int blmCryptInfo();
    int blmFlashErase(u16 slot, u16 counter);
    int blmFlashWrite(u32 offset, const u8 *data, uint length);
    int blmFlashFinalize(u16 slot, u32 imageType, u32 size);

    bool blCheckError(const u8 *reply, u8 interface, u8 function);
    int handleMgmtGetInfo(const u8 *reply, uint length);
    int handleMgmtGetBaudRate(const u8 *reply, uint length);
    int handleMgmtSetBaudRate(const u8 *reply, uint length, int rate);
    int handleMgmtConfirmBaudRate(const u8 *reply, uint length);
    int blmParseCryptSlotInfo(const u8 *reply, uint length);

signals:
    void progress(int progress, int value = -1);
    // A rate the board took was not confirmed at that rate; the port is back at `kept`.
    void rateFallback(int failed, int kept);
    // The return to the base rate after an abort or a failure was answered or timed out.
    void restoreEnded();
    // The rate scan tries `rate` (answered false), or found the board there (answered true).
    void rateScan(int rate, bool answered);

private slots:
    void timeout();
    void rejected();
    void portError();
    void disconnected();
    void encReady(const u8 *reply, uint len);
    void checkReplyDeadline();
    void repeatBusyRequest();

private:
    void report(MasterProgress code, int value) { emit progress(int(code), value); }
    int sendRequest(const QByteArray &request);
    void setPortRate(int rate);
    void fail(MasterError code);
    void endWithTimeout();
    void checkResult(int result, const u8 *reply, uint len);
    int sendNextChunk();

    // The steps of the upload, one per state that awaits a reply (see encReady).
    void sendFirstRequest();
    void onMgmtInfo(const u8 *reply, uint len);
    void onMaxBaudRate(const u8 *reply, uint len);
    void onBaudRateSet(const u8 *reply, uint len);
    void onBaudRateConfirmed(const u8 *reply, uint len);
    void onCryptOpened(const u8 *reply, uint len);
    void onSlotInfo(const u8 *reply, uint len);
    void onEraseReply(const u8 *reply, uint len);
    void onWriteReply(const u8 *reply, uint len);
    void onBaudRateRestored(const u8 *reply, uint len);
    void onRestoreConfirmed(const u8 *reply, uint len);
    void onFinalized(const u8 *reply, uint len);
    // Shared tails of those steps.
    void openDownloadInterface(const u8 *reply, uint len);
    void sendFinalize(const u8 *reply, uint len);
    void failRateRestore();
    // A busy answer: the same request again after a growing pause, until the stall bound.
    void onBusy(const u8 *reply, uint len);
    void noteProgress();
    // The rate change in flight was not confirmed: back to the rate that worked, on a new
    // connection. False when no rate change is in flight.
    bool fallBack(const QString &why);
    void fail(MasterError code, const QString &reason);
    void sendRestore();
    void reconnect();
    void endRestore(bool answered);
    // detach() waits here (bounded) for a return to the base rate that is under way.
    void waitForRestore();
    int chunkSize() const { return m_largeChunks ? 224 : 128; }

    SlotInfo m_slotInfo;
    int m_state = stNone;
    BLSocket *m_socket = nullptr;
    u8 m_requestType = 0;
    u8 m_interface = 0;
    u32 m_slot = 0;
    u32 m_imageType = 0;
    u32 m_offset = 0;
    u32 m_position = 0;
    u32 m_eraseCount = 0;
    QByteArray m_image;
    bool m_largeChunks = false;
    int m_pendingBaudRate = 0;
    int m_savedBaudRate = 0;
    bool m_speedChanged = false;
    // The request in flight and whether the socket took the last one.
    bool m_awaitingReply = false;
    u32 m_requestTime = 0;
    bool m_requestRefused = false;
    QPointer<BoardLink> m_link;
    SerialPort *m_port = nullptr;
    QSet<int> m_allowedRates;
    QSet<int> m_failedRates;
    bool m_scanAllowed = false;
    int m_scanIndex = -1;
    int m_scanRate = 0; // the rate being tried by the scan, 0 when none
    // Tries the next rate of the scan; false when there is none left (or no scan).
    bool scanNextRate();
    int m_rateBefore = 0;
    bool m_fellBack = false;
    QString m_failureReason;
    int m_eraseStallMs = DefaultEraseStallMs;
    int m_infoStallMs = DefaultInfoStallMs;
    // Busy pacing: when the phase last made progress, the next pause, the last prBusy report.
    u32 m_progressTime = 0;
    int m_busyPauseMs = 0;
    int m_busyReported = 0;
    bool m_busyWaiting = false;
    u32 m_busyStart = 0;
    QTimer m_busyTimer;
    bool m_restorePending = false;
    u32 m_restoreStart = 0;
    bool m_reconnectPending = false;
    bool m_restoreSent = false;
};
