// SPDX-License-Identifier: Apache-2.0
#include "apptest.h"
#include "craftedcontainer.h"
#include "creator.h"
#include "firmwarestore.h"
#include "qfwfile.h"
#include "quorflash.h"
#include "serialfilter.h"
#include "settings.h"

#include <QComboBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

// Runs body in a forked child whose files cannot grow beyond limit bytes; with SIGXFSZ ignored
// a write past the limit fails with EFBIG, as on a full disk. Returns the child's exit code, or
// -1 when it was killed or had not ended after 30 s.
int withFileLimit(rlim_t limit, const std::function<int()> &body)
{
    // Flushing before fork keeps buffered output from being written twice, once by each process.
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // Ignoring SIGXFSZ turns the limit into a failed write instead of the child's death.
        signal(SIGXFSZ, SIG_IGN);
        rlimit rl {};
        // Only the soft limit is lowered; the hard limit read here stays as it was.
        getrlimit(RLIMIT_FSIZE, &rl);
        rl.rlim_cur = limit;
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
            _exit(99);
        // body runs on the child's copy of the window, answerer and members, so in-memory changes
        // vanish with the child; only files reach the parent.
        const int rc = body();
        fflush(stdout);
        fflush(stderr);
        _exit(rc); // no destructors: the temporary folders belong to the parent
    }
    QElapsedTimer timer;
    timer.start();
    int status = 0;
    for (;;) {
        // WNOHANG with a 10 ms sleep lets the parent keep its own 30 s deadline.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0)
            return -1;
        // A child not done after 30 s is killed and reaped so it leaves no zombie, and the run
        // counts as failed.
        if (timer.hasExpired(30000)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(10000);
    }
    // A child ended by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// In the child: becomes the program args[0], its standard output and error going to outFile.
int execTo(const QString &outFile, const QStringList &args)
{
    // bytes owns the encoded arguments so the pointers in argv stay valid until execv.
    std::vector<QByteArray> bytes;
    for (const QString &a : args)
        bytes.push_back(QFile::encodeName(a));
    std::vector<char *> argv;
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    // O_TRUNC gives a fresh file each run, which the parent reads once the child has ended.
    const int fd
        = ::open(QFile::encodeName(outFile).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return 98;
    // Both streams go to one file, so the parent finds a message whichever stream the program
    // uses.
    dup2(fd, STDERR_FILENO);
    dup2(fd, STDOUT_FILENO);
    execv(argv[0], argv.data());
    // Reached only when execv fails; 97 and 98 keep those failures apart from the program's own
    // exit codes.
    return 97;
}

// The child's verdict: 0 when the check holds, else the reason on standard error and 1.
int expect(bool ok, const QString &what)
{
    if (!ok)
        fprintf(stderr, "child: %s\n", qPrintable(what));
    // Callers add up these results, so any failed check makes the child's exit code nonzero.
    return ok ? 0 : 1;
}

} // namespace

// Each test gets a new window over an emptied store; filter and settings are shared members, and
// the answerer closes every box so no test waits on a dialog.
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
    void failedImportIsTold_data();
    void failedImportIsTold();
    void brokenStoreFileToldOnce();
    void dropImportsFirstFileOnly();
    void placeholderBoards();
    void failedCopyKeepsStoredFile();
    void fullDiskKeepsPreviousFile_data();
    void fullDiskKeepsPreviousFile();
    void storeFollowsAppData();
    void unattendedImport_data();
    void unattendedImport();
    void fileOnCommandLine_data();
    void fileOnCommandLine();

private:
    // Sources live under m_src, outside the store, so every import is a real copy.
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
    // Removes the whole vendor folder so each test starts from an empty store.
    QDir(m_env->appData() + "/quorvane").removeRecursively();
    m_answers = new ModalAnswerer;
    // An empty port lister keeps real serial devices out of the window.
    QuorFlash::setPortLister([]() { return QList<PortInfo>(); });
    m_window = new QuorFlash(&m_filter, &m_settings);
    // An empty store makes the window show one box at start; checking and then resetting lets each
    // test count only its own boxes.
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

    // Columns: board id, minor version, code, expected store name, hardware box text and the
    // titles of the boxes shown.
    QTest::newRow("wren") << 1 << 0x33 << QByteArray("abcd") << "Wren.v2.33.abcd.qfw"
                          << "Wren" << QStringList();
    QTest::newRow("blank in board name")
        << 15 << 0x33 << QByteArray("abcd") << "Wren_V4.v2.33.abcd.qfw"
        << "Wren V4" << QStringList();
    QTest::newRow("short code, minor zero-filled")
        << 1 << 0x05 << QByteArray("ab") << "Wren.v2.05.ab.qfw"
        << "Wren" << QStringList();
    // '/', ':' and '|' each become '_', and minor 0xff prints as "ff".
    QTest::newRow("forbidden characters")
        << 1 << 0xff << QByteArray("a/:|") << "Wren.v2.ff.a___.qfw"
        << "Wren" << QStringList();
    // A terminal escape in the code never reaches a file name, nor a folder by its slash.
    QTest::newRow("escape sequence in code")
        << 1 << 0x33 << QByteArray("\x1b[2J") << "Wren.v2.33.__2J.qfw"
        << "Wren" << QStringList();
    // The escape and the slash each become '_'; the two dots stay, so with the extension's dot
    // three dots follow.
    QTest::newRow("escape and slash in code")
        << 1 << 0x33 << QByteArray("\x1b/..") << "Wren.v2.33.__...qfw"
        << "Wren" << QStringList();
    // The byte 0xE9 lies outside the allowed characters and becomes '_'.
    QTest::newRow("letters beyond ASCII in code")
        << 1 << 0x33 << QByteArray("caf\xe9") << "Wren.v2.33.caf_.qfw"
        << "Wren" << QStringList();
    // Not a hidden file.
    QTest::newRow("unknown board") << 42 << 0x33 << QByteArray("abcd") << "_v2.33.abcd.qfw"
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

    // Major is 2 in every row, so each name carries "v2".
    const QByteArray bytes = Qfw::container(board, 2, minor, code, "release notes");
    // 0 is copyFirmware's success; the source's own name plays no part, since the store name comes
    // from the header.
    QCOMPARE(m_window->copyFirmware(source("firmware.bin", bytes)), 0);
    QCOMPARE(storeFiles(), QStringList { stored });
    // The stored bytes equal the source bytes: the file is copied, not rewritten.
    QCOMPARE(Qfw::read(m_env->store() + stored), bytes);
    QCOMPARE(m_answers->titles(), boxes);
    QCOMPARE(box("CBhardware")->currentText(), boardText);
    // The firmware box lists store names without the ".qfw" extension.
    QCOMPARE(box("CBfirmware")->currentText(), QString(stored).remove(".qfw"));
    // The info block's text becomes the firmware box's tool tip.
    QCOMPARE(box("CBfirmware")->toolTip(), QString("release notes"));
    QCOMPARE(m_window->loadedBoardId(), board);
}

