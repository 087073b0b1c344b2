#include "apptest.h"
#include "firmwarestore.h"
#include "quorflash.h"
#include "serialfilter.h"
#include "settings.h"

#include <QComboBox>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

class TestFirmwareStore : public QObject
{
    Q_OBJECT
public:
    explicit TestFirmwareStore(TestEnvironment *env)
        : m_env(env)
    {
    }

private slots:
    void init();
    void cleanup();
    void importsUnderCanonicalName_data();
    void importsUnderCanonicalName();
    void identicalReimportAsksNothing();
    void overwriteQuestion_data();
    void overwriteQuestion();
    void refusedFiles_data();
    void refusedFiles();
    void dropImportsFirstFileOnly();
    void placeholderBoards();
    void failedCopyKeepsStoredFile();
    void storeFollowsAppData();

private:
    QString source(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_src.path() + "/" + name;
        Qfw::write(path, bytes);
        return path;
    }
    QComboBox *box(const char *name) { return m_window->findChild<QComboBox *>(name); }
    QStringList storeFiles() { return FirmwareStore::list(m_env->store()); }

    TestEnvironment *m_env;
    QTemporaryDir m_src;
    SerialFilter m_filter;
    Settings m_settings;
    ModalAnswerer *m_answers = nullptr;
    QuorFlash *m_window = nullptr;
};

void TestFirmwareStore::init()
{
    QDir(m_env->appData() + "/quorvane").removeRecursively();
    m_answers = new ModalAnswerer;
    QuorFlash::setPortLister([]() { return QList<PortInfo>(); });
    m_window = new QuorFlash(&m_filter, &m_settings);
    QCOMPARE(m_answers->titles(), QStringList { "Importing Firmware" });
    m_answers->reset();
}

void TestFirmwareStore::cleanup()
{
    delete m_window;
    delete m_answers;
}

void TestFirmwareStore::importsUnderCanonicalName_data()
{
    QTest::addColumn<int>("board");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("boardText");
    QTest::addColumn<QStringList>("boxes");

    QTest::newRow("wren") << 1 << 0x33 << QByteArray("abcd") << "Wren.v2.33.abcd.qfw"
                          << "Wren" << QStringList();
    QTest::newRow("blank in board name")
        << 15 << 0x33 << QByteArray("abcd") << "Wren_V4.v2.33.abcd.qfw"
        << "Wren V4" << QStringList();
    QTest::newRow("short code, minor zero-filled")
        << 1 << 0x05 << QByteArray("ab") << "Wren.v2.05.ab.qfw"
        << "Wren" << QStringList();
    QTest::newRow("forbidden characters")
        << 1 << 0xff << QByteArray("a/:|") << "Wren.v2.ff.a___.qfw"
        << "Wren" << QStringList();
    QTest::newRow("unknown board") << 42 << 0x33 << QByteArray("abcd") << ".v2.33.abcd.qfw"
                                   << "Unknown Board 42" << QStringList { "Unknown Hardware" };
}

void TestFirmwareStore::importsUnderCanonicalName()
{
    QFETCH(int, board);
    QFETCH(int, minor);
    QFETCH(QByteArray, code);
    QFETCH(QString, stored);
    QFETCH(QString, boardText);
    QFETCH(QStringList, boxes);

    const QByteArray bytes = Qfw::container(board, 2, minor, code, "release notes");
    QCOMPARE(m_window->copyFirmware(source("firmware.bin", bytes)), 0);
    QCOMPARE(storeFiles(), QStringList { stored });
    QCOMPARE(Qfw::read(m_env->store() + stored), bytes);
    QCOMPARE(m_answers->titles(), boxes);
    QCOMPARE(box("CBhardware")->currentText(), boardText);
    QCOMPARE(box("CBfirmware")->currentText(), QString(stored).remove(".qfw"));
    QCOMPARE(box("CBfirmware")->toolTip(), QString("release notes"));
    QCOMPARE(m_window->loadedBoardId(), board);
}

