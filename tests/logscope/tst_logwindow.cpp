#include "debuglogger.h"
#include "logcategories.h"
#include "logdecoder.h"
#include "logframe.h"
#include "logtestsupport.h"
#include "logwindow.h"

#include <QLocalServer>
#include <QTcpSocket>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString Opened = QStringLiteral("Lokale Pipe \\\\.\\pipe\\quorvaneLogScope geöffnet");
const QString Connected = QStringLiteral("=== Verbindung wurde hergestellt ===");
const QString Closed = QStringLiteral("=== Verbindung wurde geschlossen ===");

const QColor LightBlue(138, 198, 255);

QLocalSocket *pipeClient(QObject *parent)
{
    auto *s = new QLocalSocket(parent);
    s->connectToServer(LogFrame::localServerName());
    if (!s->waitForConnected(2000))
        qWarning("client could not connect: %s", qPrintable(s->errorString()));
    return s;
}

void send(QIODevice *s, const QByteArray &bytes)
{
    s->write(bytes);
    if (auto *local = qobject_cast<QLocalSocket *>(s))
        local->flush();
    if (auto *tcp = qobject_cast<QTcpSocket *>(s))
        tcp->flush();
}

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

private:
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
    QVERIFY(waitForLines(&w, 2));
    const QByteArray f = wireFrame(3, "[12:00:00.000] drip");
    for (char byte : f) {
        send(c, QByteArray(1, byte));
        QTest::qWait(2);
    }
    QVERIFY(waitForLines(&w, 3));
    QTest::qWait(20);
    const auto lines = shownLines(&w);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0].text, Opened);
    QCOMPARE(lines[1].text, Connected);
    QCOMPARE(lines[2].text, QStringLiteral("[12:00:00.000] drip"));
    QCOMPARE(lines[2].colour, QColor(255, 255, 0));
    QCOMPARE(lines[0].colour, LightBlue); // status lines are level 0
}

void TstLogWindow::twoFramesInOneWrite()
{
    LogWindow w;
    QVERIFY(w.startLocal());
    QLocalSocket *c = pipeClient(&w);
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
    QVERIFY(waitForLines(&w, 2));
    QLocalSocket *b = pipeClient(&w);
    QVERIFY(waitForLines(&w, 3));
    // A's frame is completed after B's, so B's line comes first.
    send(a, wireFrame(1, "a1").left(9));
    QTest::qWait(20);
    send(b, wireFrame(1, "b1"));
    QVERIFY(waitForLines(&w, 4));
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
    QTRY_COMPARE(w.connectionCount(), 0);
}

void TstLogWindow::connectAndCloseWithoutData()
{
    LogWindow w;
    QVERIFY(w.startLocal());
    QLocalSocket *c = pipeClient(&w);
    c->disconnectFromServer();
    QVERIFY(waitForLines(&w, 3));
    QCOMPARE(shownTexts(&w), (QStringList { Opened, Connected, Closed }));
}

void TstLogWindow::levelColours_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("-1") << -1 << LightBlue;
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
    QVERIFY(!w.lines()->data(index, Qt::ToolTipRole).isValid());
    QVERIFY(!w.lines()->data(index, Qt::DecorationRole).isValid());
}

void TstLogWindow::badLengthClosesOnlyThatClient_data()
{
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
    send(bad,
         wireFrame(1, "before") + wireFrame(2, QByteArray(16, 'x'), length)
             + wireFrame(1, "after"));
    QTRY_COMPARE(bad->state(), QLocalSocket::UnconnectedState);
    QVERIFY(waitForLines(&w, 6));
    send(good, wireFrame(1, "still here"));
    QVERIFY(waitForLines(&w, 7));
    QCOMPARE(
        shownTexts(&w),
        (QStringList {
            Opened, Connected, Connected, "before",
            QStringLiteral("!!! Ungültige Textlänge %1, Verbindung wird getrennt !!!").arg(length),
            Closed, "still here" }));
    QCOMPARE(w.connectionCount(), 1);
}

void TstLogWindow::emptyText()
{
    LogWindow w;
    QVERIFY(w.startLocal());
    QLocalSocket *c = pipeClient(&w);
    send(c, wireFrame(2, QByteArray()) + wireFrame(1, "next"));
    QVERIFY(waitForLines(&w, 4));
    QCOMPARE(shownTexts(&w).mid(2), (QStringList { QString(), "next" }));
}