void TestFirmwareStore::identicalReimportAsksNothing()
{
    const QByteArray a = Qfw::container(1, 2, 0x33, "abcd", "first");
    QCOMPARE(m_window->copyFirmware(source("a.qfw", a)), 0);
    // A second version is loaded, so the reimport of a has to switch the selection back.
    QCOMPARE(m_window->copyFirmware(source("b.qfw", Qfw::container(1, 2, 0x34, "abcd"))), 0);
    QCOMPARE(box("CBfirmware")->currentText(), QString("Wren.v2.34.abcd"));

    // Same content under another source name: no overwrite question, no third store file, and the
    // selection returns to the stored copy.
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
    // -3 is a declined overwrite; an empty answer leaves the answerer to press the box's escape
    // button, as closing the box would.
    QTest::newRow("Cancel") << QStringLiteral("Cancel") << -3;
    QTest::newRow("Overwrite") << QStringLiteral("&Overwrite") << 0;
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
    // fresh gets the same store name as old but other info, so the overwrite question comes up.
    QCOMPARE(m_window->copyFirmware(source("new.qfw", fresh)), result);
    QCOMPARE(m_answers->seen.size(), 1);
    QCOMPARE(m_answers->seen[0].title, QStringLiteral("Overwrite Firmware?"));
    QCOMPARE(m_answers->seen[0].text,
             QStringLiteral("A firmware named Wren.v2.33.abcd.qfw already exists.\n"
                            "Do you want to overwrite it?"));

    const QString stored = m_env->store() + "Wren.v2.33.abcd.qfw";
    // On a decline both the store file and the held firmware stay as they were.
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
    QTest::addColumn<QString>("reason"); // shown to the user; empty: nothing is shown

    QByteArray badCrc = Qfw::container(1, 2, 0x33, "abcd");
    // Flipping one bit in the checksum field (bytes 2 and 3) gives a checksum mismatch while the
    // magic stays valid.
    badCrc[2] = char(badCrc[2] ^ 0x01);
    // An empty path gives -1 and no box; every other row gives -2 with the reader's message.
    QTest::newRow("empty path") << QString() << QByteArray() << -1 << QString();
    QTest::newRow("missing file") << "missing.qfw" << QByteArray() << -2 << "COULD NOT OPEN FILE";
    QTest::newRow("text file") << "notes.qfw" << QByteArray("hello world") << -2 << "MAGIC FAILED";
    QTest::newRow("checksum") << "crc.qfw" << badCrc << -2 << "CHECKSUM MISMATCH";
    QTest::newRow("no header block")
        << "noheader.qfw" << Qfw::info("just info") << -2 << "It has no header block.";

    // Whole or not at all: nothing of these reaches the store.
    using namespace Crafted;
    // Sixteen sectors starting at the board's flash start; each row below spoils this list in one
    // way.
    const QByteArray list = sixteenSectors(0xC0000);
    // Cutting 100 bytes leaves the last sector record short: 412 of its 512 bytes remain.
    QTest::newRow("sector list cut short")
        << "cut.qfw" << mcuContainer(list.left(list.size() - 100), 1) << -2
        << "INVALID CONTENT: sector list: sector 0x000c1e00 claims 512 bytes, 412 left";
    QTest::newRow("overlapping sectors")
        << "overlap.qfw" << mcuContainer(list + sectorRecord(0xC0010, "x"), 1) << -2
        << "INVALID CONTENT: sector list: sectors 0x000c0000 and 0x000c0010 overlap";
    // Starting 512 bytes below the flash start puts the first sector outside the board's range.
    QTest::newRow("outside the board's flash")
        << "range.qfw" << mcuContainer(sixteenSectors(0xBFE00), 1) << -2
        << "INVALID CONTENT: sector list: sector 0x000bfe00 of 512 bytes lies outside the flash "
           "of the Wren (0x000c0000 to 0x000fffff)";
    // 32 MiB of zeros whose length field claims 64 bytes; block numbers count from 0, so the info
    // block is block 1.
    QTest::newRow("understated length")
        << "bomb.qfw" << header(1) + block(3, packed(QByteArray(32 << 20, '\0'), 64)) << -2
        << "LENGTH MISMATCH: block 1 decodes to another length than the 64 bytes its length "
           "field gives";
    // Five 16 MiB info blocks: after the 8-byte header and four of them, the fifth needs more than
    // the budget has left.
    QByteArray many = header(1);
    for (int i = 0; i < 5; ++i)
        many += block(3, packed(QByteArray(16 << 20, 'i')));
    QTest::newRow("over the decode budget")
        << "many.qfw" << many << -2
        << QString("OVER DECODE BUDGET: block 5 decodes to more than the %1 bytes left of the "
                   "decode budget (%2 bytes)")
               .arg(QFWFile::decodeBudget() - 8 - 4 * (16 << 20))
               .arg(QFWFile::decodeBudget());
}

