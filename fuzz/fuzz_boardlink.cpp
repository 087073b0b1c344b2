// SPDX-License-Identifier: Apache-2.0
// Frame layer and connection layer on arbitrary bytes from the serial line.
//
// Input: 4 option bytes, then the line bytes. The options pick the route of the connection,
// extra ports (for forwarding), the start of the clock (near the 32-bit wrap or not) and the
// seed of the chunk sizes and pauses, so the line bytes themselves stay whole frames.
#include "../tests/support/fakeserialbackend.h"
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
    static char name[] = "fuzz_boardlink";
    static char *argv[] = { name, nullptr };
    new QCoreApplication(argc, argv); // lives for the process, like the program's
    return true;
}

namespace {

struct Rng
{
    u32 s;
    u32 next()
    {
        s = s * 1103515245u + 12345u;
        return s >> 16;
    }
};

// What the local end sends must be whole frames with a good CRC, whatever it received.
void checkSent(const QByteArray &w)
{
    int i = 0;
    const int n = w.size();
    while (i < n) {
        if (i + 4 > n || w.mid(i, 4) != QByteArray::fromHex("00000001"))
            std::abort();
        i += 4;
        QByteArray content;
        for (;;) {
            if (i >= n)
                std::abort();
            const char c = w.at(i++);
            if (c != 0) {
                content.append(c);
                continue;
            }
            if (i >= n)
                std::abort();
            const char e = w.at(i++);
            if (e == char(0xFF))
                content.append('\0');
            else if (e == 0x02)
                break;
            else
                std::abort();
        }
        const u16 crc = Checksums::crc16CcittFalse(content);
        if (content.size() < 4 || content.size() > BLSocket::MaxRoute + 1 + BLSocket::BufferSize + 2
            || crc != 0)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static bool once = setUp();
    (void)once;
    if (size < 4)
        return 0;
    const u8 opt = data[0];
    Rng rng { u32(data[1]) | (u32(data[2]) << 8) };
    const u8 clockOpt = data[3];
    data += 4;
    size -= 4;

    // Near the wrap of the tick counter for some inputs.
    ManualTickSource clock((clockOpt & 0x80) ? 0xFFFFFF00u + (clockOpt & 0x7F) : 1000u);
    TickSource::install(&clock);
    SerialFilter filter;
    auto *fake = new FakeSerialBackend;
    filter.port->setBackend(fake);
    filter.port->open(QStringLiteral("ttyFAKE"), 115200, 8, 0, 0);

    BoardLink *link = new BoardLink(&filter);
    link->attach(0, nullptr);
    if (opt & 0x01)
        link->attach(1, nullptr);
    if (opt & 0x02)
        link->attach(5, nullptr);

    // The local end's route: one byte (the usual), or a hop over port 1 or 5 first.
    static const u8 routes[4][2] = { { 0x00, 0 }, { 0x04, 0x00 }, { 0x14, 0x00 }, { 0x00, 0x04 } };
    const int which = (opt >> 2) & 3;
    BLSocket *socket = link->createSocket();
    const int reopenLimit = 3;
    int opens = 0;
    const u8 *route = routes[which];
    const int routeLength = which ? 2 : 1;
    const bool answer = opt & 0x10;
    u8 payload[BLSocket::BufferSize];
    for (int i = 0; i < BLSocket::BufferSize; ++i)
        payload[i] = u8(i * 3);
    // Every turn the socket gives us, send something (sizes vary), as the master does.
    QObject::connect(socket, &BLSocket::trxReady, [&](const u8 *, uint len) {
        if (answer && len == 0)
            socket->send(payload, rng.next() % (BLSocket::BufferSize + 2));
    });
    auto reopen = [&] {
        if (opens < reopenLimit && socket->state() == BLSocket::SocketIdle) {
            ++opens;
            socket->openConnection(route, routeLength);
        }
    };
    QObject::connect(socket, &BLSocket::disconnected, reopen);
    QObject::connect(socket, &BLSocket::timeout, reopen);
    QObject::connect(socket, &BLSocket::rejected, reopen);
    reopen();
    // A second socket on another route, idle or connecting.
    BLSocket *other = nullptr;
    if (opt & 0x20) {
        other = link->createSocket();
        const u8 r = 0x04;
        other->openConnection(&r, 1);
    }

    std::size_t pos = 0;
    while (pos < size) {
        const u32 r = rng.next();
        std::size_t chunk = 1 + r % 64;
        if (chunk > size - pos)
            chunk = size - pos;
        fake->inject(QByteArray(reinterpret_cast<const char *>(data + pos), int(chunk)));
        pos += chunk;
        // Mostly short pauses, sometimes long enough for the frame, answer and poll times.
        const u32 step = (r >> 8) & 7;
        const u32 ms = step < 4 ? step * 10
            : step < 6          ? 99 + (r >> 11) % 300
                                : 3001 + (r >> 11) % 500;
        clock.advance(ms);
        QMetaObject::invokeMethod(link, "tick");
        // Forwarding shares the one fake line here, so only a lone port's output is whole.
        const QByteArray sent = fake->takeWritten();
        if (!(opt & 0x03))
            checkSent(sent);
        if ((opt & 0x40) && ((r >> 12) & 15) == 0)
            socket->closeConnection();
    }
    // On a silent line every connection gives up in the end (repeats, then a timeout).
    for (int i = 0; i < 100; ++i) {
        clock.advance(350);
        QMetaObject::invokeMethod(link, "tick");
    }
    const QByteArray sent = fake->takeWritten();
    if (!(opt & 0x03))
        checkSent(sent);
    // (A socket whose local port is not attached never sends, so it has nothing to give up.)
    const bool hasPort = link->findPort((route[0] >> 2) & 15);
    if ((hasPort && socket->state() != BLSocket::SocketIdle)
        || (other && link->findPort(1) && other->state() != BLSocket::SocketIdle))
        std::abort();

    if (other)
        link->deleteSocket(other);
    link->detach(5, nullptr);
    link->detach(1, nullptr);
    link->detach(0, nullptr);
    delete link;
    filter.port->close();
    TickSource::install(nullptr);
    return 0;
}
