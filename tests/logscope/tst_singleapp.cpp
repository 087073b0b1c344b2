// SPDX-License-Identifier: Apache-2.0
#include "foreignpeer.h"
#include "singleapplication.h"

#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

namespace {

// Each helper gets this as its id, and the runtime-folder lookups below match file names that
// start with it, then digits and a dash.
const char *const AppId = "quorSingleAppTest";

// One helper process with its stdout collected line by line.
struct Helper
{
    QProcess proc;
    // Complete stdout lines, trimmed; stderr is forwarded rather than collected, so only stdout
    // reaches this list.
    QStringList lines;

    explicit Helper(const QStringList &args)
    {
        proc.setProgram(QStringLiteral(SINGLEAPP_HELPER));
        proc.setArguments(args);
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc.start();
    }
    ~Helper()
    {
        // Resumes a helper a test may have stopped with SIGSTOP, then kills it and waits up to 3 s
        // so no helper outlives its test.
        if (proc.state() != QProcess::NotRunning) {
            ::kill(pid_t(proc.processId()), SIGCONT);
            proc.kill();
            proc.waitForFinished(3000);
        }
    }
    void collect()
    {
        // Only complete lines are taken; a partial line stays buffered in the process until its
        // newline arrives.
        while (proc.canReadLine())
            lines << QString::fromUtf8(proc.readLine()).trimmed();
    }
    bool waitFor(const QString &line, int ms = 10000)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            collect();
            if (lines.contains(line))
                return true;
            // Since && binds tighter than ||, this gives up after the timeout, or once the process
            // has ended with no whole line left to read, re-checking the list once more.
            if (t.elapsed() > ms || proc.state() == QProcess::NotRunning && !proc.canReadLine())
                return lines.contains(line);
            // Polls in 100 ms steps so the timeout and the process state are re-checked even if no
            // output comes.
            proc.waitForReadyRead(100);
        }
    }
    // Used for the "primary" line, whose remainder the tests do not check.
    bool waitForPrefix(const QString &prefix, int ms = 10000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            collect();
            for (const QString &l : qAsConst(lines))
                if (l.startsWith(prefix))
                    return true;
            if (proc.state() == QProcess::NotRunning)
                break;
            proc.waitForReadyRead(100);
        }
        collect();
        return false;
    }
    // Runs to the end and returns its exit code.
    int finish(int ms = 15000)
    {
        // -1 marks a timeout and cannot be confused with the exit codes 0 and 2 the tests expect.
        if (!proc.waitForFinished(ms))
            return -1;
        collect();
        return proc.exitCode();
    }
};

// Helper argv is id, message, timeout in ms; for example, args("x") gives {"quorSingleAppTest",
// "x", "5000"}.
QStringList args(const QString &message, int timeout = 5000)
{
    return { QString::fromLatin1(AppId), message, QString::number(timeout) };
}

// The lock file and socket of the test's instances in the runtime folder (by suffix).
QString instanceFile(const QString &suffix)
{
    const QDir runtime(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    // QDir::System is needed so sockets are listed alongside the regular lock file.
    const QStringList names
        = runtime
              .entryList({ QStringLiteral("quorSingleAppTest-*") + suffix },
                         QDir::System | QDir::Files)
              .filter(QRegularExpression(QStringLiteral("^quorSingleAppTest-\\d+-")));
    // Zero or several matches give an empty string, which callers reject with isEmpty().
    return names.size() == 1 ? runtime.filePath(names.first()) : QString();
}

} // namespace

class TstSingleApp : public QObject
{
    Q_OBJECT
private slots:
    void handOver_data();
    void handOver();
    void staleLockOfKilledInstance();
    void liveInstanceNotTakenOver();
    void activatesOnMessage();
    void heldMessagesArriveInOrderOnRelease();
    void noHandOverToOtherUsersInstance();
    void otherUsersMessageIgnored();
};

void TstSingleApp::handOver_data()
{
    QTest::addColumn<QString>("message");
    // Rows cover an empty message, a path with a space and non-ASCII characters, and the word
    // "raise".
    QTest::newRow("empty") << QString();
    QTest::newRow("path") << QStringLiteral("/tmp/with space/Grüß €.qfw");
    QTest::newRow("raise") << QStringLiteral("raise");
}

