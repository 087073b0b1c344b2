// SPDX-License-Identifier: Apache-2.0
#include "craftedcontainer.h"
#include "imagecodec.h"
#include "qfwheader.h"
#include "qfwwriter.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include <sys/stat.h>

namespace {

// The 16-byte key that encrypts the secret image, passed to the tool in hex.
const QByteArray key = QByteArray::fromHex("00112233445566778899AABBCCDDEEFF");

// Builds repeatable test bytes: byte i is (i * mul) >> 3, truncated to 8 bits. With mul 7, byte 8
// is 56 >> 3 = 7.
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
    void imageChecks_data();
    void imageChecks();
    void damagedFile();
    void refusedContainers_data();
    void refusedContainers();
    void quietUnlessAsked_data();
    void quietUnlessAsked();
    void specialTargetKept();
    void outsideTextEscaped_data();
    void outsideTextEscaped();

private:
    // Returns the tool's exit code, or -100 if the tool runs past 30 seconds, or -101 if it does
    // not exit normally.
    int run(const QStringList &args, QByteArray *stdOut = nullptr, QByteArray *stdErr = nullptr);

    // A container of a header and one image, written with the given body coder.
    QString writeContainer(const QString &name, const ImageCodec::ImageSpec &spec,
                           const std::function<void(QByteArray &)> &spoil = {});

    QTemporaryDir m_dir;
    QString m_tool;
    QString m_container;
    // Different sizes and multipliers keep the three payloads apart, so a file extracted to the
    // wrong name shows up as a mismatch.
    QByteArray m_flasher = pattern(3000, 7);
    QByteArray m_exec = pattern(5000, 3);
    QByteArray m_secret = pattern(777, 11);
    // The MCU sectors, filled in initTestCase and written into the shared container.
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
    // exitCode() is only meaningful after a normal exit, which is why a crash gets its own -101.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -101;
}

void TstQfwtool::initTestCase()
{
    // The tool is looked up under QUOR_BINARY_DIR, or two levels above the test binary when that
    // variable is unset.
    const QString binaryDir = qEnvironmentVariable(
        "QUOR_BINARY_DIR", QCoreApplication::applicationDirPath() + "/../..");
    m_tool = binaryDir + "/tools/qfwtool/qfwtool";
    QVERIFY2(QFile::exists(m_tool), qPrintable(m_tool));
    QVERIFY(m_dir.isValid());
    // Two 512-byte sectors with a 512-byte hole at 0x40200, which extract must fill with 0xFF.
    m_sectors.insert(0x40000, QByteArray(512, 'a'));
    m_sectors.insert(0x40400, QByteArray(512, 'b'));

    // The container gets six blocks: header, flasher, sectors, info and two images. info expects
    // exactly "6 blocks".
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
    // The executable image carries a slot header and load and entry addresses, which info must
    // print.
    ImageCodec::ImageSpec exec;
    exec.header.imageType = 1;
    exec.header.boardType = 0x00040004;
    exec.header.flags = ImageCodec::FlagCompress | ImageCodec::FlagExecutable;
    exec.slotHeader = true;
    exec.loadAddr = 0x1000;
    exec.entryAddr = 0x1004;
    QVERIFY(w.writeImage(exec, m_exec));
    // The second image is crypted under key id 9 and can only be read back with key.
    ImageCodec::ImageSpec secret;
    secret.header.crypted = true;
    secret.header.keyId = 9;
    secret.header.imageType = 0;
    secret.slotHeader = true;
    secret.key = key;
    QVERIFY(w.writeImage(secret, m_secret));
}

