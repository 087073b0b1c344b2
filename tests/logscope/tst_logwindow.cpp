// SPDX-License-Identifier: Apache-2.0
#include "debuglogger.h"
#include "foreignpeer.h"
#include "logcategories.h"
#include "logdecoder.h"
#include "logframe.h"
#include "loggerconnection.h"
#include "logtestsupport.h"
#include "logwindow.h"

#include <QLocalServer>
#include <QNetworkInterface>
#include <QScopeGuard>
#include <QTcpSocket>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The line names the socket the console really listens on.
#define Opened (QStringLiteral("Local socket %1 opened").arg(LogFrame::localServerName()))
// The status lines the window writes when a client connects and when one disconnects.
const QString Connected = QStringLiteral("=== Connection established ===");
const QString Closed = QStringLiteral("=== Connection closed ===");

// The foreground colour that levelColours_data expects for level 0 and below, status lines
// included.
const QColor LightBlue(138, 198, 255);

// The socket is parented to the given window, so it is deleted with it. A failed connect only logs
// a warning, and the caller's checks then catch the failure.
QLocalSocket *pipeClient(QObject *parent)
{
    auto *s = new QLocalSocket(parent);
    s->connectToServer(LogFrame::localServerName());
    if (!s->waitForConnected(2000))
        qWarning("client could not connect: %s", qPrintable(s->errorString()));
    return s;
}

// Flushes whichever socket type it is given, so the bytes are written at once instead of on a
// later turn of the event loop.
void send(QIODevice *s, const QByteArray &bytes)
{
    s->write(bytes);
    if (auto *local = qobject_cast<QLocalSocket *>(s))
        local->flush();
    if (auto *tcp = qobject_cast<QTcpSocket *>(s))
        tcp->flush();
}

// A client on a bare descriptor: many of them cost little, and closing one is one call.
// Returns -1 when the listener's queue is full.
int rawClient()
{
    // Non-blocking, so connect on a full listen queue fails at once instead of waiting.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // The socket path is copied with truncation at the size of sun_path.
    qstrncpy(addr.sun_path, QFile::encodeName(LogFrame::localServerName()).constData(),
             sizeof addr.sun_path);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Connects count clients to w, a few at a time so the listener's queue never overflows.
QVector<int> rawClients(LogWindow &w, int count)
{
    QVector<int> fds;
    QElapsedTimer t;
    t.start();
    while (fds.size() < count && t.elapsed() < 30000) {
        for (int i = 0; i < 16 && fds.size() < count; ++i) {
            const int fd = rawClient();
            // A full queue ends this round early; the wait loop below lets the window drain the
            // queue.
            if (fd < 0)
                break;
            fds.append(fd);
        }
        while (w.connectionCount() < fds.size() && t.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return fds;
}

// The CPU time this process has used, user plus system, in microseconds.
qint64 cpuMicroseconds()
{
    rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    return qint64(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000 + u.ru_utime.tv_usec
        + u.ru_stime.tv_usec;
}

// Lowers the soft descriptor limit for a while; the old limit comes back with the object.
class DescriptorLimit
{
public:
    // Saves the limits at construction; the destructor puts them back.
    DescriptorLimit() { ::getrlimit(RLIMIT_NOFILE, &m_saved); }
    ~DescriptorLimit() { restore(); }
    // Leaves room for spare more descriptors than are open now.
    bool lower(int spare)
    {
        // open returns the lowest free descriptor number, so probe is the number the next
        // descriptor would get. With a spare of 0, the soft limit equals that number and the next
        // open or accept fails.
        const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(probe);
        rlimit low = m_saved;
        low.rlim_cur = rlim_t(probe + spare);
        return ::setrlimit(RLIMIT_NOFILE, &low) == 0;
    }
    // Can be called more than once; the destructor calls it again.
    void restore() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }

private:
    rlimit m_saved {};
};

} // namespace

class TstLogWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void frameOneByteAtATime();
    void twoFramesInOneWrite();
    void twoClientsInterleaved();
    void connectAndCloseWithoutData();
    void levelColours_data();
    void levelColours();
    void htmlShownLiterally();
    void badLengthClosesOnlyThatClient_data();
    void badLengthClosesOnlyThatClient();
    void emptyText();
    void tcpWindowsAndAddressInUse();
    void staleSocketReplacedLiveOneKept();
    void flashToolLogger();
    void closingWindowWithClients();
    void burstShownInOrder();
    void closingManyClients();
    void connectionCap();
    void halfSentFramesBounded();
    void relistenAfterDescriptorsRanOut_data();
    void relistenAfterDescriptorsRanOut();
    void otherUsersClientRefused();
    void noSocketWithoutPrivateFolder();

private:
    // The temporary folder handed to usePrivateEnvironment before any case runs.
    QTemporaryDir m_dir;
};

void TstLogWindow::initTestCase()
{
    QVERIFY(m_dir.isValid());
    usePrivateEnvironment(m_dir);
}

void TstLogWindow::frameOneByteAtATime()
{
    LogWindow w;
    QVERIFY(w.startLocal());
    QLocalSocket *c = pipeClient(&w);
    // The two status lines, opened and connected, arrive before any data.
    QVERIFY(waitForLines(&w, 2));
    const QByteArray f = wireFrame(3, "[12:00:00.000] drip");
    // One write per byte with a short pause between them, so the decoder must keep a partial frame
    // across many reads.
    for (char byte : f) {
        send(c, QByteArray(1, byte));
        QTest::qWait(2);
    }
    QVERIFY(waitForLines(&w, 3));
    // A short extra wait, so that any surplus line would show up before the count is checked.
    QTest::qWait(20);
    const auto lines = shownLines(&w);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0].text, Opened);
    QCOMPARE(lines[1].text, Connected);
    QCOMPARE(lines[2].text, QStringLiteral("[12:00:00.000] drip"));
    // Level 3 is drawn in yellow, as in levelColours_data.
    QCOMPARE(lines[2].colour, QColor(255, 255, 0));
    QCOMPARE(lines[0].colour, LightBlue); // status lines are level 0
}