void TstLogWindow::tcpWindowsAndAddressInUse()
{
    const quint16 port = LogWindow::tcpPort();
    LogWindow first;
    QVERIFY(first.startTcp());
    QCOMPARE(shownTexts(&first),
             QStringList { QStringLiteral("TCP-Server auf Port %1 geöffnet").arg(port) });

    LogWindow second;
    QVERIFY(!second.startTcp());
    QTcpServer taken;
    QVERIFY(!taken.listen(QHostAddress::Any, port));
    QCOMPARE(shownTexts(&second),
             QStringList { QStringLiteral("!!! Konnte TCP-Server nicht starten (%1) !!!")
                               .arg(taken.errorString()) });

    // Over IPv4 and IPv6 alike.
    for (const QHostAddress &host :
         { QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6) }) {
        QTcpSocket client;
        client.connectToHost(host, port);
        if (!client.waitForConnected(2000)) {
            QVERIFY2(host.protocol() == QAbstractSocket::IPv6Protocol,
                     qPrintable(client.errorString()));
            continue; // no IPv6 on this machine
        }
        const int before = shownTexts(&first).size();
        send(&client, wireFrame(2, "over tcp"));
        QVERIFY(waitForLines(&first, before + 2));
        client.disconnectFromHost();
        QVERIFY(waitForLines(&first, before + 3));
        QCOMPARE(shownTexts(&first).mid(before), (QStringList { Connected, "over tcp", Closed }));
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
        QVERIFY(w.startLocal());
        QLocalSocket *c = pipeClient(&w);
        send(c, wireFrame(1, "after crash"));
        QVERIFY(waitForLines(&w, 3));

        // A second window of the same console does not take the pipe away.
        LogWindow again;
        QVERIFY(!again.startLocal());
        QVERIFY(shownTexts(&again)[0].startsWith("!!! Konnte lokalen Server nicht starten ("));
        send(c, wireFrame(1, "first keeps it"));
        QVERIFY(waitForLines(&w, 4));
        QCOMPARE(shownTexts(&w).size(), 4); // no probe connection reached it
    }
    QVERIFY(!QFileInfo::exists(name)); // a closed window removes its socket

    // Another live console owns the name: it keeps it.
    QLocalServer other;
    QVERIFY(other.listen(name));
    LogWindow w;
    QVERIFY(!w.startLocal());
    QLocalSocket c;
    c.connectToServer(name);
    QVERIFY(c.waitForConnected(2000));
    QVERIFY(other.waitForNewConnection(2000));
}

void TstLogWindow::flashToolLogger()
{
    LogWindow w;
    QVERIFY(w.startLocal());
    DebugLogger::create();
    QVERIFY(DebugLogger::instance()->isConnected());
    DebugLogger::log(lcApp(), DebugLogger::Warning, "QFT: could not open port [COM3]");
    DebugLogger::log(lcApp(), DebugLogger::Debug, "<i>50%</i>");
    QVERIFY(waitForLines(&w, 5));
    const auto lines = shownLines(&w);
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[1].text, Connected);
    const QRegularExpression stamp("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] ");
    QVERIFY(stamp.match(lines[2].text).hasMatch());
    QCOMPARE(lines[2].text.mid(15), "Applikation: " + QCoreApplication::applicationFilePath());
    QCOMPARE(lines[2].colour, LightBlue);
    QCOMPARE(lines[3].text.mid(15), QStringLiteral("QFT: could not open port [COM3]"));
    QCOMPARE(lines[3].colour, QColor(255, 255, 0));
    QCOMPARE(lines[4].text.mid(15), QStringLiteral("<i>50%</i>"));
    QCOMPARE(lines[4].colour, QColor(0, 255, 0));
}

void TstLogWindow::closingWindowWithClients()
{
    auto *w = new LogWindow;
    QVERIFY(w->startLocal());
    QLocalSocket stays, leaves;
    for (QLocalSocket *c : { &stays, &leaves }) {
        c->connectToServer(LogFrame::localServerName());
        QVERIFY(c->waitForConnected(2000));
    }
    QTRY_COMPARE(w->connectionCount(), 2);
    send(&stays, wireFrame(1, "half").left(10));
    leaves.disconnectFromServer();
    while (w->connectionCount() > 1)
        QCoreApplication::processEvents();
    // The dropped connection may still wait for its deletion when the window goes.
    delete w;
    QTRY_COMPARE(stays.state(), QLocalSocket::UnconnectedState);
    QTest::qWait(20);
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
    for (int i = 0; i < count; ++i)
        burst += wireFrame(i % 5, QByteArray::number(i));
    send(c, burst);
    QTRY_VERIFY_WITH_TIMEOUT(w.lines()->rowCount() >= count + 2, 20000);
    const QStringList texts = shownTexts(&w);
    QCOMPARE(texts.size(), count + 2);
    for (int i = 0; i < count; ++i)
        QCOMPARE(texts[i + 2], QString::number(i));
}

QTEST_MAIN(TstLogWindow)
#include "tst_logwindow.moc"