QString TstQfwtool::writeContainer(const QString &name, const ImageCodec::ImageSpec &spec,
                                   const std::function<void(QByteArray &)> &spoil)
{
    QByteArray body;
    // The body always carries m_secret. spoil runs after encoding, so it damages bytes that the
    // encoder has already sealed with the slot header CRC.
    if (!ImageCodec::encodeImageBody(spec, m_secret, &body))
        return QString();
    if (spoil)
        spoil(body);
    const QString path = m_dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    // The block payload below is the plain image header followed by the spoilt body, compressed
    // with qCompress.
    QFWWriter w(&f);
    QFWHeader h;
    h.boardId = 3;
    h.code = "VARN";
    // The block checksum covers the body as spoilt: only the slot header can tell.
    if (!w.writeHeader(h)
        || !w.writeBlock(5, ImageCodec::encodeImageHeader(spec.header) + qCompress(body)))
        return QString();
    // An empty string marks any failure, and imageChecks checks for it before use.
    return path;
}

void TstQfwtool::info()
{
    QByteArray o, e;
    // With the key, both images are decoded, and each shows a slot header and a data CRC, none
    // marked BAD.
    QCOMPARE(run({ "info", m_container, "--key", key.toHex() }, &o, &e), 0);
    QVERIFY2(o.contains("board id 3 (Plover)"), o.constData());
    QVERIFY(o.contains("firmware 1.05, code \"VARN\""));
    // 0x40400 + 512 - 1 = 0x405FF is the last byte of the second sector.
    QVERIFY(o.contains("2 sectors, 0x00040000 to 0x000405FF"));
    QVERIFY(o.contains("info text: \"release notes\""));
    QCOMPARE(o.count("slot header ("), 2);
    QCOMPARE(o.count("data CRC"), 2);
    QVERIFY(!o.contains("BAD"));
    QVERIFY(o.contains("load address 0x00001000, entry address 0x00001004"));
    QVERIFY(o.contains("6 blocks, OK"));

    // Without a key the run still exits 0 and points to --key for the crypted image.
    QCOMPARE(run({ "info", m_container }, &o, &e), 0);
    QVERIFY(o.contains("give --key"));
    // A two-byte key is bad usage and gives exit code 2, not the 1 of a refused container.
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
    // The sectors come out as one flat file named by the lowest address, with the hole filled with
    // 0xFF.
    QCOMPARE(content("mcu_0x00040000.bin"),
             QByteArray(512, 'a') + QByteArray(512, '\xFF') + QByteArray(512, 'b'));
    QCOMPARE(content("image0_type1.bin"), m_exec);
    QCOMPARE(content("image1_type0.bin"), m_secret);
}

void TstQfwtool::extractWithoutKey()
{
    const QString out = m_dir.filePath("nokey");
    QByteArray o, e;
    // A missing key fails the run with exit 1, yet the uncrypted image is still written.
    QCOMPARE(run({ "extract", m_container, "-o", out }, &o, &e), 1);
    QVERIFY2(e.contains("image 1 is encrypted"), e.constData());
    QVERIFY(QFile::exists(out + "/image0_type1.bin"));
    QVERIFY(!QFile::exists(out + "/image1_type0.bin"));
}