void TstLogWindow::twoFramesInOneWrite()
{
    LogWindow w;
    QVERIFY(w.startLocal());
    QLocalSocket *c = pipeClient(&w);
    // Two frames in a single write must both be decoded.
    send(c, wireFrame(1, "first") + wireFrame(2, "second"));
    QVERIFY(waitForLines(&w, 4));
    QCOMPARE(shownTexts(&w).mid(2), (QStringList { "first", "second" }));
    QCOMPARE(shownLines(&w)[3].colour, QColor(0, 255, 0));
}

void TstLogWindow::twoClientsInterleaved()
{
    LogWindow w;
    QVERIFY(w.startLocal());
    QLocalSocket *a = pipeClient(&w);
    // Each client is added only after its connected line appears, so the status lines have a fixed
    // order.
    QVERIFY(waitForLines(&w, 2));
    QLocalSocket *b = pipeClient(&w);
    QVERIFY(waitForLines(&w, 3));
    // A's frame is completed after B's, so B's line comes first.
    send(a, wireFrame(1, "a1").left(9));
    QTest::qWait(20);
    send(b, wireFrame(1, "b1"));
    QVERIFY(waitForLines(&w, 4));
    // The remaining bytes complete A's frame, so "a1" appears after "b1".
    send(a, wireFrame(1, "a1").mid(9));
    QVERIFY(waitForLines(&w, 5));
    b->disconnectFromServer();
    QVERIFY(waitForLines(&w, 6));
    send(a, wireFrame(1, "a2"));
    QVERIFY(waitForLines(&w, 7));
    a->disconnectFromServer();
    QVERIFY(waitForLines(&w, 8));
    QCOMPARE(shownTexts(&w),
             (QStringList { Opened, Connected, Connected, "b1", "a1", Closed, "a2", Closed }));
    // Both disconnects also remove the connections, not just add closed lines.
    QTRY_COMPARE(w.connectionCount(), 0);
}

void TstLogWindow::connectAndCloseWithoutData()
{
    LogWindow w;
    QVERIFY(w.startLocal());
    QLocalSocket *c = pipeClient(&w);
    c->disconnectFromServer();
    QVERIFY(waitForLines(&w, 3));
    // A connection that sends nothing still produces both its connected and its closed line.
    QCOMPARE(shownTexts(&w), (QStringList { Opened, Connected, Closed }));
}

void TstLogWindow::levelColours_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QColor>("colour");
    // Every level of 0 or below is drawn light blue, down to the smallest int; every level from 4
    // upward is drawn red, as the value 7 shows.
    QTest::newRow("-1") << -1 << LightBlue;
    // 0x80000000 converted to int is INT_MIN.
    QTest::newRow("min") << int(0x80000000) << LightBlue;
    QTest::newRow("trace") << 0 << LightBlue;
    QTest::newRow("info") << 1 << QColor(255, 255, 255);
    QTest::newRow("debug") << 2 << QColor(0, 255, 0);
    QTest::newRow("warning") << 3 << QColor(255, 255, 0);
    QTest::newRow("error") << 4 << QColor(255, 0, 0);
    QTest::newRow("7") << 7 << QColor(255, 0, 0);
}

