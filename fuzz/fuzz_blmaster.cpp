// SPDX-License-Identifier: Apache-2.0
// The bootloader master's reply handling, in every state of an upload.
//
// Input: one option byte, then records. The option byte's high nibble is how many replies
// of a good conversation go first (so the fuzzed replies meet the master in that state); its
// low bits pick a speed change, the image kind and size. Each record is a control byte and,
// for a reply, a length byte and the reply:
//   0x80 | n   the clock moves on n * 50 ms (answer timeouts, retries)
//   0x40       a frame whose control byte is the reply's first byte, the rest its data
//   0x20       the reply goes straight to the master's reply slot, beside the link
//   else       the next in-sequence data frame carries the reply
#include "../tests/support/fakeserialbackend.h"
#include "blmaster.h"
#include "blsocket.h"
#include "boardlink.h"
#include "checksums.h"
#include "serialfilter.h"
#include "serialport.h"
#include "ticksource.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

static void quiet(QtMsgType, const QMessageLogContext &, const QString &) { }

static bool setUp()
{
    qInstallMessageHandler(quiet);
    static int argc = 1;
    static char name[] = "fuzz_blmaster";
    static char *argv[] = { name, nullptr };
    new QCoreApplication(argc, argv); // lives for the process, like the program's
    return true;
}

namespace {

// One frame from the board at the end of route 0x01 (last hop, port 0).
QByteArray frame(u8 control, const QByteArray &payload)
{
    QByteArray content;
    content.append(char(0x01)).append(char(control)).append(payload);
    const u16 crc = Checksums::crc16CcittFalse(content);
    content.append(char(crc >> 8)).append(char(crc));
    QByteArray wire = QByteArray::fromHex("00000001");
    for (char c : content) {
        wire.append(c);
        if (c == 0)
            wire.append(char(0xFF));
    }
    return wire + QByteArray::fromHex("0002");
}

QByteArray u32be(u32 v)
{
    QByteArray a;
    a.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    return a;
}

// The replies of a whole good upload with a speed change to 921600 (or without one).
QList<QByteArray> script(bool speedChange, u32 slotSize, u32 sectorSize)
{
    QList<QByteArray> s;
    s << QByteArray::fromHex("01000100000000") + QByteArray(32, '\x5A');
    s << QByteArray::fromHex("01000200") + u32be(speedChange ? 3000000 : 115200);
    if (speedChange) {
        s << QByteArray::fromHex("010003") + u32be(921600);
        s << QByteArray::fromHex("010004");
    }
    s << QByteArray::fromHex("010300");
    s << QByteArray::fromHex("010301") + u32be(2) + u32be(3) + u32be(0x10002) + u32be(7) + u32be(0)
            + QByteArray(1, '\x01') + u32be(slotSize) + u32be(sectorSize);
    s << QByteArray::fromHex("01030400") << QByteArray::fromHex("01030402")
      << QByteArray::fromHex("01030401");
    for (int i = 0; i < 3; ++i)
        s << QByteArray::fromHex("010302");
    if (speedChange) {
        s << QByteArray::fromHex("010003") + u32be(115200);
        s << QByteArray::fromHex("010004");
    }
    s << QByteArray::fromHex("010303");
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static bool once = setUp();
    (void)once;
    if (size < 1)
        return 0;
    const u8 opt = data[0];
    ++data;
    --size;
    const bool speedChange = opt & 0x01;

    ManualTickSource clock(1000);
    TickSource::install(&clock);
    SerialFilter filter;
    auto *fake = new FakeSerialBackend;
    filter.port->setBackend(fake);
    filter.port->open(QStringLiteral("ttyFAKE"), 115200, 8, 0, 0);

    BoardLink *link = new BoardLink(&filter);
    BLMaster *master = new BLMaster(link);
    if (speedChange)
        master->setAllowedRates({ 921600 });
    master->attach();
    // An upload ends with exactly one prDone or prFailed, whatever the board sends.
    bool ended = false;
    QObject::connect(master, &BLMaster::progress, [&](int p, int) {
        if (p == int(MasterProgress::prDone) || p == int(MasterProgress::prFailed)) {
            if (ended)
                std::abort();
            ended = true;
        }
    });

    // Image header (first byte 1: the longer, crypted header) and a body of 0..3 chunks.
    QByteArray image(22 + 16 + ((opt >> 2) & 3) * 150, '\x33');
    image[0] = char((opt & 0x02) ? 1 : 0);
    master->startEncryptedUpload(image);
    fake->inject(frame(0x73, QByteArray())); // the board takes the connection
    fake->takeWritten();

    int seq = 0; // the board's N(S); its N(R) acknowledges the master's request of the same turn
    auto reply = [&](const QByteArray &payload) {
        const u8 control = u8(0x10 | (((seq + 1) & 7) << 5) | ((seq & 7) << 1));
        ++seq;
        fake->inject(frame(control, payload));
        fake->takeWritten();
    };

    const QList<QByteArray> good = script(speedChange, 0x10000, (opt & 0x08) ? 0 : 0x4000);
    const int prefix = qMin(int(opt >> 4), good.size());
    for (int i = 0; i < prefix && !ended; ++i)
        reply(good.at(i));

    std::size_t pos = 0;
    while (pos < size) {
        const u8 kind = data[pos++];
        if (kind & 0x80) {
            clock.advance(u32(kind & 0x7F) * 50);
            QMetaObject::invokeMethod(link, "tick");
            fake->takeWritten();
            continue;
        }
        if (pos >= size)
            break;
        std::size_t len = data[pos++];
        if (len > size - pos)
            len = size - pos;
        const QByteArray payload(reinterpret_cast<const char *>(data + pos), int(len));
        pos += len;
        if ((kind & 0x40) && !payload.isEmpty()) {
            fake->inject(frame(u8(payload.at(0)), payload.mid(1)));
            fake->takeWritten();
        } else if (kind & 0x20) {
            // Straight to the slot; the master has cut the socket off once it failed.
            if (master->socket())
                emit master->socket()->trxReady(reinterpret_cast<const u8 *>(payload.constData()),
                                                uint(payload.size()));
            fake->takeWritten();
        } else {
            reply(payload);
        }
    }

    // Silence from here on: repeats run out and the timeout path ends the upload.
    for (int i = 0; i < 40; ++i) {
        clock.advance(350);
        QMetaObject::invokeMethod(link, "tick");
    }
    fake->takeWritten();
    // ...and nothing is left waiting for ever.
    if (!ended)
        std::abort();

    master->detach();
    delete master;
    delete link;
    filter.port->close();
    TickSource::install(nullptr);
    return 0;
}