void TestFirmwareStore::refusedFiles()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(int, result);
    QFETCH(QString, reason);

    // A held container first, so the checks can show a refused file leaves the store, the loaded
    // info and the board unchanged.
    QCOMPARE(m_window->copyFirmware(source("held.qfw", Qfw::container(1, 2, 0x33, "abcd", "held"))),
             0);
    QString path;
    if (!name.isEmpty()) {
        path = m_src.path() + "/" + name;
        // Removed first so a row meant to be missing is missing even when an earlier run left a
        // file of that name.
        QFile::remove(path);
        if (!bytes.isEmpty())
            Qfw::write(path, bytes);
    }
    QCOMPARE(m_window->copyFirmware(path), result);
    QCOMPARE(storeFiles(), QStringList { "Wren.v2.33.abcd.qfw" });
    QCOMPARE(m_window->loadedInfo(), QByteArray("held"));
    QCOMPARE(m_window->loadedBoardId(), 1);
    if (reason.isEmpty()) {
        QVERIFY(m_answers->seen.isEmpty());
    } else {
        QCOMPARE(m_answers->titles(), QStringList { "Import Firmware" });
        // The box text is the path, fixed words, then the reader's reason on its own line.
        QCOMPARE(m_answers->seen[0].text, "File: " + path + " could not be parsed.\n" + reason);
    }
}