void TstLogWindow::levelColours()
{
    QFETCH(int, level);
    QFETCH(QColor, colour);
    LogWindow w;
    QVERIFY(w.startLocal());
    QLocalSocket *c = pipeClient(&w);
    send(c, wireFrame(level, "coloured"));
    QVERIFY(waitForLines(&w, 3));
    // Rows 0 and 1 are the status lines, so the frame is row 2.
    QCOMPARE(shownLines(&w)[2].text, QStringLiteral("coloured"));
    QCOMPARE(shownLines(&w)[2].colour, colour);
}

void TstLogWindow::htmlShownLiterally()
{
    LogWindow w;
    QVERIFY(w.startLocal());
    QLocalSocket *c = pipeClient(&w);
    const QString html = QStringLiteral(
        "<b>bold</b> <a href=\"http://x\">link</a> <img src=\"/etc/x.png\"> &amp; <br>end");
    send(c, wireFrame(4, html.toUtf8()));
    QVERIFY(waitForLines(&w, 3));
    QCOMPARE(shownTexts(&w).size(), 3);
    QCOMPARE(shownTexts(&w)[2], html);
    QCOMPARE(shownLines(&w)[2].colour, QColor(255, 0, 0));
    // The view offers the line as plain text only: no markup role that a delegate could
    // render.
    const QModelIndex index = w.lines()->index(2);
    // No tooltip or decoration role is offered for the line, only the plain text.
    QVERIFY(!w.lines()->data(index, Qt::ToolTipRole).isValid());
    QVERIFY(!w.lines()->data(index, Qt::DecorationRole).isValid());
}

void TstLogWindow::badLengthClosesOnlyThatClient_data()
{
    // A negative length, one past the largest accepted length, and the largest qint32.
    QTest::addColumn<qint32>("length");
    QTest::newRow("negative") << qint32(-5);
    QTest::newRow("over limit") << qint32(LogDecoder::MaxTextLength + 1);
    QTest::newRow("max") << qint32(0x7fffffff);
}

void TstLogWindow::badLengthClosesOnlyThatClient()
{
    QFETCH(qint32, length);
    LogWindow w;
    QVERIFY(w.startLocal());
    QLocalSocket *good = pipeClient(&w);
    QVERIFY(waitForLines(&w, 2));
    QLocalSocket *bad = pipeClient(&w);
    QVERIFY(waitForLines(&w, 3));
    // The middle frame carries the length under test as its length field, between two valid
    // frames.
    send(bad,
         wireFrame(1, "before") + wireFrame(2, QByteArray(16, 'x'), length)
             + wireFrame(1, "after"));
    // Only the bad client is disconnected; "after" is never shown because nothing after the bad
    // frame on that connection is read.
    QTRY_COMPARE(bad->state(), QLocalSocket::UnconnectedState);
    QVERIFY(waitForLines(&w, 6));
    send(good, wireFrame(1, "still here"));
    QVERIFY(waitForLines(&w, 7));
    // The error line repeats the rejected length, followed by the closed line for that client
    // only.
    QCOMPARE(
        shownTexts(&w),
        (QStringList { Opened, Connected, Connected, "before",
                       QStringLiteral("!!! Invalid text length %1, disconnecting !!!").arg(length),
                       Closed, "still here" }));
    // The good client's connection is still counted.
    QCOMPARE(w.connectionCount(), 1);
}

void TstLogWindow::emptyText()
{
    LogWindow w;
    QVERIFY(w.startLocal());
    QLocalSocket *c = pipeClient(&w);
    // A zero-length frame becomes an empty row and does not disturb the parsing of the frame after
    // it.
    send(c, wireFrame(2, QByteArray()) + wireFrame(1, "next"));
    QVERIFY(waitForLines(&w, 4));
    QCOMPARE(shownTexts(&w).mid(2), (QStringList { QString(), "next" }));
}

