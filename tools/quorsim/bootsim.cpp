// SPDX-License-Identifier: Apache-2.0
#include "bootsim.h"

#include "boardstate.h"
#include "imagecodec.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QtEndian>

namespace {

// Reads four big-endian bytes at `at`, giving 0 when they run past the end. For example, reading
// at 5 in a 7-byte request yields 0 rather than reading out of bounds.
quint32 be32(const QByteArray &a, int at)
{
    if (at + 4 > a.size())
        return 0;
    return qFromBigEndian<quint32>(a.constData() + at);
}

// Two-byte form of be32, with the same 0 for out-of-range reads.
quint16 be16(const QByteArray &a, int at)
{
    if (at + 2 > a.size())
        return 0;
    return qFromBigEndian<quint16>(a.constData() + at);
}

// Appends v big-endian; for example, 9600 becomes 00 00 25 80.
void put32(QByteArray &a, quint32 v)
{
    char b[4];
    qToBigEndian(v, b);
    a.append(b, 4);
}

// Builds reply literals. Each int is truncated to one char, so a computed value such as 0x00 or
// 0x01 fits.
QByteArray bytes(std::initializer_list<int> l)
{
    QByteArray a;
    for (int b : l)
        a.append(char(b));
    return a;
}

// Longest frame content kept, in bytes. Once a frame reaches it, further bytes mark the frame
// abandoned instead of growing the buffer.
const int MaxFrame = 300;

} // namespace

// Seeds the in-memory slot versions from the state folder, so a restarted simulator reports what
// earlier runs finalized.
BootSim::BootSim(const Options &options, LineInfo *line, QObject *parent)
    : SimDevice(line, parent)
    , m_opt(options)
{
    if (m_opt.state) {
        const auto held = m_opt.state->held();
        for (auto it = held.cbegin(); it != held.cend(); ++it)
            m_held.insert(it.key(), it->version);
    }
}

void BootSim::powerOn(const QString &outDir)
{
    Q_UNUSED(outDir) // the same as the options' folder
    if (!m_opt.state || m_opt.outDir.isEmpty())
        return;
    // Rebuilds each held slot's decoded image from the persisted state and writes slotN.bin and
    // the report. This way the output folder shows the board as it was at power-on, before any
    // traffic.
    for (auto it = m_held.cbegin(); it != m_held.cend(); ++it) {
        const QByteArray data = decodeHeld(it.key());
        if (!data.isEmpty())
            writeSlotFile(it.key(), data);
    }
    writeReport(m_opt.outDir);
}

// Reassembles the stored image as the saved info header followed by the slot's raw bytes. Returns
// empty when the slot is not in the slot table, the sizes do not fit, decoding fails or any CRC
// check fails. For example, a size of 1100 with 100 bytes of info reads the first 1000 bytes of
// the slot.
QByteArray BootSim::decodeHeld(u32 slot) const
{
    if (!m_opt.state)
        return QByteArray();
    const BoardState::Held h = m_opt.state->held().value(slot);
    int slotSize = -1;
    // If a number appears twice in the table, the last matching entry sets the size.
    for (const Slot &s : m_opt.slotTable) {
        if (s.number == slot)
            slotSize = int(s.slotSize);
    }
    // Ordered so that h.size minus the info length cannot underflow, and the read stays within the
    // slot.
    if (slotSize < 0 || h.info.isEmpty() || h.size < u32(h.info.size())
        || h.size - u32(h.info.size()) > u32(slotSize))
        return QByteArray();
    const QByteArray image
        = h.info + m_opt.state->loadSlot(slot, slotSize).left(int(h.size) - h.info.size());
    ImageCodec::ImageHeader header;
    ImageCodec::decodeImageHeader(image.constData(), image.size(), &header);
    ImageCodec::DecodedImage dec;
    QString error;
    // value() gives an empty key when the image's key id is unknown, so an encrypted image then
    // fails to decode.
    if (!ImageCodec::decodeImageData(image, m_opt.keys.value(header.keyId), &dec, &error)
        || !dec.hasSlotHeader || !dec.headerCrcOk || !dec.dataCrcOk)
        return QByteArray();
    return dec.data;
}