void TestFirmwareStore::identicalReimportAsksNothing()
{
    const QByteArray a = Qfw::container(1, 2, 0x33, "abcd", "first");
    QCOMPARE(m_window->copyFirmware(source("a.qfw", a)), 0);
    QCOMPARE(m_window->copyFirmware(source("b.qfw", Qfw::container(1, 2, 0x34, "abcd"))), 0);
    QCOMPARE(box("CBfirmware")->currentText(), QString("Wren.v2.34.abcd"));

    QCOMPARE(m_window->copyFirmware(source("copy of a.bin", a)), 0);
    QVERIFY(m_answers->seen.isEmpty());
    QCOMPARE(storeFiles().size(), 2);
    QCOMPARE(box("CBfirmware")->currentText(), QString("Wren.v2.33.abcd"));
    QCOMPARE(m_window->loadedInfo(), QByteArray("first"));
}

void TestFirmwareStore::overwriteQuestion_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("result");
    QTest::newRow("Abbrechen") << QString::fromUtf8("Abbrechen") << -3;
    QTest::newRow("Überschreiben") << QString::fromUtf8("Überschreiben") << 0;
    QTest::newRow("closed") << QString() << -3;
}

void TestFirmwareStore::overwriteQuestion()
{
    QFETCH(QString, answer);
    QFETCH(int, result);

    const QByteArray old = Qfw::container(1, 2, 0x33, "abcd", "old");
    const QByteArray other = Qfw::container(1, 2, 0x34, "abcd", "other");
    const QByteArray fresh = Qfw::container(1, 2, 0x33, "abcd", "new");
    QCOMPARE(m_window->copyFirmware(source("old.qfw", old)), 0);
    QCOMPARE(m_window->copyFirmware(source("other.qfw", other)), 0); // now held for flashing

    if (!answer.isEmpty())
        m_answers->answer(answer);
    QCOMPARE(m_window->copyFirmware(source("new.qfw", fresh)), result);
    QCOMPARE(m_answers->seen.size(), 1);
    QCOMPARE(m_answers->seen[0].title, QString::fromUtf8("Firmware überschreiben?"));
    QCOMPARE(
        m_answers->seen[0].text,
        QString::fromUtf8("Eine Firmware mit dem Namen Wren.v2.33.abcd.qfw existiert bereits.\n"
                          "Wollen Sie diese überschreiben?"));

    const QString stored = m_env->store() + "Wren.v2.33.abcd.qfw";
    if (result == 0) {
        QCOMPARE(Qfw::read(stored), fresh);
        QCOMPARE(box("CBfirmware")->currentText(), QString("Wren.v2.33.abcd"));
        QCOMPARE(m_window->loadedInfo(), QByteArray("new"));
    } else {
        QCOMPARE(Qfw::read(stored), old);
        QCOMPARE(box("CBfirmware")->currentText(), QString("Wren.v2.34.abcd"));
        QCOMPARE(m_window->loadedInfo(), QByteArray("other"));
    }
    QCOMPARE(storeFiles().size(), 2); // no temporary file left behind
}

void TestFirmwareStore::refusedFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("result");

    QByteArray badCrc = Qfw::container(1, 2, 0x33, "abcd");
    badCrc[2] = char(badCrc[2] ^ 0x01);
    QTest::newRow("empty path") << QString() << QByteArray() << -1;
    QTest::newRow("missing file") << "missing.qfw" << QByteArray() << -2;
    QTest::newRow("text file") << "notes.qfw" << QByteArray("hello world") << -2;
    QTest::newRow("checksum") << "crc.qfw" << badCrc << -2;
    QTest::newRow("no header block") << "noheader.qfw" << Qfw::info("just info") << -2;
}

void TestFirmwareStore::refusedFiles()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(int, result);

    QCOMPARE(m_window->copyFirmware(source("held.qfw", Qfw::container(1, 2, 0x33, "abcd", "held"))),
             0);
    QString path;
    if (!name.isEmpty()) {
        path = m_src.path() + "/" + name;
        QFile::remove(path);
        if (!bytes.isEmpty())
            Qfw::write(path, bytes);
    }
    QCOMPARE(m_window->copyFirmware(path), result);
    QCOMPARE(storeFiles(), QStringList { "Wren.v2.33.abcd.qfw" });
    QCOMPARE(m_window->loadedInfo(), QByteArray("held"));
    QCOMPARE(m_window->loadedBoardId(), 1);
    QVERIFY(m_answers->seen.isEmpty());
}