void TstLogWindow::tcpWindowsAndAddressInUse()
{
    // The fixed port every window in this case uses.
    const quint16 port = LogWindow::tcpPort();
    {
        // Loopback by default: bound to 127.0.0.1, not reachable from another interface.
        LogWindow first;
        QVERIFY(first.startTcp());
        QCOMPARE(shownTexts(&first),
                 QStringList { QStringLiteral("TCP server listening on 127.0.0.1:%1").arg(port) });
        QCOMPARE(first.findChild<QTcpServer *>()->serverAddress(),
                 QHostAddress(QHostAddress::LocalHost));
        // Every non-loopback IPv4 address of this machine must fail to connect, which shows the
        // default server listens on loopback only.
        for (const QHostAddress &other : QNetworkInterface::allAddresses()) {
            if (other.isLoopback() || other.protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            QTcpSocket outside;
            outside.connectToHost(other, port);
            QVERIFY2(!outside.waitForConnected(2000), qPrintable(other.toString()));
        }

        LogWindow second;
        // The second window cannot bind the port. The extra server confirms the port is taken, and
        // its error string is the one the second window must show.
        QVERIFY(!second.startTcp());
        QTcpServer taken;
        QVERIFY(!taken.listen(QHostAddress::LocalHost, port));
        QCOMPARE(shownTexts(&second),
                 QStringList { QStringLiteral("!!! Could not start the TCP server (%1) !!!")
                                   .arg(taken.errorString()) });

        // The peer's address and port in the status lines.
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(2000));
        // From the server's side, the peer's port is the client's local port.
        const QString peer = QStringLiteral("127.0.0.1:%1").arg(client.localPort());
        send(&client, wireFrame(2, "over tcp"));
        QVERIFY(waitForLines(&first, 3));
        client.disconnectFromHost();
        QVERIFY(waitForLines(&first, 4));
        // mid(1) skips the listening line.
        QCOMPARE(shownTexts(&first).mid(1),
                 (QStringList { Connected + " (" + peer + ")", "over tcp",
                                Closed + " (" + peer + ")" }));
    }

    // Every interface when asked, over IPv4 and IPv6 alike.
    LogWindow any;
    QVERIFY(any.startTcp(QHostAddress::Any));
    QCOMPARE(shownTexts(&any),
             QStringList {
                 QStringLiteral("TCP server listening on port %1 of every address").arg(port) });
    for (const QHostAddress &host :
         { QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6) }) {
        QTcpSocket client;
        client.connectToHost(host, port);
        // Only the IPv6 attempt may fail, and only when the machine has no IPv6.
        if (!client.waitForConnected(2000)) {
            QVERIFY2(host.protocol() == QAbstractSocket::IPv6Protocol,
                     qPrintable(client.errorString()));
            continue; // no IPv6 on this machine
        }
        // IPv6 peers are shown as the address in brackets followed by the port.
        const QString peer = host.protocol() == QAbstractSocket::IPv6Protocol
            ? QStringLiteral("[::1]:%1").arg(client.localPort())
            : QStringLiteral("127.0.0.1:%1").arg(client.localPort());
        const int before = shownTexts(&any).size();
        send(&client, wireFrame(2, "over tcp"));
        QVERIFY(waitForLines(&any, before + 2));
        client.disconnectFromHost();
        QVERIFY(waitForLines(&any, before + 3));
        QCOMPARE(shownTexts(&any).mid(before),
                 (QStringList { Connected + " (" + peer + ")", "over tcp",
                                Closed + " (" + peer + ")" }));
    }
}

void TstLogWindow::staleSocketReplacedLiveOneKept()
{
    const QString name = LogFrame::localServerName();
    {
        // A socket file nobody listens on, as a killed console leaves it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        qstrncpy(addr.sun_path, QFile::encodeName(name).constData(), sizeof addr.sun_path);
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        ::close(fd);
        QVERIFY(QFileInfo::exists(name));
    }
    {
        LogWindow w;
        // The leftover file does not stop the window from listening.
        QVERIFY(w.startLocal());
        QLocalSocket *c = pipeClient(&w);
        send(c, wireFrame(1, "after crash"));
        QVERIFY(waitForLines(&w, 3));

        // A second window of the same console does not take the pipe away.
        LogWindow again;
        // A second window sees a live listener, fails to start, and reports why on its first line.
        QVERIFY(!again.startLocal());
        QVERIFY(shownTexts(&again)[0].startsWith("!!! Could not start the local server ("));
        send(c, wireFrame(1, "first keeps it"));
        QVERIFY(waitForLines(&w, 4));
        QCOMPARE(shownTexts(&w).size(), 4); // no probe connection reached it
    }
    QVERIFY(!QFileInfo::exists(name)); // a closed window removes its socket

    // Another live console owns the name: it keeps it.
    QLocalServer other;
    // Another program's live server holds the name this time.
    QVERIFY(other.listen(name));
    LogWindow w;
    QVERIFY(!w.startLocal());
    QLocalSocket c;
    c.connectToServer(name);
    // A client connecting by the name reaches that other server, which shows the window did not
    // replace it.
    QVERIFY(c.waitForConnected(2000));
    QVERIFY(other.waitForNewConnection(2000));
}

