// SPDX-License-Identifier: Apache-2.0
#include "singleapplication.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

namespace {

const char *const AppId = "quorSingleAppTest";

// One helper process with its stdout collected line by line.
struct Helper
{
    QProcess proc;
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
        if (proc.state() != QProcess::NotRunning) {
            ::kill(pid_t(proc.processId()), SIGCONT);
            proc.kill();
            proc.waitForFinished(3000);
        }
    }
    void collect()
    {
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
            if (t.elapsed() > ms || proc.state() == QProcess::NotRunning && !proc.canReadLine())
                return lines.contains(line);
            proc.waitForReadyRead(100);
        }
    }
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
        if (!proc.waitForFinished(ms))
            return -1;
        collect();
        return proc.exitCode();
    }
};

QStringList args(const QString &message, int timeout = 5000)
{
    return { QString::fromLatin1(AppId), message, QString::number(timeout) };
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
};

void TstSingleApp::handOver_data()
{
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << QString();
    QTest::newRow("path") << QStringLiteral("/tmp/with space/Grüß €.qfw");
    QTest::newRow("raise") << QStringLiteral("raise");
}

void TstSingleApp::handOver()
{
    QFETCH(QString, message);
    Helper first(args(QStringLiteral("quit")));
    QVERIFY(first.waitForPrefix(QStringLiteral("primary")));

    Helper second(args(message));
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
    Helper late(args(QStringLiteral("while stopped"), 300));
    QCOMPARE(late.finish(), 2);
    QCOMPARE(late.lines, QStringList { QStringLiteral("standalone") });
    ::kill(pid_t(live.proc.processId()), SIGCONT);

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
    QVERIFY(app && !app->isRunning());
    QWidget window;
    window.show();
    window.setWindowState(Qt::WindowMinimized);
    app->setActivationWindow(&window);
    QSignalSpy spy(app, &SingleApplication::messageReceived);

    QProcess second;
    second.start(QStringLiteral(SINGLEAPP_HELPER), { app->id(), QStringLiteral("raise") });
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("raise"));
    QVERIFY(!(window.windowState() & Qt::WindowMinimized));
    QVERIFY(second.state() == QProcess::NotRunning || second.waitForFinished(10000));
    QCOMPARE(second.readAllStandardOutput().trimmed(), QByteArray("delivered"));
    QCOMPARE(second.exitCode(), 0);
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
    QCOMPARE(spy.count(), 0);

    app->releaseMessages();
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toString(), sent.at(0));
    QCOMPARE(spy.at(1).at(0).toString(), sent.at(1));

    QProcess after;
    after.start(QStringLiteral(SINGLEAPP_HELPER), { app->id(), QStringLiteral("three") });
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 3, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(after.state(), QProcess::NotRunning, 10000);
}

int main(int argc, char **argv)
{
    // Private runtime directory, as the user's own would be.
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    SingleApplication app(argc, argv, QStringLiteral("quorSingleAppTest-inproc"));
    TstSingleApp test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleapp.moc"
