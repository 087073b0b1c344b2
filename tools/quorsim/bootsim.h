// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "quortypes.h"
#include "simdevice.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QVector>

#include <functional>

class BoardState;

// A board's bootloader as the flash tool meets it on the serial line: frames, connection,
// management and encrypted download requests. Written from the wire format alone.
class BootSim : public SimDevice
{
    Q_OBJECT
public:
    struct Slot
    {
        u32 number = 0;
        u32 type = 0;
        u32 slotSize = 0;
        u32 sectorSize = 0;
    };
    enum EraseFault { EraseOk, EraseWrongForm, EraseBadStatus };

    struct Options
    {
        QVector<Slot> slotTable;
        QMap<u32, QByteArray> keys; // key id -> 16 bytes
        QString outDir;
        int infoBusy = 0; // node information answers with status 1 first
        u32 maxBaud = 2764800;
        bool confirmSupported = true;
        bool largeChunks = true;
        bool eraseBusy = false; // answer every erase step with 2 once first
        bool eraseBusyAlways = false; // answer every erase request with 2, for ever
        int eraseSteps = 0; // erase requests per slot; 0: one per sector
        EraseFault eraseFault = EraseOk;
        int silentAfter = -1; // requests served before going silent; -1 never
        int silentOnce = -1; // requests served before going silent until the next connect
        bool refuseConnect = false;
        // Misbehaviours of a broken bootloader whose link layer still works.
        int quietAfter = -1; // requests answered; later ones are acknowledged, never answered
        int emptyReplyAfter = -1; // requests answered; later ones get an empty data frame
        int badNsAfter = -1; // requests answered; later replies carry an N(S) off the window
        int badNrAfter = -1; // requests answered; later replies acknowledge nothing we sent
        bool ignoreDisc = false; // a disconnect request gets no answer
        bool refuseRate = false; // every rate change is refused (02 03 00)
        bool rrOnly = false; // every frame, the connect request too, is answered with RR
        // This request (1 = the first) is slow: acknowledged at once, answered at the second
        // poll after it, some 6 s later. Not meant for a rate change.
        int slowRequest = -1;
        // The board's memory across power cuts (quorsim --state); none: a board that forgets.
        BoardState *state = nullptr;
    };

    BootSim(const Options &options, LineInfo *line, QObject *parent = nullptr);

    void receive(const QByteArray &bytes) override;
    void writeReport(const QString &outDir) override;
    bool busy() const override { return m_rxState == InFrame; }
    // The bootloader starts at 115200 baud, also after the boot ROM had the line.
    void activate() override { line()->setBaud(115200); }
    bool claims(const QByteArray &bytes) const override;

    // Figures of the host (injected faults) for the report, asked for when it is written.
    void setHostStats(std::function<QJsonObject()> stats) { m_hostStats = std::move(stats); }
    static quint16 crc16(const QByteArray &data);

    // At power-on: a board with a memory puts what its slots hold into the output folder.
    void powerOn(const QString &outDir) override;

private:
    void frameByte(quint8 b);
    void frameDone();
    void handlePacket(const QByteArray &route, quint8 control, const QByteArray &data);
    void sendPacket(quint8 control, const QByteArray &data);
    void sendRr() { sendPacket(quint8(0x11 | (m_vr << 5)), QByteArray()); }
    static bool after(int limit, int count) { return limit >= 0 && count > limit; }
    QByteArray execute(const QByteArray &request);
    QByteArray management(const QByteArray &request);
    QByteArray download(const QByteArray &request);
    QByteArray finalize(quint16 slot, quint32 size);
    // The image data a held slot decodes to (empty when it does not decode).
    QByteArray decodeHeld(u32 slot) const;
    void writeSlotFile(u32 slot, const QByteArray &data) const;

    Options m_opt;
    std::function<QJsonObject()> m_hostStats;

    // Frame receiver.
    enum { Outside, InFrame } m_rxState = Outside;
    bool m_escape = false;
    bool m_abandoned = false;
    QByteArray m_frame;
    QByteArray m_replyRoute;

    // Connection.
    bool m_connected = false;
    int m_vs = 0; // sequence number of our next reply
    int m_vr = 0; // sequence number of the request expected next
    QByteArray m_lastReply;
    int m_lastReplySeq = 0;
    int m_heldPolls = 0; // polls still to come before the held reply goes out
    quint8 m_heldControl = 0;

    // Requests.
    int m_requests = 0;
    int m_infoAnswers = 0;
    QByteArray m_info; // download information (image header)
    const Slot *m_slot = nullptr;
    QByteArray m_slotData;
    QMap<u32, u32> m_held; // slot number -> version of the image finalized there
    u32 m_written = 0; // highest offset written
    int m_eraseBusyAnswered = -1;
    bool m_silenced = false; // silent until the next connect request
    bool m_silencedOnce = false;

    // Report.
    int m_framesReceived = 0;
    int m_badFrames = 0;
    int m_duplicates = 0;
    int m_writes = 0;
    QList<int> m_rates;
    QJsonObject m_result;
};
