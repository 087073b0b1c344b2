// SPDX-License-Identifier: Apache-2.0
#include "logcategories.h"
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
    void speedKeys_data();
    void speedKeys();
    void unknownRate();

private:
    QTemporaryDir m_config;
};

void TstSettings::initTestCase()
{
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
    QStandardPaths::setTestModeEnabled(false);
    LogCategories::enableAllDebug(); // "Settings stored" is a debug line
}

void TstSettings::firstStart()
{
    Settings s;
    QVERIFY(s.speedSwitch(115200)); // a new record has 115200 on ...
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
    QVERIFY(b.speedSwitch(921600));
    QVERIFY(b.speedSwitch(2764800));
    QVERIFY(!b.speedSwitch(115200));
    QVERIFY(!b.speedSwitch(1843200));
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
    s.setSpeedSwitch(500000, true);
    s.save("half");
    Settings t;
    t.setSpeedSwitch(500000, false);
    t.load("half");
    QVERIFY(!t.speedSwitch(500000));
    QSettings raw(QSettings::NativeFormat, QSettings::UserScope, "quorvane", "half");
    for (const QString &k : raw.allKeys())
        QVERIFY2(!k.contains("500000"), qPrintable(k));
}

// Each speed lands under its own key and comes back into its own switch only.
void TstSettings::speedKeys_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<QString>("key");
    QTest::newRow("2764800") << 2764800 << "bl2764800";
    QTest::newRow("1843200") << 1843200 << "bl1843200";
    QTest::newRow("1382400") << 1382400 << "bl1382400";
    QTest::newRow("921600") << 921600 << "bl921600";
    QTest::newRow("460800") << 460800 << "bl460800";
    QTest::newRow("230400") << 230400 << "bl230400";
    QTest::newRow("128000") << 128000 << "bl128000";
    QTest::newRow("115200") << 115200 << "bl115200";
}

void TstSettings::speedKeys()
{
    QFETCH(int, baud);
    QFETCH(QString, key);
    const QString app = QStringLiteral("speed") + key;
    const QStringList keys = { "bl2764800", "bl1843200", "bl1382400", "bl921600",
                               "bl460800",  "bl230400",  "bl128000",  "bl115200" };

    Settings a;
    for (int other : Settings::speeds)
        a.setSpeedSwitch(other, other == baud);
    a.save(app);
    {
        QSettings raw(QSettings::NativeFormat, QSettings::UserScope, "quorvane", app);
        for (const QString &k : keys) {
            QVERIFY2(raw.contains(k), qPrintable(k));
            QCOMPARE(raw.value(k).toBool(), k == key);
        }
        // Written only as a lone switch, so a key mix-up on loading shows as well.
        raw.clear();
        raw.setValue(key, true);
    }

    Settings b;
    b.load(app);
    for (int other : Settings::speeds)
        QVERIFY2(b.speedSwitch(other) == (other == baud), qPrintable(QString::number(other)));
}

void TstSettings::unknownRate()
{
    Settings s;
    s.setSpeedSwitch(57600, true);
    QVERIFY(!s.speedSwitch(57600));
    QCOMPARE(s.allowedRates(), QSet<int>({ 115200 }));
}

QTEST_GUILESS_MAIN(TstSettings)
#include "tst_settings.moc"