// An image whose slot header does not check out after decoding is never written: a wrong key
// decrypts to noise without the slot magic, a damaged one fails the header CRC.
void TstQfwtool::imageChecks_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("said"); // on standard error
    QTest::addColumn<QString>("image"); // the file extract writes for the image
    QTest::addColumn<bool>("written");

    QByteArray wrong = key;
    // Flipping the top bit of the last key byte gives a key that decrypts to noise.
    wrong[15] = char(wrong[15] ^ 0x80);
    const QStringList wrongKey = { "--key", wrong.toHex() };
    const QStringList rightKey = { "--key", key.toHex() };
    QTest::newRow("extract, wrong key")
        << "extract"
        << "main" << wrongKey << 1 << QByteArray("image 1: wrong key or damaged image")
        << "image1_type0.bin" << false;
    QTest::newRow("info, wrong key")
        << "info"
        << "main" << wrongKey << 1 << QByteArray("image 1: wrong key or damaged image") << QString()
        << false;
    QTest::newRow("extract, damaged slot header")
        << "extract"
        << "damaged" << QStringList() << 1
        << QByteArray("image 0: damaged image (slot header CRC); skipped") << "image0_type3.bin"
        << false;
    QTest::newRow("info, damaged slot header")
        << "info"
        << "damaged" << QStringList() << 1 << QByteArray("image 0: damaged image (slot header CRC)")
        << QString() << false;
    // Crypted without a slot header: the key cannot be told from a wrong one.
    QTest::newRow("extract, crypted without slot header")
        << "extract"
        << "noslot" << rightKey << 1
        << QByteArray("image 0: wrong key or damaged image, or packed without a slot header")
        << "image0_type3.bin" << false;
    // With --unchecked, the decoded data is written without the slot header check and the run
    // exits 0, with only a warning that no slot header exists.
    QTest::newRow("extract, crypted without slot header, unchecked")
        << "extract"
        << "noslot" << rightKey + QStringList { "--unchecked" } << 0
        << QByteArray("image 0 has no slot header") << "image0_type3.bin" << true;
}

void TstQfwtool::imageChecks()
{
    QFETCH(QString, command);
    QFETCH(QString, container);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, said);
    QFETCH(QString, image);
    QFETCH(bool, written);

    ImageCodec::ImageSpec spec;
    spec.header.imageType = 3;
    // "main" reuses the shared container, whose crypted image is image 1 of type 0. The other rows
    // get a type-3 image built here, crypted only when it has no slot header.
    spec.header.crypted = container == "noslot";
    spec.header.keyId = spec.header.crypted ? 2 : 0;
    spec.key = spec.header.crypted ? key : QByteArray();
    spec.slotHeader = container != "noslot";
    QString path = m_container;
    // Flips bit 0 of body byte 8 before compression, so the block checksum still matches and the
    // damage is found by the slot header CRC.
    if (container == "damaged")
        path = writeContainer("damaged.qfw", spec, [](QByteArray &b) { b[8] = char(b[8] ^ 1); });
    else if (container == "noslot")
        path = writeContainer("noslot.qfw", spec);
    QVERIFY(!path.isEmpty());

    // Each row extracts into a folder named after its data tag, so files left by one row cannot
    // satisfy another.
    const QString out = m_dir.filePath(QTest::currentDataTag());
    QStringList args = { command, path };
    args += options;
    if (command == "extract")
        args += QStringList { "-o", out };
    QByteArray o, e;
    QCOMPARE(run(args, &o, &e), exitCode);
    QVERIFY2(e.contains(said), e.constData());
    // info must never report the container as OK when an image fails its check.
    if (command == "info")
        QVERIFY2(!o.contains("blocks, OK"), o.constData());
    if (!image.isEmpty()) {
        QCOMPARE(QFile::exists(out + "/" + image), written);
        if (written) {
            QFile f(out + "/" + image);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // The written file may hold filler after the data, so only its start is compared.
            QVERIFY(f.readAll().startsWith(m_secret)); // filler follows
        }
    }
}

