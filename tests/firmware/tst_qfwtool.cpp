#include "imagecodec.h"
#include "qfwheader.h"
#include "qfwwriter.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QByteArray key = QByteArray::fromHex("00112233445566778899AABBCCDDEEFF");

QByteArray pattern(int n, int mul)
{
    QByteArray a(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        a[i] = char((i * mul) >> 3);
    return a;
}

} // namespace

class TstQfwtool : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void info();
    void extract();
    void extractWithoutKey();
    void damagedFile();

private:
    int run(const QStringList &args, QByteArray *stdOut = nullptr, QByteArray *stdErr = nullptr);

    QTemporaryDir m_dir;
    QString m_tool;
    QString m_container;
    QByteArray m_flasher = pattern(3000, 7);
    QByteArray m_exec = pattern(5000, 3);
    QByteArray m_secret = pattern(777, 11);
    QMap<u32, QByteArray> m_sectors;
};

int TstQfwtool::run(const QStringList &args, QByteArray *stdOut, QByteArray *stdErr)
{
    QProcess p;
    p.start(m_tool, args);
    if (!p.waitForFinished(30000))
        return -100;
    if (stdOut)
        *stdOut = p.readAllStandardOutput();
    if (stdErr)
        *stdErr = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -101;
}

void TstQfwtool::initTestCase()
{
    const QString binaryDir = qEnvironmentVariable(
        "QUOR_BINARY_DIR", QCoreApplication::applicationDirPath() + "/../..");
    m_tool = binaryDir + "/tools/qfwtool/qfwtool";
    QVERIFY2(QFile::exists(m_tool), qPrintable(m_tool));
    QVERIFY(m_dir.isValid());
    m_sectors.insert(0x40000, QByteArray(512, 'a'));
    m_sectors.insert(0x40400, QByteArray(512, 'b'));

    m_container = m_dir.filePath("Plover.v1.5.VARN.qfw");
    QFile f(m_container);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QFWWriter w(&f);
    QFWHeader h;
    h.boardId = 3;
    h.fwMajor = 1;
    h.fwMinor = 5;
    h.code = "VARN";
    QVERIFY(w.writeHeader(h));
    QVERIFY(w.writeFlasher(m_flasher));
    QVERIFY(w.writeSectors(m_sectors));
    QVERIFY(w.writeInfo("release notes"));
    ImageCodec::ImageSpec exec;
    exec.header.imageType = 1;
    exec.header.boardType = 0x00040004;
    exec.header.flags = ImageCodec::FlagCompress | ImageCodec::FlagExecutable;
    exec.slotHeader = true;
    exec.loadAddr = 0x1000;
    exec.entryAddr = 0x1004;
    QVERIFY(w.writeImage(exec, m_exec));
    ImageCodec::ImageSpec secret;
    secret.header.crypted = true;
    secret.header.keyId = 9;
    secret.header.imageType = 0;
    secret.slotHeader = true;
    secret.key = key;
    QVERIFY(w.writeImage(secret, m_secret));
}

void TstQfwtool::info()
{
    QByteArray o, e;
    QCOMPARE(run({ "info", m_container, "--key", key.toHex() }, &o, &e), 0);
    QVERIFY2(o.contains("board id 3 (Plover)"), o.constData());
    QVERIFY(o.contains("firmware 1.05, code \"VARN\""));
    QVERIFY(o.contains("2 sectors, 0x00040000 to 0x000405FF"));
    QVERIFY(o.contains("info text: \"release notes\""));
    QCOMPARE(o.count("slot header ("), 2);
    QCOMPARE(o.count("data CRC"), 2);
    QVERIFY(!o.contains("BAD"));
    QVERIFY(o.contains("load address 0x00001000, entry address 0x00001004"));
    QVERIFY(o.contains("6 blocks, OK"));

    QCOMPARE(run({ "info", m_container }, &o, &e), 0);
    QVERIFY(o.contains("give --key"));
    QCOMPARE(run({ "info", m_container, "--key", "1234" }, &o, &e), 2);
}

void TstQfwtool::extract()
{
    const QString out = m_dir.filePath("all");
    QByteArray o, e;
    QCOMPARE(run({ "extract", m_container, "--key", key.toHex(), "-o", out }, &o, &e), 0);
    auto content = [&](const QString &name) {
        QFile f(out + "/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };
    QCOMPARE(content("flasher.bin"), m_flasher);
    QCOMPARE(content("info.txt"), QByteArray("release notes"));
    QCOMPARE(content("mcu_0x00040000.bin"),
             QByteArray(512, 'a') + QByteArray(512, '\xFF') + QByteArray(512, 'b'));
    QCOMPARE(content("image0_type1.bin"), m_exec);
    QCOMPARE(content("image1_type0.bin"), m_secret);
}

void TstQfwtool::extractWithoutKey()
{
    const QString out = m_dir.filePath("nokey");
    QByteArray o, e;
    QCOMPARE(run({ "extract", m_container, "-o", out }, &o, &e), 1);
    QVERIFY2(e.contains("image 1 is crypted"), e.constData());
    QVERIFY(QFile::exists(out + "/image0_type1.bin"));
    QVERIFY(!QFile::exists(out + "/image1_type0.bin"));

    // A wrong key decrypts to bytes without the slot magic: nothing to check them against.
    QByteArray wrong = key;
    wrong[0] = char(wrong[0] ^ 1);
    run({ "extract", m_container, "--key", wrong.toHex(), "-o", m_dir.filePath("wrong") }, &o, &e);
    QVERIFY2(e.contains("image 1 has no slot header") && e.contains("key cannot be checked"),
             e.constData());
}

void TstQfwtool::damagedFile()
{
    QFile f(m_container);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    bytes[bytes.size() - 1] = char(bytes[bytes.size() - 1] ^ 0x55);
    const QString bad = m_dir.filePath("bad.qfw");
    QFile b(bad);
    QVERIFY(b.open(QIODevice::WriteOnly));
    b.write(bytes);
    b.close();
    QByteArray o, e;
    QCOMPARE(run({ "info", bad }, &o, &e), 1);
    QVERIFY2(e.contains("CHECKSUM MISSMATCH"), e.constData());
    QVERIFY(o.contains("checksum") && o.contains("BAD"));
    QCOMPARE(run({ "extract", bad, "-o", m_dir.filePath("bad") }, &o, &e), 1);
    QVERIFY(e.contains("CHECKSUM MISSMATCH"));
    QCOMPARE(run({ "info", m_dir.filePath("none.qfw") }, &o, &e), 1);
    QVERIFY(e.contains("COULD NOT OPEN FILE"));
    QCOMPARE(run({ "frobnicate" }, &o, &e), 2);
}

QTEST_GUILESS_MAIN(TstQfwtool)
#include "tst_qfwtool.moc"