void TstLogWindow::flashToolLogger()
{
    LogWindow w;
    QVERIFY(w.startLocal());
    // The logger connects to the window, which adds the connected line and then a level 0 line
    // naming the application.
    DebugLogger::create();
    QVERIFY(DebugLogger::instance()->isConnected());
    DebugLogger::log(lcApp(), DebugLogger::Warning, "QFT: could not open port [COM3]");
    DebugLogger::log(lcApp(), DebugLogger::Debug, "<i>50%</i>");
    QVERIFY(waitForLines(&w, 5));
    const auto lines = shownLines(&w);
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[1].text, Connected);
    // Each logged line starts with a "[hh:mm:ss.mmm] " stamp, which is 15 characters; mid(15)
    // strips it.
    const QRegularExpression stamp("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] ");
    QVERIFY(stamp.match(lines[2].text).hasMatch());
    QCOMPARE(lines[2].text.mid(15), "Applikation: " + QCoreApplication::applicationFilePath());
    QCOMPARE(lines[2].colour, LightBlue);
    QCOMPARE(lines[3].text.mid(15), QStringLiteral("QFT: could not open port [COM3]"));
    QCOMPARE(lines[3].colour, QColor(255, 255, 0));
    // Markup in a logged message arrives as plain characters, at the debug level's green.
    QCOMPARE(lines[4].text.mid(15), QStringLiteral("<i>50%</i>"));
    QCOMPARE(lines[4].colour, QColor(0, 255, 0));
}

void TstLogWindow::closingWindowWithClients()
{
    // Created on the heap so it can be deleted while a client is still connected.
    auto *w = new LogWindow;
    QVERIFY(w->startLocal());
    QLocalSocket stays, leaves;
    for (QLocalSocket *c : { &stays, &leaves }) {
        c->connectToServer(LogFrame::localServerName());
        QVERIFY(c->waitForConnected(2000));
    }
    QTRY_COMPARE(w->connectionCount(), 2);
    // The first ten bytes of a frame, so this connection is left holding an incomplete frame.
    send(&stays, wireFrame(1, "half").left(10));
    leaves.disconnectFromServer();
    while (w->connectionCount() > 1)
        QCoreApplication::processEvents();
    // The dropped connection may still wait for its deletion when the window goes.
    delete w;
    // Deleting the window disconnects the client that stayed.
    QTRY_COMPARE(stays.state(), QLocalSocket::UnconnectedState);
    QTest::qWait(20);
    // The short wait gives any later cleanup a chance to run before checking that the socket file
    // is gone.
    QVERIFY(!QFileInfo::exists(LogFrame::localServerName()));
}

void TstLogWindow::burstShownInOrder()
{
    // A burst that arrives over several turns of the event loop: every line, in order.
    LogWindow w;
    QVERIFY(w.startLocal());
    QLocalSocket *c = pipeClient(&w);
    QByteArray burst;
    const int count = 12345;
    // 12,345 frames in one write, cycling through levels 0 to 4; each text is its own index, so
    // the order can be checked.
    for (int i = 0; i < count; ++i)
        burst += wireFrame(i % 5, QByteArray::number(i));
    send(c, burst);
    // The window's two status lines come before the frames, hence count + 2.
    QTRY_VERIFY_WITH_TIMEOUT(w.lines()->rowCount() >= count + 2, 20000);
    const QStringList texts = shownTexts(&w);
    QCOMPARE(texts.size(), count + 2);
    for (int i = 0; i < count; ++i)
        QCOMPARE(texts[i + 2], QString::number(i));
}