// Every road by which a user imports ends in a box with the reason when the import fails.
void TestFirmwareStore::failedImportIsTold_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("storeUnwritable");
    QTest::addColumn<QString>("reason");

    QByteArray badCrc = Qfw::container(5, 2, 0x33, "abcd", "broken");
    // The last byte lies in the info block's payload, so that block's checksum fails while the
    // header block stays whole.
    badCrc[badCrc.size() - 1] = char(badCrc[badCrc.size() - 1] ^ 0x20);
    const QByteArray good = Qfw::container(5, 2, 0x33, "abcd", "heron");
    QTest::newRow("menu, corrupt container") << "menu" << badCrc << false << "CHECKSUM MISMATCH";
    QTest::newRow("drop, not a container")
        << "drop" << QByteArray("MZ\x90") << false << "MAGIC FAILED";
    QTest::newRow("command line, no header")
        << "command line" << Qfw::info("notes") << false << "It has no header block.";
    // A store that cannot take files: its folder is a plain file (root ignores permissions).
    QTest::newRow("hand-over, store not writable")
        << "hand-over" << good << true << "could not be stored as " + m_env->store();
}

void TestFirmwareStore::failedImportIsTold()
{
    QFETCH(QString, road);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, storeUnwritable);
    QFETCH(QString, reason);

    QCOMPARE(m_window->copyFirmware(source("held.qfw", Qfw::container(1, 2, 0x33, "abcd", "held"))),
             0);
    const QString path = source("incoming.qfw", bytes);
    if (storeUnwritable) {
        QVERIFY(QDir(m_env->store()).removeRecursively());
        // cleanPath drops the trailing slash so the plain file takes the store folder's own name.
        QVERIFY(Qfw::write(QDir::cleanPath(m_env->store()), "not a folder"));
    }
    // Reset after the held import so only the boxes of the road under test are counted.
    m_answers->reset();

    if (road == "menu") {
        m_answers->onDialog([path](QDialog *d) {
            auto *files = qobject_cast<QFileDialog *>(d);
            if (!files) {
                d->reject();
                return;
            }
            // Typed, as a user would: selectFile() leaves a focused name field alone and
            // picks the file in the list only once the folder has been read, so accept()
            // would find nothing chosen on a busy machine.
            auto *name = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            if (name)
                name->setText(path);
            else
                files->selectFile(path);
            QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
        });
        // openFirmware shows the file dialog modally; the handler set above fills it in and
        // accepts.
        m_window->openFirmware();
    } else if (road == "drop") {
        QMimeData mime;
        mime.setUrls({ QUrl::fromLocalFile(path) });
        // A drag enter comes first, as in a real drag, then the drop.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_window, &enter);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_window, &drop);
    } else if (road == "hand-over") {
        // As the running instance receives it: messageReceived(QString) -> copyFirmware.
        QVERIFY(QMetaObject::invokeMethod(m_window, "copyFirmware", Q_ARG(QString, path)));
    } else {
        // The command-line road: a new window receives the file at construction.
        delete m_window;
        m_window = new QuorFlash(&m_filter, &m_settings, path);
    }

    QList<ModalAnswerer::Seen> boxes; // the menu road's file dialog has no text
    for (const ModalAnswerer::Seen &seen : qAsConst(m_answers->seen))
        if (!seen.text.isEmpty())
            boxes << seen;
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QString("Import Firmware"));
    QVERIFY2(boxes[0].text.contains(reason), qPrintable(boxes[0].text));
    // With the store folder replaced by a plain file, the store listing and the held container are
    // not checked.
    if (!storeUnwritable) {
        QVERIFY2(boxes[0].text.contains(path), qPrintable(boxes[0].text));
        QCOMPARE(storeFiles(), QStringList { "Wren.v2.33.abcd.qfw" });
        QCOMPARE(m_window->loadedInfo(), QByteArray("held"));
    }
}