void TstSingleApp::handOver()
{
    QFETCH(QString, message);
    // The first helper becomes primary and stays up until a later helper sends it "quit".
    Helper first(args(QStringLiteral("quit")));
    QVERIFY(first.waitForPrefix(QStringLiteral("primary")));

    Helper second(args(message));
    // The second helper finds the primary, so it exits 0 after printing only "delivered".
    QCOMPARE(second.finish(), 0);
    QCOMPARE(second.lines, QStringList { QStringLiteral("delivered") });
    QVERIFY(first.waitFor(QStringLiteral("received:") + message));

    Helper third(args(QStringLiteral("quit")));
    QCOMPARE(third.finish(), 0);
    QCOMPARE(first.finish(), 0);
}

void TstSingleApp::staleLockOfKilledInstance()
{
    QString lockPath;
    {
        Helper crashed(args(QStringLiteral("quit")));
        QVERIFY(crashed.waitForPrefix(QStringLiteral("primary")));
        crashed.proc.kill(); // SIGKILL: no clean-up of lock or socket
        QVERIFY(crashed.proc.waitForFinished(5000));
    }
    const QDir runtime(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    QStringList left
        = runtime.entryList({ QStringLiteral("quorSingleAppTest-*") }, QDir::System | QDir::Files);
    left = left.filter(QRegularExpression(QStringLiteral("^quorSingleAppTest-\\d+-")));
    QVERIFY2(left.size() == 2, qPrintable(left.join(' '))); // lock file and socket stay behind

    // The stale lock and socket must not stop a new helper from becoming primary and receiving
    // messages.
    Helper next(args(QStringLiteral("quit")));
    QVERIFY(next.waitForPrefix(QStringLiteral("primary")));
    Helper sender(args(QStringLiteral("after crash")));
    QCOMPARE(sender.finish(), 0);
    QVERIFY(next.waitFor(QStringLiteral("received:after crash")));
    Helper quitter(args(QStringLiteral("quit")));
    QCOMPARE(quitter.finish(), 0);
    QCOMPARE(next.finish(), 0);
}

void TstSingleApp::liveInstanceNotTakenOver()
{
    Helper live(args(QStringLiteral("quit")));
    QVERIFY(live.waitForPrefix(QStringLiteral("primary")));
    // A stopped instance still holds its lock: a later start must give up after its
    // timeout without replacing the socket.
    ::kill(pid_t(live.proc.processId()), SIGSTOP);
    // With a 300 ms timeout, exit code 2 plus "standalone" means it gave up delivering and ran on
    // its own.
    Helper late(args(QStringLiteral("while stopped"), 300));
    QCOMPARE(late.finish(), 2);
    QCOMPARE(late.lines, QStringList { QStringLiteral("standalone") });
    ::kill(pid_t(live.proc.processId()), SIGCONT);

    // The stopped instance's socket was not replaced, so after SIGCONT messages still reach it.
    Helper sender(args(QStringLiteral("after resume")));
    QCOMPARE(sender.finish(), 0);
    QVERIFY(live.waitFor(QStringLiteral("received:after resume")));
    Helper quitter(args(QStringLiteral("quit")));
    QCOMPARE(quitter.finish(), 0);
    QCOMPARE(live.finish(), 0);
}

void TstSingleApp::activatesOnMessage()
{
    auto *app = qobject_cast<SingleApplication *>(qApp);
    // The in-process instance must have found no other instance running under its id.
    QVERIFY(app && !app->isRunning());
    QWidget window;
    window.show();
    // Starting minimized lets the check below show that the message activated the window.
    window.setWindowState(Qt::WindowMinimized);
    app->setActivationWindow(&window);
    QSignalSpy spy(app, &SingleApplication::messageReceived);

    QProcess second;
    // Using app->id() targets the in-process instance, not the AppId helpers.
    second.start(QStringLiteral(SINGLEAPP_HELPER), { app->id(), QStringLiteral("raise") });
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("raise"));
    QVERIFY(!(window.windowState() & Qt::WindowMinimized));
    // The helper may already have exited while the spy was being polled.
    QVERIFY(second.state() == QProcess::NotRunning || second.waitForFinished(10000));
    QCOMPARE(second.readAllStandardOutput().trimmed(), QByteArray("delivered"));
    QCOMPARE(second.exitCode(), 0);
    // Clears the pointer before the stack window is destroyed, so later tests do not activate it.
    app->setActivationWindow(nullptr);
}

