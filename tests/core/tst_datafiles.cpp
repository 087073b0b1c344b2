// SPDX-License-Identifier: Apache-2.0
#include "datafiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Where the shipped files are found: the user's data folder, then the system's, then
// share/quorflash beside the program's folder, then the build tree's; never the working
// folder.
class TstDataFiles : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void locate_data();
    void locate();

private:
    bool put(const QString &folder, const QString &relative);

    QTemporaryDir m_dir;
    QString m_programData; // share/quorflash beside this test's folder
    bool m_madeProgramData = false;
};

void TstDataFiles::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_programData = QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../share/quorflash");
    QVERIFY2(!QFileInfo::exists(m_programData), qPrintable(m_programData + " is in the way"));
    m_madeProgramData = QDir().mkpath(m_programData);
    QVERIFY(m_madeProgramData);
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath("home")));
    qputenv("XDG_DATA_DIRS",
            QFile::encodeName(m_dir.filePath("sys1") + ":" + m_dir.filePath("sys2")));
    QVERIFY(QDir::setCurrent(m_dir.path()));
    // The working folder holds everything under both names; it must never be found.
    QVERIFY(put(m_dir.path(), "sounds/error.wav") && put(m_dir.filePath("quorflash"), "boot/x"));
}

void TstDataFiles::cleanupTestCase()
{
    if (m_madeProgramData)
        QDir(QFileInfo(m_programData).path()).removeRecursively();
}

bool TstDataFiles::put(const QString &folder, const QString &relative)
{
    const QString path = QDir(folder).filePath(relative);
    QFile f(path);
    return QDir().mkpath(QFileInfo(path).path()) && f.open(QIODevice::WriteOnly)
        && f.write("x") == 1 && f.flush();
}

void TstDataFiles::locate_data()
{
    QTest::addColumn<QStringList>("holders"); // folders that hold the file
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("found"); // the holder that wins, empty: not found
    QTest::newRow("nowhere") << QStringList() << "sounds/none.wav" << QString();
    // This test sits two folders down in the build tree, as most programs do.
    QTest::newRow("build tree's top") << QStringList() << "boards.conf"
                                      << "build";
    QTest::newRow("program before build tree") << QStringList { "program" } << "boards.conf"
                                               << "program";
    QTest::newRow("program folder only") << QStringList { "program" } << "sounds/a.wav"
                                         << "program";
    QTest::newRow("system before program") << QStringList { "program", "sys2" } << "sounds/b.wav"
                                           << "sys2";
    QTest::newRow("first system folder") << QStringList { "sys2", "sys1" } << "boot/q"
                                         << "sys1";
    QTest::newRow("user before all") << QStringList { "program", "sys1", "home" } << "boot/r"
                                     << "home";
    QTest::newRow("a folder") << QStringList { "sys2" } << "flashers/f"
                              << "sys2";
}

void TstDataFiles::locate()
{
    QFETCH(QStringList, holders);
    QFETCH(QString, relative);
    QFETCH(QString, found);
    auto base = [this](const QString &holder) {
        if (holder == "build")
            return QDir::cleanPath(qEnvironmentVariable("QUOR_BINARY_DIR") + "/share/quorflash");
        return holder == "program" ? m_programData : m_dir.filePath(holder + "/quorflash");
    };
    for (const QString &h : holders)
        QVERIFY(put(base(h), relative));
    const QString expected = found.isEmpty() ? QString() : QDir(base(found)).filePath(relative);
    QCOMPARE(DataFiles::locate(relative), expected);
    // A folder is found like a file.
    if (!found.isEmpty() && relative.contains('/'))
        QCOMPARE(DataFiles::locate(QFileInfo(relative).path()), QFileInfo(expected).absolutePath());
}

QTEST_GUILESS_MAIN(TstDataFiles)
#include "tst_datafiles.moc"
