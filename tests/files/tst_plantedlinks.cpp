// SPDX-License-Identifier: Apache-2.0
// Every file the tools write, with a link planted at its path in a folder someone else may
// write, pointing at a private file of the user running the tool. The private file must stay
// as it was. A save that replaces its file replaces the link itself; a file that is appended
// to or opened in place (a log, a database, the spool) is refused with a clear error.
#include "firmwarestore.h"
#include "historydb.h"
#include "historyspool.h"
#include "logwindow.h"
#include "qfwheader.h"
#include "qfwwriter.h"
#include "runrecord.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray contents(const QString &path)
{
    QFile f(path);
    // Unreadable files yield a marker text, not an empty array, so the comparison with the private
    // file's content fails visibly.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

bool put(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // True only if the file opens, every byte is written and the flush succeeds; WriteOnly
    // truncates existing content.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}

// Result of one writer: ok marks success, message holds a tool's standard error or an in-process
// writer's error text.
struct Outcome
{
    bool ok = false;
    QString message;
};

} // namespace

class TstPlantedLinks : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void writers_data();
    void writers();

private:
    Outcome runTool(const QString &program, const QStringList &args);
    Outcome write(const QString &writer, const QString &path);

    QTemporaryDir m_dir;
    QString m_binaryDir;
    QString m_container;
    QString m_image;
};

void TstPlantedLinks::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Tools are found under QUOR_BINARY_DIR, or two folders above this test's own binary when it
    // is unset.
    m_binaryDir = qEnvironmentVariable("QUOR_BINARY_DIR",
                                       QCoreApplication::applicationDirPath() + "/../..");
    // A small complete container (header, flasher, one sector, info text) that extract and store
    // import read as input.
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
    QVERIFY(w.writeFlasher(QByteArray(256, '\x11')));
    QVERIFY(w.writeSectors({ { 0x40000, QByteArray(512, 'a') } }));
    QVERIFY(w.writeInfo("release notes"));
    f.close();
    m_image = m_dir.filePath("plain.bin");
    // A 300-byte raw image, passed to pack through its file= option.
    QVERIFY(put(m_image, QByteArray(300, '\x5a')));
}

Outcome TstPlantedLinks::runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    Outcome o;
    // After 30 seconds the tool is killed and reaped; the outcome stays failed with a message
    // naming the program.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        o.message = program + " did not finish";
        return o;
    }
    // Success needs a normal exit with code 0; a crash counts as failure whatever it printed.
    o.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    o.message = QString::fromUtf8(p.readAllStandardError());
    return o;
}

// Runs one writer with path as its output file.
Outcome TstPlantedLinks::write(const QString &writer, const QString &path)
{
    // extract writes into a folder, so it gets the folder holding the link; its row expects
    // extract to write info.txt there.
    const QString folder = QFileInfo(path).path();
    const QString qfwtool = m_binaryDir + "/tools/qfwtool/qfwtool";
    if (writer == "qfwtool extract")
        return runTool(qfwtool, { "extract", m_container, "-o", folder });
    if (writer == "qfwtool pack -o")
        return runTool(qfwtool,
                       { "pack", "-o", path, "--board", "Wren", "--firmware-version", "1.02", "--image",
                         "file=" + m_image + ",board-type=1,image-type=1,version=3" });
    if (writer == "quorflash-cli --log")
        return runTool(m_binaryDir + "/tools/quorflash-cli/quorflash-cli",
                       { "boards", "--log", path });
    Outcome o;
    if (writer == "log console save") {
        LogWindow window;
        window.appendLine("a line for the file", 2);
        // The provider returns the planted path in place of the usual choice of file name, and is
        // cleared afterwards so later code gets the default again.
        LogWindow::setFileNameProvider(
            [&](QWidget *, const QString &, const QString &, const QString &) { return path; });
        o.ok = window.saveAs();
        LogWindow::setFileNameProvider({});
    } else if (writer == "store import") {
        o.ok = FirmwareStore::replaceFile(m_container, path, &o.message);
    } else if (writer == "history database") {
        HistoryTarget target;
        target.path = path;
        HistoryDb db(target);
        o.ok = db.open();
        o.message = db.error();
    } else if (writer == "history spool") {
        HistorySpool spool(path);
        o.ok = spool.append(RunRecord::begin("V1"), "history.sqlite");
        o.message = spool.error();
    } else {
        // An unknown tag fails its row, since ok stays false.
        o.message = "no such writer " + writer;
    }
    return o;
}

void TstPlantedLinks::writers_data()
{
    QTest::addColumn<QString>("file");
    // replaced: the writer must succeed and leave a regular file where the link was; refused: it
    // must fail with an error naming a symbolic link and leave the link alone.
    QTest::addColumn<bool>("replaced"); // else refused

    QTest::newRow("qfwtool extract") << "info.txt" << true;
    QTest::newRow("qfwtool pack -o") << "out.qfw" << true;
    QTest::newRow("quorflash-cli --log") << "cli.log" << false;
    QTest::newRow("log console save") << "console.log" << true;
    QTest::newRow("store import") << "Plover.v1.05.VARN.qfw" << true;
    QTest::newRow("history database") << "history.sqlite" << false;
    QTest::newRow("history spool") << "history-spool.jsonl" << false;
}

void TstPlantedLinks::writers()
{
    QFETCH(QString, file);
    QFETCH(bool, replaced);
    const QString writer = QTest::currentDataTag();

    // Each writer gets its own shared and private folders, with spaces in the tag turned into
    // underscores.
    const QString shared = m_dir.filePath(writer).replace(' ', '_');
    const QString privateFolder = shared + "-private";
    QVERIFY(QDir().mkpath(shared) && QDir().mkpath(privateFolder));
    const QString victim = privateFolder + "/secret";
    QVERIFY(put(victim, "the user's own"));
    // Mode 0600 is checked again after the write, so a writer that followed the link and changed
    // permissions is caught.
    QVERIFY(QFile::setPermissions(victim, QFile::ReadOwner | QFile::WriteOwner));
    const QString path = shared + "/" + file;
    // A symbolic link at path pointing at victim, the name the writer is about to open.
    QVERIFY(QFile::link(victim, path));

    const Outcome o = write(writer, path);

    // These checks hold for every row: content, mode and folder listing of the private side must
    // be as before.
    QCOMPARE(contents(victim), QByteArray("the user's own"));
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(victim).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    // Nothing else may appear in the private folder, such as a temporary or backup copy made next
    // to the link's target.
    QCOMPARE(QDir(privateFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList { "secret" });
    const QFileInfo after(path);
    if (replaced) {
        QVERIFY2(o.ok, qPrintable(o.message));
        // After a replace, the path itself must be a regular non-empty file, no longer a link.
        QVERIFY(!after.isSymLink());
        QVERIFY(after.isFile());
        QVERIFY(after.size() > 0);
    } else {
        QVERIFY(!o.ok);
        QVERIFY2(o.message.contains("symbolic link"), qPrintable(o.message));
        // A refused writer leaves the link pointing where it was planted.
        QCOMPARE(after.symLinkTarget(), victim);
    }
}

QTEST_MAIN(TstPlantedLinks)
#include "tst_plantedlinks.moc"