// The port list is refreshed every 12 s and reloads the selection each time.
void TestFirmwareStore::brokenStoreFileToldOnce()
{
    const QByteArray good = Qfw::container(1, 2, 0x33, "abcd", "held");
    QCOMPARE(m_window->copyFirmware(source("held.qfw", good)), 0);
    const QString stored = m_env->store() + "Wren.v2.33.abcd.qfw";
    m_answers->reset();

    for (int round = 1; round <= 2; ++round) {
        // Dropping 3 bytes keeps the magic and frame but makes the data disagree with its length
        // field.
        QVERIFY(Qfw::write(stored, good.left(good.size() - 3)));
        // Three refreshes with the same fault give one box; round 2 adds exactly one more.
        for (int refresh = 0; refresh < 3; ++refresh)
            m_window->getComPorts();
        QStringList told;
        for (int i = 0; i < round; ++i)
            told << "Error!";
        QCOMPARE(m_answers->titles(), told);
        QCOMPARE(m_answers->seen.last().text,
                 "File: " + stored + " could not be parsed.\nLENGTH MISMATCH");
        // A broken store file leaves nothing loaded.
        QVERIFY(m_window->loadedInfo().isEmpty());

        // Mended: it loads again without a word, and a new fault is told again.
        QVERIFY(Qfw::write(stored, good));
        m_window->getComPorts();
        QCOMPARE(m_window->loadedInfo(), QByteArray("held"));
        // Loading the mended file adds no box.
        QCOMPARE(m_answers->seen.size(), round);
    }
}

void TestFirmwareStore::dropImportsFirstFileOnly()
{
    const QString first = source("first.qfw", Qfw::container(1, 2, 0x01, "one"));
    const QString second = source("second.qfw", Qfw::container(5, 2, 0x02, "two"));

    QMimeData text;
    // Text without URLs is refused at the drag enter.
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
    // Only the first URL is stored; the second, of another board, is ignored.
    QCOMPARE(storeFiles(), QStringList { "Wren.v2.01.one.qfw" });
}

void TestFirmwareStore::placeholderBoards()
{
    const QString store = m_env->store();
    // A non-container ".qfw" in the store gives the "Unknown Board 0" placeholder; a container
    // named ".bin" is not listed at all.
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
    // The placeholder for the unreadable file has no index entry.
    QCOMPARE(m_window->firmwareIndex().size(), 2);
    QVERIFY(!m_window->firmwareIndex().contains(0));

    // The placeholder for unreadable files changes nothing.
    QCOMPARE(box("CBfirmware")->count(), 2);
    // Picking the placeholder leaves the firmware list and the loaded container as they were.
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
    // A missing source fails at open and sets the system's reason.
    QVERIFY(!FirmwareStore::replaceFile(dir + "/gone.qfw", target, &error));
    QVERIFY(!error.isEmpty());
    QDir().mkpath(dir + "/unreadable");
    QVERIFY(!FirmwareStore::replaceFile(dir + "/unreadable", target, &error)); // read fails midway
    QCOMPARE(Qfw::read(target), QByteArray("precious"));
    // No temporary file remains after either failure.
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList { "stored.qfw" });

    Qfw::write(dir + "/new.qfw", "replacement");
    // A readable source replaces the target's content.
    QVERIFY(FirmwareStore::replaceFile(dir + "/new.qfw", target, &error));
    QCOMPARE(Qfw::read(target), QByteArray("replacement"));
}

// The three writers of containers on a disk that fills up: the previous file stays as it was,
// nothing half-written is left beside it, and the user hears why. A new file just over the
// limit stays in Qt's write buffer until the flush; a large one fails in the write itself.
void TestFirmwareStore::fullDiskKeepsPreviousFile_data()
{
    QTest::addColumn<QString>("writer");
    QTest::addColumn<int>("size");
    for (const char *writer : { "store copy", "creator", "qfwtool pack" }) {
        // Each writer runs with both sizes, six rows in all.
        QTest::addRow("%s, fails at the flush", writer) << writer << 6000;
        QTest::addRow("%s, fails in the write", writer) << writer << 40000;
    }
}

