#include "settings.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// Each test case works on its own application name in a private config folder.
class TstSettings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void firstStart();
    void roundTrip();
    void passwordNeverWritten();
    void switch500000NotStored();

private:
    QTemporaryDir m_config;
};

void TstSettings::initTestCase()
{
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
    QStandardPaths::setTestModeEnabled(false);
}

void TstSettings::firstStart()
{
    Settings s;
    QVERIFY(s.bl115200()); // a new record has 115200 on ...
    s.setPort("stale");
    s.load("fresh");
    QVERIFY(s.port().isEmpty()); // ... loading an empty store clears every stored field
    QCOMPARE(s.rpcPort(), 0);
    for (int baud : Settings::speeds)
        QVERIFY2(!s.speedSwitch(baud), qPrintable(QString::number(baud)));
}

void TstSettings::roundTrip()
{
    Settings a;
    a.setCpuBoard("Plover");
    a.setPort("/dev/ttyUSB0");
    a.setRpcPort(8080);
    a.setFpgaSlot(3);
    a.setCpuAutostart(true);
    a.setSpeedSwitch(921600, true);
    a.setSpeedSwitch(115200, false);
    a.setSpeedSwitch(2764800, true);
    a.save("roundtrip");

    QSettings raw(QSettings::NativeFormat, QSettings::UserScope, "quorvane", "roundtrip");
    QVERIFY(raw.fileName().startsWith(m_config.path()));
    QCOMPARE(raw.value("port").toString(), QString("/dev/ttyUSB0"));

    Settings b;
    b.load("roundtrip");
    QCOMPARE(b.cpuBoard(), QString("Plover"));
    QCOMPARE(b.port(), QString("/dev/ttyUSB0"));
    QCOMPARE(b.rpcPort(), 8080);
    QCOMPARE(b.fpgaSlot(), 3);
    QVERIFY(b.cpuAutostart());
    QVERIFY(b.bl921600());
    QVERIFY(b.bl2764800());
    QVERIFY(!b.bl115200());
    QVERIFY(!b.bl1843200());
}

void TstSettings::passwordNeverWritten()
{
    {
        QSettings raw(QSettings::NativeFormat, QSettings::UserScope, "quorvane", "pw");
        raw.setValue("rpcpassword", "s3cret");
    }
    Settings s;
    s.load("pw");
    QCOMPARE(s.rpcPassword(), QString("s3cret"));
    s.setRpcPassword("changed in memory");
    QTest::ignoreMessage(QtDebugMsg, "Settings stored");
    s.save("pw");
    QSettings raw(QSettings::NativeFormat, QSettings::UserScope, "quorvane", "pw");
    QCOMPARE(raw.value("rpcpassword").toString(), QString("s3cret"));

    // A store without a password gets none written.
    Settings t;
    t.setRpcPassword("never");
    t.save("pw2");
    QSettings raw2(QSettings::NativeFormat, QSettings::UserScope, "quorvane", "pw2");
    QVERIFY(!raw2.contains("rpcpassword"));
}

void TstSettings::switch500000NotStored()
{
    Settings s;
    s.setBl500000(true);
    s.save("half");
    Settings t;
    t.setBl500000(false);
    t.load("half");
    QVERIFY(!t.bl500000());
    QSettings raw(QSettings::NativeFormat, QSettings::UserScope, "quorvane", "half");
    for (const QString &k : raw.allKeys())
        QVERIFY2(!k.contains("500000"), qPrintable(k));
}

QTEST_GUILESS_MAIN(TstSettings)
#include "tst_settings.moc"
