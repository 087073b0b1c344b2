// SPDX-License-Identifier: Apache-2.0
#include "safesavefile.h"
#include "savefile.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns the file's bytes, or a marker text when it cannot be opened, so a missing file fails a
// comparison with a readable value rather than matching empty content.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Writes the bytes, then sets the permission bits with chmod, which the umask does not narrow;
// false if the open, a full write or the chmod fails.
bool put(const QString &path, const QByteArray &bytes, int mode)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return false;
    f.close();
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

// Uses lstat so a symbolic link is described itself, not its target; on failure st_mode is zeroed,
// so a missing path reads as type 0 and mode 0.
struct stat lstatOf(const QString &path)
{
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        st.st_mode = 0;
    return st;
}

// Everything in the folder, hidden files too: a temporary file left behind shows here.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Sets the umask for one test, so that the modes it expects do not depend on the caller's.
class Umask
{
public:
    // umask returns the previous mask, which is kept so the destructor restores it however the
    // test returns, failed checks included.
    explicit Umask(mode_t mask)
        : m_old(::umask(mask))
    {
    }
    ~Umask() { ::umask(m_old); }

private:
    mode_t m_old;
};

} // namespace

class TstSafeSaveFile : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void targets_data();
    void targets();
    void newFileMode();
    void shortWriteKeepsOld();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Runs before each test function and each data row, so each gets a fresh temporary folder with
// empty shared and private subfolders; replacing the pointer deletes the previous folder.
void TstSafeSaveFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkpath("shared") && QDir(m_dir->path()).mkpath("private"));
}

// mode is the expected permission of the file after commit: 0644 where a new file is created under
// umask 022, 0640 where an existing file's mode carries over; refused rows leave it unused.
void TstSafeSaveFile::targets_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("replaced");
    QTest::addColumn<int>("mode"); // of the new file

    // A link is replaced itself: the file it points to is someone else's.
    QTest::newRow("none") << "none" << true << 0644;
    QTest::newRow("regular file keeps its mode") << "file" << true << 0640;
    QTest::newRow("link to a private file") << "link" << true << 0644;
    QTest::newRow("dangling link") << "dangling" << true << 0644;
    QTest::newRow("link to a folder") << "folderlink" << true << 0644;
    // Renaming over these would replace them with a plain file.
    QTest::newRow("pipe") << "fifo" << false << 0;
    QTest::newRow("folder") << "folder" << false << 0;
}

void TstSafeSaveFile::targets()
{
    QFETCH(QString, kind);
    QFETCH(bool, replaced);
    QFETCH(int, mode);
    // Fixes the umask so the modes expected for new files do not depend on the environment.
    const Umask mask(022);

    const QString shared = m_dir->filePath("shared");
    // A private file outside shared that the links point at; the checks after commit show it was
    // neither written nor re-moded, and nothing was created beside it.
    const QString victim = m_dir->filePath("private/secret");
    QVERIFY(put(victim, "root's own", 0600));
    const QString path = shared + "/out.txt";
    const QByteArray target = QFile::encodeName(path);
    if (kind == "file")
        QVERIFY(put(path, "old", 0640));
    else if (kind == "link")
        QVERIFY(::symlink(QFile::encodeName(victim).constData(), target.constData()) == 0);
    else if (kind == "dangling")
        QVERIFY(::symlink(QFile::encodeName(victim + "-new").constData(), target.constData()) == 0);
    else if (kind == "folderlink")
        QVERIFY(
            ::symlink(QFile::encodeName(m_dir->filePath("private")).constData(), target.constData())
            == 0);
    else if (kind == "fifo")
        QVERIFY(::mkfifo(target.constData(), 0600) == 0);
    else if (kind == "folder")
        QVERIFY(QDir(shared).mkdir("out.txt"));
    // Kept to show that a refused target, pipe or folder, is left as the same kind of entry.
    const mode_t typeBefore = lstatOf(path).st_mode & S_IFMT;

    SafeSaveFile f(path);
    QString error;
    // The && chain stops at the first failure, so error stays empty when open fails, which is why
    // errorString is taken next.
    const bool ok = f.open(QIODevice::WriteOnly) && SaveFile::writeAll(f, "new", &error)
        && SaveFile::commit(f, &error);
    if (!ok && error.isEmpty())
        error = f.errorString();
    QCOMPARE(ok, replaced);

    QCOMPARE(contents(victim), QByteArray("root's own"));
    QCOMPARE(lstatOf(victim).st_mode & 0777, mode_t(0600));
    QVERIFY(!QFile::exists(victim + "-new"));
    // Each folder must hold only its one entry: no temporary file left behind, and nothing created
    // through the dangling link.
    QCOMPARE(entries(m_dir->filePath("private")), QStringList { "secret" });
    QCOMPARE(entries(shared), QStringList { "out.txt" });
    const struct stat st = lstatOf(path);
    if (replaced) {
        // Holds for the link rows too: lstat sees a regular file, so the link itself was replaced.
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(st.st_mode & 0777, mode_t(mode));
        QCOMPARE(contents(path), QByteArray("new"));
    } else {
        QVERIFY2(error.contains("not a regular file"), qPrintable(error));
        QCOMPARE(st.st_mode & S_IFMT, typeBefore);
    }
}

// The history's files are for the user alone, whatever the umask lets through.
void TstSafeSaveFile::newFileMode()
{
    // With umask 0 nothing narrows a default mode, so seeing 0600 can only come from
    // setNewFileMode.
    const Umask mask(0);
    const QString path = m_dir->filePath("shared/private.txt");
    SafeSaveFile f(path);
    f.setNewFileMode(0600);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Private while written too.
    QCOMPARE(entries(m_dir->filePath("shared")).size(), 1);
    const QString temp = m_dir->filePath("shared/") + entries(m_dir->filePath("shared")).first();
    QCOMPARE(lstatOf(temp).st_mode & 0777, mode_t(0600));
    QVERIFY(SaveFile::writeAll(f, "x") && SaveFile::commit(f));
    QCOMPARE(lstatOf(path).st_mode & 0777, mode_t(0600));
}

// A write the disk takes only in part (here a file size limit) fails the whole file, also
// through a writer that would drop the rest of a short write (QTextStream).
void TstSafeSaveFile::shortWriteKeepsOld()
{
    const QString path = m_dir->filePath("shared/log.txt");
    QVERIFY(put(path, "old content", 0644));
    // Ignoring SIGXFSZ makes a write past the size limit fail with an error instead of ending the
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved;
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    bool committed = true;
    {
        SafeSaveFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The limit is lowered only after open and restored right after commit, before the checks
        // that follow.
        struct rlimit low = saved;
        low.rlim_cur = 1000;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &low), 0);
        QTextStream out(&f);
        // 5000 characters against a 1000 byte limit, so the disk takes the write only in part.
        out << QString(5000, QLatin1Char('a'));
        out.flush();
        committed = f.commit();
        ::setrlimit(RLIMIT_FSIZE, &saved);
        QVERIFY(!f.errorString().isEmpty());
    }
    // Checked after the scope closes, once the file object is destroyed: the old content must
    // remain and no temporary file be left.
    QVERIFY(!committed);
    QCOMPARE(contents(path), QByteArray("old content"));
    QCOMPARE(entries(m_dir->filePath("shared")), QStringList { "log.txt" });
}

QTEST_GUILESS_MAIN(TstSafeSaveFile)
#include "tst_safesavefile.moc"