void TestFirmwareStore::fullDiskKeepsPreviousFile()
{
    QFETCH(QString, writer);
    QFETCH(int, size);
    // 4 KiB lets the previous container be written but not one holding the big image.
    const rlim_t limit = 4096;

    // A ready image that the creator and the tool copy unchanged, and a container holding it.
    const QByteArray big = Qfw::block(4, QByteArray(size, 'n'));
    const QString image = source("big.img", big);
    const QByteArray previous = Qfw::container(1, 2, 0x33, "abcd", "previous");
    // The previous container has to fit under the limit, or the check after the child would prove
    // nothing.
    QVERIFY(previous.size() < int(limit));

    QString target;
    int rc = -1;
    if (writer == "store copy") {
        const QString path = source("new.qfw", Qfw::container(1, 2, 0x33, "abcd", "new") + big);
        target = m_env->store() + "Wren.v2.33.abcd.qfw";
        // Written in the parent, before the fork, without any limit.
        QVERIFY(Qfw::write(target, previous));
        rc = withFileLimit(limit, [&] {
            // The answer is queued in the child's copy of the answerer: the overwrite question
            // gets its yes, so the copy is attempted.
            m_answers->answer(QStringLiteral("&Overwrite"));
            const int result = m_window->copyFirmware(path);
            const QStringList titles = m_answers->titles();
            // Box 1 is the import failure box that follows the overwrite question.
            const QString told = m_answers->seen.value(1).text;
            // -4 is the result of a failed store copy; each failed expect adds 1 to the child's
            // exit code.
            return expect(result == -4, QString("copyFirmware gave %1").arg(result))
                + expect(titles
                             == QStringList { QStringLiteral("Overwrite Firmware?"),
                                              "Import Firmware" },
                         titles.join('|'))
                + expect(told.contains("could not be stored as " + target)
                             && told.contains("File too large"),
                         told);
        });
    } else if (writer == "creator") {
        QDir().mkpath(m_src.path() + "/out");
        target = m_src.path() + "/out/merlin.qfw";
        QVERIFY(Qfw::write(target, previous));
        rc = withFileLimit(limit, [&] {
            Creator *creator = m_window->creator();
            auto *boards = creator->findChild<QComboBox *>("target");
            boards->setCurrentIndex(boards->findText("Merlin"));
            creator->slotHardware();
            creator->findChild<QLineEdit *>("version")->setText("1.0");
            // File dialogs and the error box are replaced by functions so nothing modal blocks the
            // child.
            creator->setOpenFileDialog([&](QWidget *, const QString &, const QString &,
                                           const QString &) { return image; });
            creator->addImage();
            creator->setSaveFileDialog([&](QWidget *, const QString &, const QString &,
                                           const QString &) { return target; });
            QStringList told;
            creator->setErrorBox(
                [&](QWidget *, const QString &, const QString &text) { told << text; });
            bool created = false;
            QObject::connect(creator, &Creator::created, [&] { created = true; });
            creator->accept();
            // created must not be emitted when the write failed.
            return expect(!created, "created() was emitted")
                + expect(told
                             == QStringList { "An error occurred:\n" + target
                                              + " could not be written! (File too large)" },
                         told.join('|'));
        });
    } else {
        const QString tool = qEnvironmentVariable("QUOR_BINARY_DIR") + "/tools/qfwtool/qfwtool";
        QVERIFY2(QFile::exists(tool), qPrintable(tool));
        QDir().mkpath(m_src.path() + "/out");
        target = m_src.path() + "/out/merlin.qfw";
        QVERIFY(Qfw::write(target, previous));
        const QString output = m_src.path() + "/pack.txt";
        // The child becomes the tool; its exit code passes straight through withFileLimit.
        rc = withFileLimit(limit, [&] {
            return execTo(output,
                          { tool, "pack", "-o", target, "--board", "Merlin", "--firmware-version",
                            "1.0", "--image", image });
        });
        const QByteArray said = Qfw::read(output);
        QVERIFY2(
            said.contains(QFile::encodeName(target) + " could not be written! (File too large)"),
            said.constData());
        QVERIFY2(!said.contains("wrote"), said.constData());
        QCOMPARE(rc, 1); // the tool's exit code for a failed write
        // Set to 0 so the shared check below, meant for the in-process writers, passes.
        rc = 0;
    }
    QCOMPARE(rc, 0); // the child's checks held
    // Checked in the parent after the child has ended: the previous content is intact.
    QCOMPARE(Qfw::read(target), previous);
    // Hidden files are listed too, so a dot-named temporary beside the target would fail the
    // check.
    QCOMPARE(QDir(QFileInfo(target).path()).entryList(QDir::Files | QDir::Hidden),
             QStringList { QFileInfo(target).fileName() });
}