void TstSingleApp::heldMessagesArriveInOrderOnRelease()
{
    auto *app = qobject_cast<SingleApplication *>(qApp);
    QVERIFY(app && !app->isRunning());
    QSignalSpy spy(app, &SingleApplication::messageReceived);
    app->holdMessages();
    const QStringList sent { QStringLiteral("one"), QStringLiteral("two") };
    for (const QString &message : sent) {
        QProcess second;
        second.start(QStringLiteral(SINGLEAPP_HELPER), { app->id(), message });
        // The sender is answered while the message is held: it must not wait for the release.
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 10000);
        QCOMPARE(second.readAllStandardOutput().trimmed(), QByteArray("delivered"));
    }
    // While held, the messages must not be emitted at all.
    QCOMPARE(spy.count(), 0);

    app->releaseMessages();
    // Both signals are counted right after the call, with no waiting, so release emits them
    // synchronously and in arrival order.
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toString(), sent.at(0));
    QCOMPARE(spy.at(1).at(0).toString(), sent.at(1));

    QProcess after;
    // Once released, a new message is emitted as it arrives.
    after.start(QStringLiteral(SINGLEAPP_HELPER), { app->id(), QStringLiteral("three") });
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 3, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(after.state(), QProcess::NotRunning, 10000);
}

// Another user's lock and socket at the instance's names (as when the runtime folder was the
// shared one): the start's file must not go to them.
void TstSingleApp::noHandOverToOtherUsersInstance()
{
    if (!ForeignPeer::canSwitchUser())
        QSKIP("an instance of another user needs root to start");
    {
        Helper crashed(args(QStringLiteral("quit")));
        QVERIFY(crashed.waitForPrefix(QStringLiteral("primary")));
        crashed.proc.kill();
        QVERIFY(crashed.proc.waitForFinished(5000));
    }
    // After SIGKILL, exactly one lock file and one socket should remain for the killed helper.
    const QString lockPath = instanceFile(QStringLiteral(".lock"));
    const QString socketPath = instanceFile(QStringLiteral(".sock"));
    QVERIFY(!lockPath.isEmpty() && !socketPath.isEmpty());
    // The lock held by a live process, the socket served by the other user.
    QLockFile lock(lockPath);
    // The dead helper's lock is taken by this live process, so a new start must treat the instance
    // as running.
    QVERIFY(lock.tryLock(0));
    // The old socket is removed so the other user's child can listen at the same path.
    QVERIFY(QFile::remove(socketPath));
    ForeignPeer::Child other;
    QVERIFY(other.listen(socketPath, 2000));

    // A 1000 ms timeout keeps the expected fallback to standalone mode short.
    Helper start(args(QStringLiteral("/home/anna/Board.v1.2.3.qfw"), 1000));
    QCOMPARE(start.finish(), 2);
    QCOMPARE(start.lines, QStringList { QStringLiteral("standalone") });
    const ForeignPeer::Tally got = other.result();
    QCOMPARE(got.connections, 1); // it did reach the socket
    QCOMPARE(got.bytes, 0);
    lock.unlock();
}

// A client of another user reaching the instance's socket gets no receipt and delivers nothing.
void TstSingleApp::otherUsersMessageIgnored()
{
    if (!ForeignPeer::canSwitchUser())
        QSKIP("a client of another user needs root to start");
    Helper first(args(QStringLiteral("quit")));
    QVERIFY(first.waitForPrefix(QStringLiteral("primary")));
    // The live primary's socket is what the foreign client connects to.
    const QString socketPath = instanceFile(QStringLiteral(".sock"));
    QVERIFY(!socketPath.isEmpty());

    const QByteArray message("raise");
    // A 4-byte length header followed by the text; for "raise" it is 0,0,0,5, which only encodes
    // lengths below 256.
    QByteArray frame(4, 0);
    frame[3] = char(message.size());
    ForeignPeer::Child other;
    QVERIFY(other.connectAndSend(socketPath, frame + message, 1000));
    const ForeignPeer::Tally got = other.result();
    QCOMPARE(got.connections, 1);
    QCOMPARE(got.bytes, 0); // no receipt

    Helper quitter(args(QStringLiteral("quit")));
    QCOMPARE(quitter.finish(), 0);
    QCOMPARE(first.finish(), 0);
    // The primary's log must show that the foreign message was never delivered.
    QVERIFY2(!first.lines.contains(QStringLiteral("received:raise")),
             qPrintable(first.lines.join('\n')));
}

int main(int argc, char **argv)
{
    // Private runtime directory, as the user's own would be.
    QTemporaryDir runtime;
    // Owner-only permissions, matching a per-user runtime folder.
    QFile::setPermissions(runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Set before the in-process instance is built, and inherited by every helper started through
    // QProcess.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    // Its id differs from AppId, so the helpers' instances never hand messages to this one.
    SingleApplication app(argc, argv, QStringLiteral("quorSingleAppTest-inproc"));
    TstSingleApp test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleapp.moc"