void TstLogWindow::closingManyClients()
{
    // Closing N clients at once costs about N times the cost of one, not N squared: the
    // time per client at 2,000 stays within a generous factor of that at 100 (with the
    // connection found by a search over all of them it is about 15 times).
    rlimit fds {};
    ::getrlimit(RLIMIT_NOFILE, &fds);
    // The 2,000-client run needs a descriptor for each end of every connection, plus some
    // headroom.
    if (fds.rlim_cur < 4400)
        QSKIP("needs 4,400 descriptors");
    auto perClient = [](int count) {
        LogWindow w;
        // The cap is set above the count, so no client is refused.
        w.setMaxConnections(count + 10);
        if (!w.startLocal())
            return -1.0;
        const QVector<int> clients = rawClients(w, count);
        if (clients.size() != count)
            return -1.0;
        // Publishes pending lines before the clock starts.
        w.flushPending();
        QElapsedTimer t;
        t.start();
        for (int fd : clients)
            ::close(fd);
        while (w.connectionCount() > 0 && t.elapsed() < 60000)
            QCoreApplication::processEvents();
        // Deletions deferred by the closes run inside the timed span, so their cost is counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        w.flushPending();
        const double per = double(t.nsecsElapsed()) / count;
        // One opened line plus a connected and a closed line per client; any other count, or a
        // failed setup, returns -1, which the QVERIFY calls below catch.
        if (w.connectionCount() != 0 || w.lines()->rowCount() != 1 + 2 * count)
            return -1.0;
        return per;
    };
    // The best of a few runs: noise only ever makes a run slower.
    double small = -1, large = -1;
    for (int run = 0; run < 3; ++run) {
        const double s = perClient(100);
        QVERIFY(s > 0);
        small = small < 0 ? s : qMin(small, s);
    }
    for (int run = 0; run < 2; ++run) {
        const double l = perClient(2000);
        QVERIFY(l > 0);
        large = large < 0 ? l : qMin(large, l);
    }
    qInfo("per client: %.1f us at 100, %.1f us at 2000", small / 1000, large / 1000);
    // The time per client at 2,000 must stay under five times the time per client at 100.
    QVERIFY2(large < 5 * small, qPrintable(QString::number(large / small)));
}

void TstLogWindow::connectionCap()
{
    // Always a quarter of the descriptor limit at most, and 256 at most.
    {
        DescriptorLimit limit;
        QVERIFY(LogWindow::defaultMaxConnections() <= 256);
        rlimit now {};
        ::getrlimit(RLIMIT_NOFILE, &now);
        QVERIFY(rlim_t(LogWindow::defaultMaxConnections()) <= now.rlim_cur / 4);
        rlimit low = now;
        // The new limit is at least 100, or ten above the next descriptor number; for example, if
        // the next descriptor is 40, the limit is 100 and the cap is 25.
        low.rlim_cur = qMax<rlim_t>(100, rlim_t(::open("/dev/null", O_RDONLY)) + 10);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
        QCOMPARE(LogWindow::defaultMaxConnections(), int(low.rlim_cur / 4));
    }
    const QString refused
        = QStringLiteral("!!! Too many connections (3), further ones are refused !!!");
    LogWindow w;
    w.setMaxConnections(3);
    QVERIFY(w.startLocal());
    QVector<QLocalSocket *> clients;
    for (int i = 0; i < 5; ++i) {
        clients.append(pipeClient(&w));
        // For client i, the count is min(i + 1, 3) and the lines number 2 + min(i, 3). Client 3
        // adds the refusal line, and client 4 adds nothing, so consecutive refusals are reported
        // once.
        QTRY_VERIFY(w.connectionCount() == qMin(i + 1, 3) && waitForLines(&w, 2 + qMin(i, 3)));
    }
    // The two beyond the cap are closed at once, with one line between them.
    QTRY_COMPARE(clients[3]->state(), QLocalSocket::UnconnectedState);
    QTRY_COMPARE(clients[4]->state(), QLocalSocket::UnconnectedState);
    QCOMPARE(shownTexts(&w), (QStringList { Opened, Connected, Connected, Connected, refused }));
    QCOMPARE(w.connectionCount(), 3);
    // The connections inside the cap keep working after the refusals.
    send(clients[2], wireFrame(1, "third still talks"));
    QVERIFY(waitForLines(&w, 6));

    // A place comes free: the next client is taken, and a new refusal is told again.
    clients[0]->disconnectFromServer();
    QTRY_COMPARE(w.connectionCount(), 2);
    QLocalSocket *next = pipeClient(&w);
    QTRY_COMPARE(w.connectionCount(), 3);
    QLocalSocket *over = pipeClient(&w);
    QTRY_COMPARE(over->state(), QLocalSocket::UnconnectedState);
    // Nine lines: the message, a closed line, a connected line for next, and a fresh refusal,
    // because an accepted connection came between the two refusals.
    QVERIFY(waitForLines(&w, 9));
    QCOMPARE(shownTexts(&w).mid(5),
             (QStringList { "third still talks", Closed, Connected, refused }));
    QCOMPARE(next->state(), QLocalSocket::ConnectedState);
}