void TstQfwtool::damagedFile()
{
    QFile f(m_container);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    // The last byte lies in the last image block's payload, so that block's checksum fails.
    bytes[bytes.size() - 1] = char(bytes[bytes.size() - 1] ^ 0x55);
    const QString bad = m_dir.filePath("bad.qfw");
    QFile b(bad);
    QVERIFY(b.open(QIODevice::WriteOnly));
    b.write(bytes);
    b.close();
    QByteArray o, e;
    QCOMPARE(run({ "info", bad }, &o, &e), 1);
    QVERIFY2(e.contains("CHECKSUM MISMATCH"), e.constData());
    // info still lists every block, marks the checksum BAD, and only then fails.
    QVERIFY(o.contains("checksum") && o.contains("BAD"));
    QCOMPARE(run({ "extract", bad, "-o", m_dir.filePath("bad") }, &o, &e), 1);
    QVERIFY(e.contains("CHECKSUM MISMATCH"));
    QCOMPARE(run({ "info", m_dir.filePath("none.qfw") }, &o, &e), 1);
    QVERIFY(e.contains("COULD NOT OPEN FILE"));
    // An unknown command is a usage error, exit 2.
    QCOMPARE(run({ "frobnicate" }, &o, &e), 2);

    // An empty file has no blocks to find fault with, and is still no container.
    const QString empty = m_dir.filePath("empty.qfw");
    QFile z(empty);
    QVERIFY(z.open(QIODevice::WriteOnly));
    z.close();
    for (const QStringList &args :
         { QStringList { "info", empty },
           QStringList { "extract", empty, "-o", m_dir.filePath("z") } }) {
        // The reader parses an empty file with result 0 and no blocks, so the tool itself must
        // turn that into a failure.
        QCOMPARE(run(args, &o, &e), 1);
        QVERIFY2(e.contains("no blocks"), e.constData());
    }
}

void TstQfwtool::refusedContainers_data()
{
    // What the block walk cannot see: content that does not add up, and decodes that would
    // cost more than the container is worth. Each says why on standard error and fails.
    using namespace Crafted;
    // The reason is matched as text within standard error, and it starts with the error name and
    // the code in parentheses.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    const QByteArray list = sixteenSectors(0x40000);
    QTest::newRow("sector list cut short")
        << mcuContainer(list.left(list.size() - 100))
        << "INVALID CONTENT (-9): sector list: sector 0x00041e00 claims 512 bytes, 412 left";
    QTest::newRow("garbled sector list")
        << header(3) + flasher() + block(2, u32be(8192) + QByteArray(60, '\x33'))
        << "INVALID CONTENT (-9): block 2 (type 2) does not decompress";
    QTest::newRow("overlapping sectors")
        << mcuContainer(list + sectorRecord(0x40100, QByteArray(16, 'x')))
        << "sectors 0x00040000 and 0x00040100 overlap";
    QTest::newRow("outside the board's flash")
        << mcuContainer(list, 1) << "lies outside the flash of the Wren";
    // A flasher with an empty sector list leaves nothing to flash.
    QTest::newRow("no sector for the flasher") << mcuContainer(QByteArray()) << "holds no sector";
    QTest::newRow("understated length")
        << header(3) + block(3, packed(QByteArray(64 << 20, '\0'), 100))
        << "LENGTH MISMATCH (-2): block 1 decodes to another length than the 100 bytes";
    QByteArray many = header(3);
    for (int i = 0; i < 5; ++i)
        many += block(3, packed(QByteArray(16 << 20, 'i')));
    // 5 × 16 MiB = 80 MiB of decoded data goes over the budget, and block 5 is the first to pass
    // it.
    QTest::newRow("five info blocks of 16 MiB")
        << many << "OVER DECODE BUDGET (-8): block 5 decodes to more than";
}

