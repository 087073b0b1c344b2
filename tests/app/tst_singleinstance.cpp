#include "apptest.h"
#include "procenv.h"

// Two real processes: a later start hands its argument to the running one and ends.
class TestSingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit TestSingleInstance(TestEnvironment *) { }

private slots:
    void secondStartHandsOverPath();
};

void TestSingleInstance::secondStartHandsOverPath()
{
    QVERIFY(QFile::exists(ProgramEnv::program()));
    ProgramEnv env;
    QDir().mkpath(env.store());
    QVERIFY(Qfw::write(env.store() + "w.qfw", Qfw::container(1, 2, 0x30, "aaaa")));

    QProcess first;
    env.start(first, {});
    QByteArray firstLog;
    QVERIFY2(ProgramEnv::waitForStderr(first, "QFT: 340 x", &firstLog), firstLog.constData());

    const QString path = env.root() + "/heron firmware.bin";
    QVERIFY(Qfw::write(path, Qfw::container(5, 2, 0x40, "hhhh", "handed over")));
    QProcess second;
    env.start(second, { path });
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(!second.readAllStandardError().contains("QFT: 340 x")); // no window of its own

    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(env.store() + "Heron.v2.40.hhhh.qfw"), 10000);

    // An empty message only brings the running window to the front.
    QProcess third;
    env.start(third, {});
    QVERIFY(third.waitForFinished(15000));
    QCOMPARE(third.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);

    first.kill();
    first.waitForFinished(5000);
}

QUOR_APP_TEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
