// SPDX-License-Identifier: Apache-2.0
#include "apptest.h"
#include "procenv.h"
#include "quorflash.h"
#include "serialfilter.h"
#include "settings.h"
#include "singleapplication.h"
#include "startup.h"

#include <QComboBox>

#include <memory>

// A later start hands its argument to the running instance and ends.
class TestSingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit TestSingleInstance(TestEnvironment *env)
        : m_env(env)
    {
    }

private slots:
    void secondStartHandsOverPath();
    void handOverToThisInstance_data();
    void handOverToThisInstance();

private:
    TestEnvironment *m_env;
};

namespace {

QList<PortInfo> noPorts()
{
    return {};
}

// Starts the real program in this test's environment (it finds this process as the
// running instance) and waits for its end while this process keeps serving events.
int startSecond(const QString &workDir, const QString &argument)
{
    QProcess second;
    second.setWorkingDirectory(workDir);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(ProgramEnv::program(), { argument });
    QElapsedTimer clock;
    clock.start();
    while (second.state() != QProcess::NotRunning && clock.elapsed() < 15000)
        QTest::qWait(20);
    if (second.state() != QProcess::NotRunning) {
        second.kill();
        second.waitForFinished(3000);
        return -1;
    }
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
}

} // namespace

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

// This process is the running instance, built as the program builds it; later starts are
// the real program, started from a folder of their own with relative paths.
void TestSingleInstance::handOverToThisInstance_data()
{
    QTest::addColumn<bool>("duringStartupBox");
    QTest::addColumn<QStringList>("handOvers"); // relative to the second start's folder
    QTest::addColumn<QString>("selected");
    QTest::newRow("window up") << false << QStringList { "rel.qfw" } << "Heron.v2.40.hhhh";
    QTest::newRow("during start-up box") << true << QStringList { "rel.qfw" } << "Heron.v2.40.hhhh";
    QTest::newRow("two during start-up box, in order")
        << true << QStringList { "rel.qfw", "../other.qfw" } << "Wren.v3.01.wwww";
}

void TestSingleInstance::handOverToThisInstance()
{
    QFETCH(bool, duringStartupBox);
    QFETCH(QStringList, handOvers);
    QFETCH(QString, selected);
    auto *app = qobject_cast<SingleApplication *>(qApp);
    QVERIFY(app && !app->isRunning());
    QuorFlash::setPortLister(&noPorts);
    // A file of the same name in this instance's own folder must not be the one taken.
    QVERIFY(QDir::setCurrent(m_env->root()));
    QVERIFY(Qfw::write(m_env->root() + "/rel.qfw", Qfw::container(6, 9, 0x99, "zzzz")));

    QDir(m_env->appData() + "/quorvane").removeRecursively();
    QDir().mkpath(m_env->store());
    if (!duringStartupBox) // a stored file means no start-up box
        QVERIFY(Qfw::write(m_env->store() + "w.qfw", Qfw::container(1, 2, 0x30, "aaaa")));
    const QString work = m_env->root() + "/work";
    QDir().mkpath(work);
    QVERIFY(Qfw::write(work + "/rel.qfw", Qfw::container(5, 2, 0x40, "hhhh")));
    QVERIFY(Qfw::write(m_env->root() + "/other.qfw", Qfw::container(1, 3, 0x01, "wwww")));

    ModalAnswerer answers;
    QList<int> exits;
    bool startupBoxUp = false;
    answers.beforeBox([&](QMessageBox *box) {
        if (box->windowTitle() != QLatin1String("Importing Firmware"))
            return;
        startupBoxUp = true;
        for (const QString &arg : handOvers)
            exits << startSecond(work, arg);
    });

    SerialFilter filter;
    Settings settings;
    std::unique_ptr<QuorFlash> window = openMainWindow(*app, &filter, &settings, QString());
    QCOMPARE(startupBoxUp, duringStartupBox);
    if (!duringStartupBox) {
        for (const QString &arg : handOvers)
            exits << startSecond(work, arg);
    }
    QCOMPARE(exits.size(), handOvers.size());
    QCOMPARE(exits.count(0), handOvers.size()); // each second start ended at once with 0

    QVERIFY(QFile::exists(m_env->store() + "Heron.v2.40.hhhh.qfw"));
    QVERIFY(!QDir(m_env->store()).entryList().join(' ').contains("zzzz"));
    QCOMPARE(window->findChild<QComboBox *>("CBfirmware")->currentText(), selected);
    if (handOvers.size() > 1)
        QVERIFY(QFile::exists(m_env->store() + "Wren.v3.01.wwww.qfw"));
    QVERIFY(!app->isHoldingMessages());
    QCOMPARE(answers.titles().count("Importing Firmware"), int(duringStartupBox));
}

int main(int argc, char **argv)
{
    TestEnvironment env;
    SingleApplication app(argc, argv, QStringLiteral("quorflash"));
    TestSingleInstance tc(&env);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_singleinstance.moc"