void TstQfwtool::refusedContainers()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    const QString path = m_dir.filePath(QStringLiteral("refused.qfw"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    QByteArray o, e;
    // info on a refused container exits 1 and gives the reason on standard error.
    QCOMPARE(run({ "info", path }, &o, &e), 1);
    QVERIFY2(e.contains(reason.toUtf8()), e.constData());
    // ", OK" marks the success line, so it must not appear.
    QVERIFY2(!o.contains(", OK"), o.constData());
    // Every block header is still shown, each with a good checksum.
    QVERIFY2(o.contains("checksum") && !o.contains("BAD"), o.constData());
    QCOMPARE(run({ "extract", path, "-o", m_dir.filePath("refused") }, &o, &e), 1);
    QVERIFY2(e.contains(reason.toUtf8()), e.constData());
    // extract must not even create its output folder when the container is refused.
    QVERIFY(!QFileInfo::exists(m_dir.filePath("refused")));
}

void TstQfwtool::quietUnlessAsked_data()
{
    QTest::addColumn<QStringList>("flags");
    QTest::addColumn<QString>("rules");
    QTest::addColumn<bool>("debug");
    QTest::newRow("plain") << QStringList() << QString() << false;
    QTest::newRow("-v") << QStringList { "-v" } << QString() << true;
    QTest::newRow("--verbose") << QStringList { "--verbose" } << QString() << true;
    // QT_LOGGING_RULES can switch on a single category. quorflash.store carries the checksum
    // complaint and prints it, while quorflash.link does not.
    QTest::newRow("rules turn one on") << QStringList() << "quorflash.store.debug=true" << true;
    QTest::newRow("rules turn another on") << QStringList() << "quorflash.link.debug=true" << false;
    // Logging rules win over -v: with every quorflash debug category off, -v prints nothing extra.
    QTest::newRow("rules beat -v") << QStringList { "-v" } << "quorflash.*.debug=false" << false;
}

// Output piped to files, as a script would: the container code's trace lines (here the
// reader's checksum complaint) only when asked for, and never on standard output.
void TstQfwtool::quietUnlessAsked()
{
    QFETCH(QStringList, flags);
    QFETCH(QString, rules);
    QFETCH(bool, debug);

    QFile f(m_container);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    // The same damage as in damagedFile: the last block's checksum fails, which the reader logs as
    // "checksum failed!" at debug level.
    bytes[bytes.size() - 1] = char(bytes[bytes.size() - 1] ^ 0x55);
    const QString bad = m_dir.filePath("quiet.qfw");
    QFile b(bad);
    QVERIFY(b.open(QIODevice::WriteOnly));
    QCOMPARE(b.write(bytes), qint64(bytes.size()));
    b.close();

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Any inherited QT_LOGGING_RULES is dropped, so the host environment cannot change which rows
    // print debug lines.
    env.remove("QT_LOGGING_RULES");
    if (!rules.isEmpty())
        env.insert("QT_LOGGING_RULES", rules);
    p.setProcessEnvironment(env);
    // Output goes to files rather than pipes, as a script's redirect would send it.
    p.setStandardOutputFile(m_dir.filePath("out.txt"));
    p.setStandardErrorFile(m_dir.filePath("err.txt"));
    p.start(m_tool, flags + QStringList { "info", bad });
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 1);

    QFile out(m_dir.filePath("out.txt")), err(m_dir.filePath("err.txt"));
    QVERIFY(out.open(QIODevice::ReadOnly) && err.open(QIODevice::ReadOnly));
    const QByteArray o = out.readAll(), e = err.readAll();
    QVERIFY(o.contains("BAD"));
    QVERIFY2(!o.contains("quorflash.") && !o.contains("checksum failed!"), o.constData());
    QVERIFY2(e.contains("qfwtool: ") && e.contains("CHECKSUM MISMATCH"), e.constData());
    // The debug line carries its category as a prefix, and it must appear exactly in the rows that
    // asked for debug.
    QCOMPARE(e.contains("quorflash.store: checksum failed!"), debug);
    if (!debug) {
        // Without debug, every non-empty line on standard error must be the tool's own, prefixed
        // "qfwtool: ".
        for (const QByteArray &line : e.split('\n'))
            QVERIFY2(line.isEmpty() || line.startsWith("qfwtool: "), e.constData());
    }
}