void TestFirmwareStore::dropImportsFirstFileOnly()
{
    const QString first = source("first.qfw", Qfw::container(1, 2, 0x01, "one"));
    const QString second = source("second.qfw", Qfw::container(5, 2, 0x02, "two"));

    QMimeData text;
    text.setText("not a file");
    QDragEnterEvent ignored(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_window, &ignored);
    QVERIFY(!ignored.isAccepted());

    QMimeData mime;
    mime.setUrls({ QUrl::fromLocalFile(first), QUrl::fromLocalFile(second) });
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_window, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_window, &drop);
    QVERIFY(drop.isAccepted());
    QCOMPARE(storeFiles(), QStringList { "Wren.v2.01.one.qfw" });
}

void TestFirmwareStore::placeholderBoards()
{
    const QString store = m_env->store();
    Qfw::write(store + "broken.qfw", "garbage");
    Qfw::write(store + "ignored.bin", Qfw::container(5, 1, 0, "x"));
    QCOMPARE(m_window->copyFirmware(source("a.qfw", Qfw::container(1, 2, 0x10, "aaaa", "a1"))), 0);
    QCOMPARE(m_window->copyFirmware(source("b.qfw", Qfw::container(1, 2, 0x11, "aaaa", "a2"))), 0);
    m_answers->reset();

    QStringList boards;
    for (int i = 0; i < box("CBhardware")->count(); ++i)
        boards << box("CBhardware")->itemText(i);
    boards.sort();
    QCOMPARE(boards, (QStringList { "Unknown Board 0", "Wren" }));
    QCOMPARE(m_window->firmwareIndex().size(), 2);
    QVERIFY(!m_window->firmwareIndex().contains(0));

    // The placeholder for unreadable files changes nothing.
    QCOMPARE(box("CBfirmware")->count(), 2);
    box("CBhardware")->setCurrentText("Unknown Board 0");
    QCOMPARE(box("CBfirmware")->count(), 2);
    QCOMPARE(box("CBfirmware")->currentText(), QString("Wren.v2.11.aaaa"));
    QCOMPARE(m_window->loadedInfo(), QByteArray("a2"));
    QVERIFY(m_answers->seen.isEmpty());
}

void TestFirmwareStore::failedCopyKeepsStoredFile()
{
    const QString dir = m_src.path() + "/replace";
    QDir().mkpath(dir);
    const QString target = dir + "/stored.qfw";
    Qfw::write(target, "precious");

    QString error;
    QVERIFY(!FirmwareStore::replaceFile(dir + "/gone.qfw", target, &error));
    QVERIFY(!error.isEmpty());
    QDir().mkpath(dir + "/unreadable");
    QVERIFY(!FirmwareStore::replaceFile(dir + "/unreadable", target, &error)); // read fails midway
    QCOMPARE(Qfw::read(target), QByteArray("precious"));
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList { "stored.qfw" });

    Qfw::write(dir + "/new.qfw", "replacement");
    QVERIFY(FirmwareStore::replaceFile(dir + "/new.qfw", target, &error));
    QCOMPARE(Qfw::read(target), QByteArray("replacement"));
}

void TestFirmwareStore::storeFollowsAppData()
{
    QCOMPARE(m_window->storePath(), QDir(m_env->appData()).absolutePath() + "/quorvane/Firmware/");
    QVERIFY(QDir(m_window->storePath()).exists());

    const QByteArray saved = qgetenv("APPDATA");
    qputenv("APPDATA", QByteArray(m_env->root().toLocal8Bit() + "/does-not-exist"));
    QCOMPARE(FirmwareStore::storePath(), QDir::homePath() + "/quorvane/Firmware/");
    qputenv("APPDATA", "");
    QCOMPARE(FirmwareStore::storePath(), QDir::homePath() + "/quorvane/Firmware/");
    qputenv("APPDATA", saved);
}

QUOR_APP_TEST_MAIN(TestFirmwareStore)
#include "tst_firmwarestore.moc"