void TstLogWindow::halfSentFramesBounded()
{
    // Clients that announce long texts and never finish them: what they can make the
    // console hold is bounded across all connections, and those beyond it are closed.
    LoggerConnection::setHeldBudget(4 << 20);
    // Sets the budget back to 0 when the case ends, however it exits.
    auto restore = qScopeGuard([]() { LoggerConnection::setHeldBudget(0); });
    LogWindow w;
    QVERIFY(w.startLocal());
    QVector<QLocalSocket *> clients;
    // The first 700,000 bytes of a frame that announces the largest accepted length.
    const QByteArray half = wireFrame(1, QByteArray(LogDecoder::MaxTextLength, 'h')).left(700000);
    for (int i = 0; i < 12; ++i) {
        QLocalSocket *c = pipeClient(&w);
        clients.append(c);
        send(c, half);
        c->waitForBytesWritten(2000);
    }
    QElapsedTimer t;
    t.start();
    qint64 most = 0;
    // Samples the total held bytes for 1.5 seconds and keeps the peak.
    while (t.elapsed() < 1500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        most = qMax(most, LoggerConnection::totalHeld());
    }
    // The peak may exceed the budget by at most 1 MiB.
    QVERIFY2(most <= (4 << 20) + (1 << 20), qPrintable(QString::number(most)));
    const QStringList texts = shownTexts(&w);
    const int closed = texts.count(Closed);
    // At least six clients are closed, and the connection count matches the clients that remain.
    QVERIFY2(closed >= 12 - 6 && w.connectionCount() == 12 - closed, qPrintable(texts.join('\n')));
    // There is exactly one incomplete-lines message for each closed client.
    QVERIFY(texts
                .filter(QRegularExpression("^!!! Too many incomplete lines \\(\\d+ bytes\\), "
                                           "disconnecting !!!$"))
                .size()
            == closed);

    // The rest of a frame still arrives for those that stayed.
    QLocalSocket *kept = nullptr;
    // The last client still connected.
    for (QLocalSocket *c : clients)
        if (c->state() == QLocalSocket::ConnectedState)
            kept = c;
    QVERIFY(kept);
    const int before = shownTexts(&w).size();
    // The rest of that same frame, so its full-length line is finally published.
    send(kept, wireFrame(1, QByteArray(LogDecoder::MaxTextLength, 'h')).mid(700000));
    QVERIFY(waitForLines(&w, before + 1));
    QCOMPARE(shownTexts(&w).last().size(), LogDecoder::MaxTextLength);
    qDeleteAll(clients);
    QTRY_COMPARE(w.connectionCount(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Once the connections are deleted, nothing counts as held any longer.
    QCOMPARE(LoggerConnection::totalHeld(), qint64(0));
}

void TstLogWindow::relistenAfterDescriptorsRanOut_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::newRow("local") << false;
    QTest::newRow("tcp") << true;
}

void TstLogWindow::relistenAfterDescriptorsRanOut()
{
    QFETCH(bool, tcp);
    const quint16 port = LogWindow::tcpPort();
    const QString name = LogFrame::localServerName();
    LogWindow w;
    QVERIFY(tcp ? w.startTcp() : w.startLocal());
    // The opened line, kept so the recovery check below can compare against it.
    const QString opened = shownTexts(&w).first();

    // A client made before the limit is lowered; the console's accept then has no
    // descriptor left.
    QTcpSocket tcpClient;
    int localClient = -1;
    {
        DescriptorLimit limit;
        // The TCP client connects while descriptors are still available; the limit is lowered
        // afterwards, so the window cannot accept it.
        if (tcp) {
            tcpClient.connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(tcpClient.waitForConnected(2000));
            QVERIFY(limit.lower(0));
        } else {
            // The local client's socket is made before the limit drops, so only the window's
            // accept runs out of descriptors.
            localClient = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            QVERIFY(limit.lower(0));
            sockaddr_un addr {};
            addr.sun_family = AF_UNIX;
            qstrncpy(addr.sun_path, QFile::encodeName(name).constData(), sizeof addr.sun_path);
            QCOMPARE(::connect(localClient, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        }

        // A failure line, once; no busy retrying meanwhile. (The local server gives up its
        // own descriptor when it stops, so it may listen again at once with that one.)
        const qint64 cpuBefore = cpuMicroseconds();
        QElapsedTimer t;
        t.start();
        QTRY_VERIFY_WITH_TIMEOUT(shownTexts(&w).size() >= 2, 5000);
        while (t.elapsed() < 2500)
            QTest::qWait(50);
        const qint64 cpu = cpuMicroseconds() - cpuBefore;
        // Using less than a third of the elapsed time shows the window is not retrying in a busy
        // loop.
        QVERIFY2(cpu < t.elapsed() * 1000 / 3, qPrintable(QString::number(cpu)));
        const QStringList texts = shownTexts(&w);
        // A local server may already be listening again with its own freed descriptor, in which
        // case a third line repeats the opened line.
        QVERIFY2(texts.size() == 2 || (!tcp && texts.size() == 3 && texts[2] == opened),
                 qPrintable(texts.join('\n')));
        QVERIFY2(texts[1].startsWith(tcp ? "!!! TCP server accepts no more connections ("
                                         : "!!! Local socket " + LogFrame::localServerName()
                                             + " closed ("),
                 qPrintable(texts[1]));
        QVERIFY(texts[1].endsWith("), trying again every second !!!"));
    }
    // Closed only after the limit is restored at the end of the scope above.
    if (localClient >= 0)
        ::close(localClient);

    // Descriptors are free again: listening again within a few retries.
    const QString again = tcp
        ? QStringLiteral("TCP server on port %1 accepts connections again").arg(port)
        : opened;
    // Once descriptors are free, the window must report listening again within five seconds.
    QTRY_VERIFY_WITH_TIMEOUT(shownTexts(&w).size() >= 3, 5000);
    QCOMPARE(shownTexts(&w)[2], again);
    if (tcp) // the client that waited is taken now
        QTRY_COMPARE(w.connectionCount(), 1);
    else
        QVERIFY(QFileInfo::exists(name)); // the socket file is back
    QTcpSocket tcpNext;
    QLocalSocket localNext;
    QIODevice *next = &localNext;
    if (tcp) {
        tcpNext.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(tcpNext.waitForConnected(2000));
        next = &tcpNext;
    } else {
        localNext.connectToServer(name);
        QVERIFY(localNext.waitForConnected(2000));
    }
    // A new client gets through, which shows the recovered server works end to end.
    send(next, wireFrame(2, "back again"));
    QTRY_VERIFY_WITH_TIMEOUT(shownTexts(&w).contains("back again"), 5000);
}

// Another user's program must not write into this user's console.
void TstLogWindow::otherUsersClientRefused()
{
    // Skipped unless this process can start a child as another user.
    if (!ForeignPeer::canSwitchUser())
        QSKIP("a client of another user needs root to start");
    LogWindow w;
    QVERIFY(w.startLocal());
    QVERIFY(waitForLines(&w, 1));
    ForeignPeer::Child other;
    QVERIFY(other.connectAndSend(LogFrame::localServerName(),
                                 wireFrame(1, "[12:00:00.000] injected"), 500));
    const QString refused = QStringLiteral("!!! Refused a local connection of user %1 !!!")
                                .arg(ForeignPeer::otherUserName());
    QTRY_VERIFY(shownTexts(&w).contains(refused));
    // The foreign child did connect once; the refusal happens after the connection is made.
    QCOMPARE(other.result().connections, 1);
    QTest::qWait(50);
    // The frame it sent never becomes a line.
    QVERIFY(!shownTexts(&w).join('\n').contains("injected"));
}

// Neither XDG_RUNTIME_DIR nor the fallback is private: no socket, and the window says why.
void TstLogWindow::noSocketWithoutPrivateFolder()
{
    const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    auto restore = qScopeGuard([&]() {
        qputenv("XDG_RUNTIME_DIR", xdg);
        qunsetenv("TMPDIR");
    });
    QTemporaryDir tmp;
    // The fallback folder under TMPDIR, named after the effective user id.
    const QString own = tmp.path() + QStringLiteral("/quorvane-") + QString::number(::geteuid());
    QVERIFY(QDir(tmp.path()).mkdir(QStringLiteral("open")));
    // The fallback path is a symbolic link to an ordinary folder, so the window must not treat it
    // as private.
    QVERIFY(QFile::link(tmp.path() + QStringLiteral("/open"), own));
    // Without XDG_RUNTIME_DIR, only the fallback under the temporary TMPDIR is left.
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));

    LogWindow w;
    QVERIFY(!w.startLocal());
    QVERIFY(waitForLines(&w, 1));
    const QString line = shownTexts(&w).value(0);
    QVERIFY2(line.startsWith(QStringLiteral("!!! Could not start the local server (no private "
                                            "runtime folder: ")),
             qPrintable(line));
    // The message names the rejected path.
    QVERIFY2(line.contains(own), qPrintable(line));
    // Nothing new appears in the folder: only the folder and the link made above, and no socket.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
             (QStringList { QStringLiteral("open"), own.section('/', -1) }));
}

QTEST_MAIN(TstLogWindow)
#include "tst_logwindow.moc"