void BootSim::writeSlotFile(u32 slot, const QByteArray &data) const
{
    QDir().mkpath(m_opt.outDir);
    QSaveFile f(QDir(m_opt.outDir).filePath(QStringLiteral("slot%1.bin").arg(slot)));
    // Commits only when every byte was written. Otherwise QSaveFile discards the new file and any
    // earlier slotN.bin stays.
    if (f.open(QIODevice::WriteOnly) && f.write(data) == data.size())
        f.commit();
}

// Bit by bit on purpose: the tool uses a table.
quint16 BootSim::crc16(const QByteArray &data)
{
    // CRC-16 with polynomial 0x1021, start value 0xFFFF, most significant bit first and no final
    // XOR. With its CRC appended big-endian, a message's crc16 comes out 0, which is the check
    // frameDone makes.
    quint16 crc = 0xFFFF;
    for (char c : data) {
        crc ^= quint16(quint8(c) << 8);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

bool BootSim::claims(const QByteArray &bytes) const
{
    // The start of a frame: escape bytes, then the start code.
    int i = 0;
    while (i < bytes.size() && bytes[i] == 0)
        ++i;
    // For example, 00 00 01 is claimed, while 01 alone and 00 00 are not.
    return i > 0 && i < bytes.size() && bytes[i] == 0x01;
}

void BootSim::receive(const QByteArray &bytes)
{
    for (char c : bytes)
        frameByte(quint8(c));
}

// 0x00 is an escape prefix, and the byte after it decides the meaning: 01 opens a frame, closing
// any open one first; 02 closes it; FF stands for a data 0x00; any other byte spoils the open
// frame. Bytes outside a frame are dropped.
void BootSim::frameByte(quint8 b)
{
    if (m_escape) {
        switch (b) {
        case 0x00:
            return; // filler: the escape stays pending
        case 0x01:
            if (m_rxState == InFrame)
                frameDone();
            m_escape = false;
            m_rxState = InFrame;
            m_frame.clear();
            m_abandoned = false;
            return;
        case 0x02:
            m_escape = false;
            if (m_rxState == InFrame)
                frameDone();
            m_rxState = Outside;
            return;
        case 0xFF:
            m_escape = false;
            if (m_rxState == InFrame)
                m_frame.append('\0');
            return;
        default:
            m_escape = false;
            if (m_rxState == InFrame)
                m_abandoned = true;
            return;
        }
    }
    if (b == 0x00) {
        m_escape = true;
        return;
    }
    if (m_rxState == InFrame) {
        if (m_frame.size() >= MaxFrame)
            m_abandoned = true;
        else
            m_frame.append(char(b));
    }
}

// A frame is laid out as route bytes, a control byte, data, and a two-byte CRC. The CRC check runs
// over the whole frame and must give 0.
void BootSim::frameDone()
{
    const QByteArray f = m_frame;
    m_frame.clear();
    if (m_abandoned || f.size() < 4 || crc16(f) != 0) {
        ++m_badFrames;
        return;
    }
    // Route bytes up to the one of type "last".
    int hl = 0;
    // Within the first 8 bytes, this finds the first byte whose low two bits are 1. Every byte
    // before it must have low bits 2, or the frame is refused below.
    while (hl < f.size() && hl < 8 && (quint8(f[hl]) & 3) != 1)
        ++hl;
    bool hop = false;
    for (int i = 0; i < hl; ++i)
        hop = hop || (quint8(f[i]) & 3) != 2;
    if (hl >= 8 || hl >= f.size() || (quint8(f[hl]) & 3) != 1 || hop) {
        // Hops would have to be forwarded; this board has no other port.
        ++m_badFrames;
        return;
    }
    // hl now includes the final route byte, so a control byte and two CRC bytes must follow. For
    // example, in 01 10 aa bb cc dd the route is 01, the control is 10, the data is aa bb and the
    // CRC is cc dd.
    ++hl;
    if (f.size() < hl + 3) {
        ++m_badFrames;
        return;
    }
    ++m_framesReceived;
    handlePacket(f.left(hl), quint8(f[hl]), f.mid(hl + 1, f.size() - hl - 3));
}

// Sends start 00 00 00 01, then the content with each 0x00 followed by 0xFF (the pair that
// frameByte turns back into 0x00), then end 00 02.
void BootSim::sendPacket(quint8 control, const QByteArray &data)
{
    QByteArray content;
    content.append(char(0x01)); // back on our port 0, last hop
    content.append(char(control));
    content.append(data);
    const quint16 crc = crc16(content);
    char crcBytes[2];
    qToBigEndian(crc, crcBytes);
    content.append(crcBytes, 2);
    QByteArray wire = bytes({ 0x00, 0x00, 0x00, 0x01 });
    for (char c : content) {
        wire.append(c);
        if (c == 0)
            wire.append(char(0xFF));
    }
    wire.append(char(0x00)).append(char(0x02));
    emit transmit(wire);
}

void BootSim::handlePacket(const QByteArray &route, quint8 control, const QByteArray &data)
{
    Q_UNUSED(route)
    if (m_opt.silentAfter >= 0 && m_requests > m_opt.silentAfter)
        return;

    const int nr = control >> 5;
    Q_UNUSED(nr)
    if (m_silenced) {
        // Gone quiet, as a board whose bootloader hangs; a connect request after the
        // user's reset is answered again.
        const bool snrm
            = (control & 3) == 3 && (((control >> 2) & 3) | ((control >> 5) << 2)) == 16;
        if (!snrm)
            return;
        m_silenced = false;
    }
    if (m_opt.rrOnly) {
        // A board stuck in some state of its own: whatever comes, "receive ready".
        sendRr();
        return;
    }
    if ((control & 3) == 3) {
        // The modifier joins bits 2-3 with bits 5-7. For example, 0x93 gives 16 (SNRM) and 0x53
        // gives 8 (DISC).
        const int m = ((control >> 2) & 3) | ((control >> 5) << 2);
        if (m == 16) { // SNRM
            if (m_opt.refuseConnect) {
                sendPacket(0x97, QByteArray());
                return;
            }
            // A connect request restarts both sequence counters and forgets any held or last
            // reply. This is why a retransmission cannot cross a reconnect.
            m_connected = true;
            m_vs = 0;
            m_vr = 0;
            m_lastReply.clear();
            m_heldPolls = 0;
            sendPacket(0x73, QByteArray());
        } else if (m == 8) { // DISC
            if (m_opt.ignoreDisc)
                return;
            m_connected = false;
            sendPacket(0x73, QByteArray());
        } else {
            sendPacket(0x97, QByteArray());
        }
        return;
    }
    if (!m_connected) {
        sendPacket(0x1F, QByteArray()); // DM
        return;
    }
    if ((control & 3) == 1) { // S frame: answer the poll
        // Together with slowRequest, the first poll gets RR and the second releases the held
        // reply.
        if (m_heldPolls > 0 && --m_heldPolls == 0)
            sendPacket(m_heldControl, m_lastReply);
        else
            sendRr();
        return;
    }
    const int ns = (control >> 1) & 7;
    // N(S) equal to m_vr is a new request, one behind is a resend of the previous request, and
    // anything else is refused with 0x97.
    if (ns == m_vr) {
        ++m_requests;
        if (m_opt.silentAfter >= 0 && m_requests > m_opt.silentAfter)
            return;
        if (m_opt.silentOnce >= 0 && !m_silencedOnce && m_requests > m_opt.silentOnce) {
            m_silenced = m_silencedOnce = true;
            return;
        }
        if (after(m_opt.quietAfter, m_requests)) {
            // The link layer takes the request; the bootloader behind it never answers.
            m_vr = (m_vr + 1) & 7;
            sendRr();
            return;
        }
        int newRate = 0;
        QByteArray reply = execute(data);
        if (after(m_opt.emptyReplyAfter, m_requests))
            reply.clear();
        // Recognizes an accepted set-rate request (group 0, command 3, with a reply starting 1).
        // The new rate is read from request bytes 5 to 8.
        if (data.size() >= 9 && data[0] == 0 && data[1] == 0 && data[2] == 3 && !reply.isEmpty()
            && quint8(reply[0]) == 1)
            newRate = int(be32(data, 5));
        m_vr = (m_vr + 1) & 7;
        m_lastReply = reply;
        // Stored so that a resent reply repeats the original N(S).
        m_lastReplySeq = m_vs;
        // Sequence numbers off by three: outside any window the tool may accept.
        const int replyNs = after(m_opt.badNsAfter, m_requests) ? (m_vs + 3) & 7 : m_vs;
        const int replyNr = after(m_opt.badNrAfter, m_requests) ? (m_vr + 3) & 7 : m_vr;
        const quint8 replyControl = quint8(0x10 | (replyNr << 5) | (replyNs << 1));
        m_vs = (m_vs + 1) & 7;
        if (m_requests == m_opt.slowRequest) {
            m_heldControl = replyControl;
            m_heldPolls = 2;
            sendRr();
            return;
        }
        sendPacket(replyControl, reply);
        // The reply leaves at the old rate; the UART switches after it.
        if (newRate) {
            line()->setBaud(newRate);
            if (!m_rates.contains(newRate))
                m_rates.append(newRate);
        }
    } else if (ns == ((m_vr + 7) & 7)) {
        // Our reply was lost: say it again, do not do it again.
        ++m_duplicates;
        if (after(m_opt.quietAfter, m_requests)) {
            sendRr();
            return;
        }
        // The last reply is repeated with its first N(S) and the current N(R), and execute is not
        // run again.
        sendPacket(quint8(0x10 | (m_vr << 5) | (m_lastReplySeq << 1)), m_lastReply);
    } else {
        sendPacket(0x97, QByteArray());
    }
}

// A request must start with 0, then a group byte and a command byte. Success replies begin 01 and
// echo the group and command, while failures begin 02 followed by an error code.
QByteArray BootSim::execute(const QByteArray &request)
{
    if (request.size() < 3 || request[0] != 0)
        return bytes({ 0x02, 0x00, 0x00 });
    switch (request[1]) {
    case 0:
        return management(request);
    case 3:
        return download(request);
    default:
        return bytes({ 0x02, 0x01, 0x00 });
    }
}

QByteArray BootSim::management(const QByteArray &request)
{
    switch (request[2]) {
    case 1: {
        ++m_infoAnswers;
        QByteArray r = bytes({ 0x01, 0x00, 0x01 });
        // The status word is 1 for the first infoBusy answers and 0 after that, followed by a
        // 32-byte name padded with NUL.
        put32(r, m_infoAnswers <= m_opt.infoBusy ? 1 : 0);
        r.append(QByteArray("quorsim bootloader").leftJustified(32, '\0'));
        return r;
    }
    case 2: {
        QByteArray r = bytes({ 0x01, 0x00, 0x02, 0x00 });
        put32(r, m_opt.maxBaud);
        return r;
    }
    case 3: {
        const quint32 rate = be32(request, 5);
        // The rate must be at least 9600 and no higher than maxBaud. A short request reads as rate
        // 0 and is refused as well.
        if (request.size() < 9 || rate < 9600 || rate > m_opt.maxBaud || m_opt.refuseRate)
            return bytes({ 0x02, 0x03, 0x00 });
        QByteArray r = bytes({ 0x01, 0x00, 0x03 });
        put32(r, rate);
        return r;
    }
    case 4:
        return m_opt.confirmSupported ? bytes({ 0x01, 0x00, 0x04 }) : bytes({ 0x02, 0x02, 0x00 });
    default:
        return bytes({ 0x02, 0x02, 0x00 });
    }
}

QByteArray BootSim::download(const QByteArray &request)
{
    switch (request[2]) {
    case 0:
        return m_opt.largeChunks ? bytes({ 0x01, 0x03, 0x00 }) : bytes({ 0x01, 0x03, 0x80 });
    case 1: {
        // Everything after the command bytes is the image's download information. It is kept for
        // finalize, which puts it back in front of the slot data.
        m_info = request.mid(3);
        ImageCodec::ImageHeader h;
        ImageCodec::decodeImageHeader(m_info.constData(), m_info.size(), &h);
        m_slot = nullptr;
        // The slot is matched by image type, falling back to the table's first entry. m_slot
        // points into m_opt.slotTable.
        for (const Slot &s : qAsConst(m_opt.slotTable)) {
            if (s.type == h.imageType) {
                m_slot = &s;
                break;
            }
        }
        if (!m_slot && !m_opt.slotTable.isEmpty())
            m_slot = &m_opt.slotTable.first();
        if (!m_slot)
            return bytes({ 0x02, 0x04, 0x00 });
        // A board with a memory keeps what the slot holds until its sectors are erased.
        m_slotData = m_opt.state ? m_opt.state->loadSlot(m_slot->number, int(m_slot->slotSize))
                                 : QByteArray(int(m_slot->slotSize), char(0xFF));
        m_written = 0;
        m_eraseBusyAnswered = -1;
        QByteArray r = bytes({ 0x01, 0x03, 0x01 });
        // What the slot holds now: the version of the image last finalized there, validated;
        // a slot never written reports version 0, not validated.
        put32(r, m_slot->number);
        put32(r, m_slot->type);
        put32(r, h.boardType);
        put32(r, m_held.value(m_slot->number, 0));
        put32(r, h.flags);
        r.append(char(m_held.contains(m_slot->number) ? 1 : 0));
        put32(r, m_slot->slotSize);
        put32(r, m_slot->sectorSize);
        return r;
    }
    case 4: {
        if (m_opt.eraseFault == EraseWrongForm)
            return bytes({ 0x01, 0x03, 0x04 });
        if (m_opt.eraseFault == EraseBadStatus)
            return bytes({ 0x01, 0x03, 0x04, 0x09 });
        if (!m_slot || request.size() < 7)
            return bytes({ 0x02, 0x03, 0x00 });
        // The counter numbers the erase step, and the reply's last byte is 0 while steps remain
        // and 1 on the final one. For example, a slot size of 65536 with sectors of 4096 gives 16
        // steps, so counter 15 answers 1.
        const int counter = be16(request, 5);
        u32 sectors = m_slot->sectorSize ? qMax<u32>(1, m_slot->slotSize / m_slot->sectorSize) : 1;
        if (m_opt.eraseSteps > 0)
            sectors = u32(m_opt.eraseSteps);
        if (m_opt.eraseBusyAlways)
            return bytes({ 0x01, 0x03, 0x04, 0x02 });
        // Each new counter value is first answered busy (02), and the repeat with the same counter
        // proceeds.
        if (m_opt.eraseBusy && m_eraseBusyAnswered != counter) {
            m_eraseBusyAnswered = counter;
            return bytes({ 0x01, 0x03, 0x04, 0x02 });
        }
        if (m_opt.state) {
            // The first erase makes the slot's image invalid; each step clears its sector.
            m_held.remove(m_slot->number);
            m_opt.state->dropHeld(m_slot->number);
            qint64 sector
                = m_opt.eraseSteps > 0 ? m_slot->slotSize / sectors : qint64(m_slot->sectorSize);
            if (sector <= 0)
                sector = m_slot->slotSize;
            // For example, counter 3 with 4096-byte sectors clears bytes 12288 to 16383 in memory
            // and in the slot file.
            const qint64 from = qint64(counter) * sector;
            if (from < m_slotData.size()) {
                const int n = int(qMin<qint64>(sector, m_slotData.size() - from));
                const QByteArray blank(n, char(0xFF));
                m_slotData.replace(int(from), n, blank);
                m_opt.state->writeSlot(m_slot->number, int(from), blank);
            }
        }
        return bytes({ 0x01, 0x03, 0x04, u32(counter) + 1 < sectors ? 0x00 : 0x01 });
    }
    case 2: {
        const quint32 offset = be32(request, 3);
        const QByteArray data = request.mid(7);
        // Computed in 64 bits so that an offset near 2^32 cannot wrap past the slot's end.
        if (!m_slot || request.size() < 7
            || quint64(offset) + quint64(data.size()) > m_slot->slotSize)
            return bytes({ 0x02, 0x03, 0x00 });
        m_slotData.replace(int(offset), data.size(), data);
        if (m_opt.state)
            m_opt.state->writeSlot(m_slot->number, int(offset), data);
        // m_written is the highest end written, not a byte count, so gaps go unnoticed. For
        // example, 256 bytes at 0 and 256 bytes at 512 give 768.
        m_written = qMax<u32>(m_written, offset + u32(data.size()));
        ++m_writes;
        return bytes({ 0x01, 0x03, 0x02 });
    }
    case 3:
        if (request.size() < 13)
            return bytes({ 0x02, 0x03, 0x00 });
        // The slot number is 16 bits at byte 3 and the image size is 32 bits at byte 5. The
        // request must be at least 13 bytes long.
        return finalize(be16(request, 3), be32(request, 5));
    default:
        return bytes({ 0x02, 0x02, 0x00 });
    }
}

// The result object is kept in m_result for every later report. The held record uses m_slot's
// number, while the request's slot number only names slotN.bin and appears in the report.
QByteArray BootSim::finalize(quint16 slot, quint32 size)
{
    QJsonObject r;
    r.insert("slot", int(slot));
    r.insert("imageSize", qint64(size));
    r.insert("infoLength", m_info.size());
    r.insert("bytesWritten", qint64(m_written));
    bool ok = false;
    QString error;
    ImageCodec::DecodedImage dec;
    // The image size includes the info. For example, 64 bytes of info and a size of 1088 need at
    // least 1024 bytes written.
    if (!m_slot || size < quint32(m_info.size()) || size - m_info.size() > m_written) {
        error = QStringLiteral("image size does not match the data written");
    } else {
        const QByteArray image = m_info + m_slotData.left(int(size) - m_info.size());
        ImageCodec::ImageHeader h;
        ImageCodec::decodeImageHeader(image.constData(), image.size(), &h);
        const QByteArray key = m_opt.keys.value(h.keyId);
        r.insert("crypted", h.crypted);
        r.insert("keyId", qint64(h.keyId));
        // An encrypted image needs a 16-byte key stored under its key id.
        if (h.crypted && key.size() != 16) {
            error = QStringLiteral("no key for key id %1").arg(h.keyId);
        } else if (ImageCodec::decodeImageData(image, key, &dec, &error)) {
            r.insert("hasSlotHeader", dec.hasSlotHeader);
            r.insert("headerCrcOk", dec.headerCrcOk);
            r.insert("dataCrcOk", dec.dataCrcOk);
            r.insert("dataLength", dec.data.size());
            ok = dec.hasSlotHeader && dec.headerCrcOk && dec.dataCrcOk;
            if (!ok)
                error = QStringLiteral("slot header CRC check failed");
        }
    }
    r.insert("ok", ok);
    r.insert("error", error);
    m_result = r;
    if (ok && m_slot) {
        ImageCodec::ImageHeader h;
        // The held version is read from the download information sent at the start of the
        // download.
        ImageCodec::decodeImageHeader(m_info.constData(), m_info.size(), &h);
        m_held.insert(m_slot->number, h.version);
        if (m_opt.state)
            m_opt.state->setHeld(m_slot->number, { h.version, size, m_info });
    }
    if (!m_opt.outDir.isEmpty()) {
        if (ok)
            writeSlotFile(slot, dec.data);
        writeReport(m_opt.outDir);
    }
    return ok ? bytes({ 0x01, 0x03, 0x03, 0x00 }) : bytes({ 0x02, 0x06, 0x00 });
}

// Combines the last finalize result with the link counters, the held slots (each with a SHA-256 of
// its decoded data when a state folder is in use) and the boot count, which is 1 without state.
// Host statistics are added when the callback is set.
void BootSim::writeReport(const QString &outDir)
{
    if (outDir.isEmpty())
        return;
    QJsonObject r = m_result;
    QJsonArray rates;
    for (int rate : qAsConst(m_rates))
        rates.append(rate);
    r.insert("ratesUsed", rates);
    r.insert("rate", line()->baud());
    r.insert("framesReceived", m_framesReceived);
    r.insert("badFrames", m_badFrames);
    r.insert("retransmissions", m_duplicates);
    r.insert("requests", m_requests);
    r.insert("silencedOnce", m_silencedOnce);
    r.insert("writes", m_writes);
    // What the board holds now: each slot with a finalized image, and its version.
    QJsonArray holds;
    for (auto it = m_held.cbegin(); it != m_held.cend(); ++it) {
        QJsonObject h { { "slot", qint64(it.key()) }, { "version", qint64(it.value()) } };
        const QByteArray data = m_opt.state ? decodeHeld(it.key()) : QByteArray();
        if (!data.isEmpty())
            h.insert("sha256",
                     QString::fromLatin1(
                         QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex()));
        holds.append(h);
    }
    r.insert("holds", holds);
    r.insert("powerOns", m_opt.state ? m_opt.state->powerOns() : 1);
    if (m_hostStats)
        r.insert("host", m_hostStats());
    QDir().mkpath(outDir);
    QSaveFile f(QDir(outDir).filePath(QStringLiteral("report.json")));
    if (f.open(QIODevice::WriteOnly))
        f.write(QJsonDocument(r).toJson());
    // After a failed open, commit writes nothing and leaves any earlier report in place.
    f.commit();
}
