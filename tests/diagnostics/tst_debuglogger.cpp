/*
 * Tests the debug logger's client against a console that listens on a local socket in a private
 * runtime folder. initTestCase points XDG_RUNTIME_DIR at an owner-only temporary folder before any
 * logger exists, so every socket name resolves there. framesReachConsole creates the logger, and
 * that instance lives on into linesOfOtherThreadsKeepTheirOrder, which needs it to reconnect after
 * the first console has gone, so the slots must run in their declared order. Frames are decoded
 * with FrameReader, and each text starts with a 15-byte stamp, "[hh:mm:ss.zzz] ", which the checks
 * cut off with mid(15).
 */
#include "debuglogger.h"
#include "framereader.h"
#include "logcategories.h"
#include "logframe.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

class TstDebugLogger : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void serverNameIsPrivate();
    void framesReachConsole();
    void linesOfOtherThreadsKeepTheirOrder();
    void frameEncoding();

private:
    QTemporaryDir m_runtime;
};

void TstDebugLogger::initTestCase()
{
    QVERIFY(m_runtime.isValid());
    // Owner-only access, as in tst_runtimedir, where an XDG_RUNTIME_DIR with mode 0755 is not
    // used.
    QFile::setPermissions(m_runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Must be set before the first call to LogFrame::localServerName, which the tests below expect
    // to lie under this folder.
    qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
}

void TstDebugLogger::serverNameIsPrivate()
{
    const QString name = LogFrame::localServerName();
    QCOMPARE(name, QDir(m_runtime.path()).filePath("quorvaneLogScope"));
}

void TstDebugLogger::framesReachConsole()
{
    QLocalServer server;
    QVERIFY(server.listen(LogFrame::localServerName()));

    // No instance exists yet, so this line never reaches the console, and the four frames read
    // below are the greeting plus the three messages logged after the connection.
    DebugLogger::log(lcApp(), DebugLogger::Info, "before create"); // stderr only
    DebugLogger::create();
    QVERIFY(server.waitForNewConnection(2000));
    QLocalSocket *console = server.nextPendingConnection();
    QVERIFY(console);
    QVERIFY(DebugLogger::instance()->isConnected());

    // An empty message still gives a frame holding only the stamp and its blank, which is 15
    // bytes.
    DebugLogger::log(lcApp(), DebugLogger::Warning, QString());
    // The text is sent as given, and the placeholders are not filled in.
    DebugLogger::log(lcApp(), DebugLogger::Error, "rate %1 and %2 stay");
    DebugLogger::log(lcApp(), 7, QString::fromUtf8("Gr\xc3\xbc\xc3\x9f \xe2\x82\xac"));

    FrameReader reader;
    // QTRY re-evaluates the whole expression, and the comma operator feeds whatever has arrived
    // before counting, so frames split across reads are joined up.
    QTRY_VERIFY_WITH_TIMEOUT((reader.feed(console->readAll()), reader.frames.size() >= 4), 5000);
    QCOMPARE(reader.frames.size(), 4);

    const QRegularExpression stamp("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] ");
    for (const auto &f : reader.frames)
        QVERIFY2(stamp.match(QString::fromUtf8(f.second)).hasMatch(), f.second.constData());

    // The greeting comes first, at level 0, and ends with the path of the running executable.
    QCOMPARE(reader.frames[0].first, 0);
    QVERIFY(reader.frames[0].second.mid(15).startsWith("Applikation: "));
    QVERIFY(reader.frames[0].second.endsWith(QCoreApplication::applicationFilePath().toUtf8()));

    QCOMPARE(reader.frames[1].first, 3);
    QCOMPARE(reader.frames[1].second.size(), 15); // stamp and one blank only

    QCOMPARE(reader.frames[2].first, 4);
    QCOMPARE(reader.frames[2].second.mid(15), QByteArray("rate %1 and %2 stay"));

    QCOMPARE(reader.frames[3].first, 7); // levels are passed through unchecked
    QCOMPARE(reader.frames[3].second.mid(15), QByteArray("Gr\xc3\xbc\xc3\x9f \xe2\x82\xac"));

    // Console gone: messages are dropped quietly, no reconnect before 5 s.
    console->close();
    server.close();
    // The disconnect is noticed only through the event loop, so the check polls.
    QTRY_VERIFY(!DebugLogger::instance()->isConnected());
    DebugLogger::log(lcApp(), DebugLogger::Info, "dropped");
    QCoreApplication::processEvents();
    // Still disconnected after a log call and an event pass, because the back-off keeps the client
    // from retrying at once.
    QVERIFY(!DebugLogger::instance()->isConnected());
}

void TstDebugLogger::linesOfOtherThreadsKeepTheirOrder()
{
    // Two threads log while the logger's thread is busy: every line arrives, each thread's
    // in its order, in whole frames.
    QLocalServer server;
    QVERIFY(server.listen(LogFrame::localServerName()));
    // The console of the test before has gone: the client connects again after its back-off.
    QTRY_VERIFY_WITH_TIMEOUT(
        (DebugLogger::log(lcApp(), DebugLogger::Info, "knock"), server.hasPendingConnections()),
        7000);
    QLocalSocket *console = server.nextPendingConnection();
    QVERIFY(console);
    constexpr int Lines = 2000;
    auto writer = [](char name) {
        for (int i = 0; i < Lines; ++i)
            DebugLogger::log(lcApp(), DebugLogger::Debug, QStringLiteral("%1 %2").arg(name).arg(i));
    };
    QThread *a = QThread::create(writer, 'a');
    QThread *b = QThread::create(writer, 'b');
    a->start();
    b->start();
    QVERIFY(a->wait(10000) && b->wait(10000));
    delete a;
    delete b;
    FrameReader reader;
    // Counts only the lines from the two threads, leaving out the greeting and the knocks.
    auto counted = [&] {
        reader.feed(console->readAll());
        int n = 0;
        for (const auto &f : reader.frames)
            n += f.second.mid(15).startsWith("a ") || f.second.mid(15).startsWith("b ");
        return n;
    };
    QTRY_COMPARE_WITH_TIMEOUT(counted(), 2 * Lines, 10000);
    int next[2] = { 0, 0 };
    for (const auto &f : reader.frames) {
        const QByteArray text = f.second.mid(15);
        if (!text.startsWith("a ") && !text.startsWith("b "))
            continue;
        // text.at(0) - 'a' is 0 for "a …" and 1 for "b …". For example, "b 17" must be the 18th b
        // line, with next[1] == 17.
        int &expected = next[text.at(0) - 'a'];
        QCOMPARE(text.mid(2).toInt(), expected);
        ++expected;
    }
    server.close();
}

void TstDebugLogger::frameEncoding()
{
    const QByteArray f = LogFrame::encode(-1, "abc");
    // -1 as a little-endian 32-bit integer gives ffffffff, then the length 3 gives 03000000, then
    // the bytes of "abc".
    QCOMPARE(f.toHex(), QByteArray("ffffffff03000000616263"));
}

QTEST_GUILESS_MAIN(TstDebugLogger)
#include "tst_debuglogger.moc"