void TstQfwtool::specialTargetKept()
{
    // Renaming the new container over a pipe (or a device) would replace it with a plain file.
    const QString fifo = m_dir.filePath("pipe");
    // A named pipe is used as the -o target.
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    const QString img = m_dir.filePath("plain.bin");
    QFile f(img);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(pattern(300, 5));
    f.close();
    QByteArray o, e;
    // pack must refuse the pipe with exit 1 and "not a regular file".
    QCOMPARE(run({ "pack", "-o", fifo, "--board", "Wren", "--firmware-version", "1.02", "--image",
                   "file=" + img + ",board-type=1,image-type=1,version=3" },
                 &o, &e),
             1);
    QVERIFY2(e.contains("not a regular file"), e.constData());
    struct stat st;
    // The pipe must still be a FIFO after the run.
    QVERIFY(::stat(QFile::encodeName(fifo).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    // QDir::System is needed for a FIFO to be listed at all. Only "pipe" itself may match, so
    // nothing was left beside it.
    QCOMPARE(QDir(m_dir.path()).entryList({ "pipe*" }, QDir::AllEntries | QDir::System),
             QStringList { "pipe" });
}

void TstQfwtool::outsideTextEscaped_data()
{
    // HOSTILE and DIR are replaced with real paths in outsideTextEscaped before the tool runs.
    QTest::addColumn<QStringList>("args"); // HOSTILE: a container with escapes, DIR: a folder
    QTest::addColumn<QStringList>("shows"); // on standard output or error

    // Code and info text are Latin-1: the bytes of U+202E are a letter, a C1 control and a
    // letter there.
    QTest::newRow("info") << QStringList { "info", "HOSTILE" }
                          << QStringList { "code \"\\x1b[2J\"", "\\x1b]0;owned\\x07", "\\x80",
                                           "\\x9b"
                                           "31m" };
    // The escapes are in the path of a missing file, and the error line must show them escaped.
    QTest::newRow("info, a missing file named with escapes")
        << QStringList { "info", "DIR/\x1b]0;x\x07.qfw" } << QStringList { "\\x1b]0;x\\x07.qfw: " };
    QTest::newRow("extract, the paths written")
        << QStringList { "extract", "HOSTILE", "-o", "DIR/out\x1b[2J" }
        << QStringList { "out\\x1b[2J/info.txt" };
    QTest::newRow("pack, a code with escapes")
        << QStringList { "pack",      "-o",   "DIR/packed.qfw", "--board", "Plover",
                         "--firmware-version", "1.05", "--code",         "\x1b[2J" }
        << QStringList { "code \"\\x1b[2J\"" };
}

void TstQfwtool::outsideTextEscaped()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, shows);
    const QString hostile = m_dir.filePath("hostile.qfw");
    // The hostile container is built once, by the first row, and reused by the later ones.
    if (!QFile::exists(hostile)) {
        QFile f(hostile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QFWWriter w(&f);
        QFWHeader h;
        h.boardId = 3;
        // An ESC sequence as the header code, which would act on a terminal if printed raw.
        h.code = "\x1b[2J";
        QVERIFY(w.writeHeader(h));
        // "\x9b" and "31mred" are separate literals because a C++ hex escape would otherwise run
        // on into the digits 3 and 1.
        QVERIFY(w.writeInfo(QString::fromLatin1("\x1b]0;owned\x07 \xe2\x80\xae \x9b"
                                                "31mred\nsecond line")));
        QVERIFY(f.flush());
    }
    args.replaceInStrings("HOSTILE", hostile);
    args.replaceInStrings("DIR", m_dir.path());
    QByteArray o, e;
    // The exit code is left unchecked, since the rows differ and only what is printed matters
    // here.
    run(args, &o, &e);
    const QByteArray all = o + e;
    for (const QString &s : shows)
        QVERIFY2(all.contains(s.toUtf8()), all.constData());
    // No raw ESC or BEL may reach either stream.
    QVERIFY2(!all.contains('\x1b') && !all.contains('\x07'), all.constData());
    // Neither may the UTF-8 forms of U+202E, U+0080 or U+009B, nor a raw 0x9B byte. The C1
    // controls must come out as \x escapes.
    QVERIFY2(!all.contains("\xe2\x80\xae") && !all.contains("\xc2\x80") && !all.contains("\xc2\x9b")
                 && !all.contains('\x9b'),
             all.constData());
}

QTEST_GUILESS_MAIN(TstQfwtool)
#include "tst_qfwtool.moc"