void TestFirmwareStore::storeFollowsAppData()
{
    QCOMPARE(m_window->storePath(), QDir(m_env->appData()).absolutePath() + "/quorvane/Firmware/");
    QVERIFY(QDir(m_window->storePath()).exists());

    const QByteArray saved = qgetenv("APPDATA");
    // A nonexistent APPDATA falls back to the home folder, as does an empty one below.
    qputenv("APPDATA", QByteArray(m_env->root().toLocal8Bit() + "/does-not-exist"));
    QCOMPARE(FirmwareStore::storePath(), QDir::homePath() + "/quorvane/Firmware/");
    qputenv("APPDATA", "");
    QCOMPARE(FirmwareStore::storePath(), QDir::homePath() + "/quorvane/Firmware/");
    // Restored so later tests keep using the temporary appdata folder.
    qputenv("APPDATA", saved);
}

void TestFirmwareStore::unattendedImport_data()
{
    QTest::addColumn<QByteArray>("stored"); // already in the store as Wren.v2.33.demo.qfw
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("after"); // the store file afterwards, empty: none
    const QByteArray demo = Qfw::container(1, 2, 0x33, "demo", "demo notes");
    const QByteArray mine = Qfw::container(1, 2, 0x33, "demo", "the user's own build");
    QTest::newRow("empty store") << QByteArray() << demo << true << demo;
    QTest::newRow("same file stored") << demo << demo << true << demo;
    // An existing file of the store name is kept even though its content differs.
    QTest::newRow("user's file of that name stays") << mine << demo << true << mine;
    QTest::newRow("no container") << QByteArray() << QByteArray("not a container") << false
                                  << QByteArray();
    const QByteArray list = Crafted::sixteenSectors(0xC0000);
    // A container the reader refuses gives false and leaves no store file.
    QTest::newRow("sector list cut short")
        << QByteArray() << Crafted::mcuContainer(list.left(list.size() - 100), 1) << false
        << QByteArray();
}

void TestFirmwareStore::unattendedImport()
{
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, file);
    QFETCH(bool, ok);
    QFETCH(QByteArray, after);
    // From a fresh user: no store folder yet.
    delete m_window;
    m_window = nullptr;
    QVERIFY(QDir(m_env->appData() + "/quorvane").removeRecursively());
    const QString target = m_env->store() + "Wren.v2.33.demo.qfw";
    if (!stored.isEmpty())
        QVERIFY(QDir().mkpath(m_env->store()) && Qfw::write(target, stored));

    QString storedAs, error;
    QCOMPARE(FirmwareStore::importUnattended(source("demo.qfw", file), &storedAs, &error), ok);
    // error is set exactly when the import fails.
    QCOMPARE(error.isEmpty(), ok);
    if (ok)
        QCOMPARE(storedAs, target);
    QCOMPARE(Qfw::read(target), after);

    // The window that opens next starts on the stored firmware, without the empty-store hint.
    m_answers->reset();
    m_window = new QuorFlash(&m_filter, &m_settings);
    // The empty-store box shows only when nothing got stored.
    QCOMPARE(m_answers->titles().contains("Importing Firmware"), after.isEmpty());
    if (!after.isEmpty())
        QCOMPARE(box("CBfirmware")->currentText(), QString("Wren.v2.33.demo"));
}

void TestFirmwareStore::fileOnCommandLine_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("boxes"); // the boxes the start shows, in order
    QTest::addColumn<QString>("selected");
    QTest::newRow("container") << Qfw::container(1, 2, 0x33, "abcd") << QStringList()
                               << "Wren.v2.33.abcd";
    // The file's own error says what went wrong; the hint to open a file would not help.
    QTest::newRow("not a container")
        << QByteArray("hello world") << QStringList { "Import Firmware" } << QString();
}

// An empty store, a file given to the window at its start.
void TestFirmwareStore::fileOnCommandLine()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, boxes);
    QFETCH(QString, selected);
    delete m_window;
    m_window = nullptr;
    QVERIFY(QDir(m_env->appData() + "/quorvane").removeRecursively());
    m_answers->reset();
    // Over an empty store, a container given at start is imported and selected without a box; a
    // non-container shows only the import failure box.
    m_window = new QuorFlash(&m_filter, &m_settings, source("given.qfw", file));
    QCOMPARE(m_answers->titles(), boxes);
    QCOMPARE(box("CBfirmware")->currentText(), selected);
}

// Sets up the private environment before QApplication, then runs these tests.
QUOR_APP_TEST_MAIN(TestFirmwareStore)
#include "tst_firmwarestore.moc"
