// SPDX-License-Identifier: Apache-2.0
// Lock files in the shared lock folder: an empty one, or one of a process long gone, blocked
// a port for good, and a live holder was never named.
#include "logcapture.h"
#include "ptyhelper.h"
#include "serialport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t Nobody = 65534;

QString userName(uid_t uid)
{
    const passwd *pw = ::getpwuid(uid);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid);
}

// A process that is gone: a child that has exited and been reaped.
pid_t deadPid()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

QString commOf(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/comm").arg(pid));
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()).trimmed() : QString();
}

// A child that ends with the test.
struct Child
{
    pid_t pid = -1;
    ~Child()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

} // namespace

class TstPortLock : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void staleLockTakenOver_data();
    void staleLockTakenOver();
    void unremovableStaleLockPassed();
    void liveHolderNamed_data();
    void liveHolderNamed();
    void flockHolderNamed();

private:
    bool writeLock(const QByteArray &content);

    PtyPair m_pty;
    QString m_lockFile;
};

void TstPortLock::init()
{
    QVERIFY(m_pty.open());
    // Where QSerialPort keeps the lock of /dev/pts/N: LCK..pts_N in the system's lock folder.
    QVERIFY(m_pty.slavePath.startsWith("/dev/pts/"));
    if (!QFileInfo(QStringLiteral("/var/lock")).isWritable())
        QSKIP("the system's lock folder is not writable here");
    m_lockFile = QStringLiteral("/var/lock/LCK..pts_") + m_pty.slavePath.mid(9);
}

void TstPortLock::cleanup()
{
    if (!m_lockFile.isEmpty())
        QFile::remove(m_lockFile);
    m_pty.close();
}

bool TstPortLock::writeLock(const QByteArray &content)
{
    QFile f(m_lockFile);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size()
        && f.flush();
}

void TstPortLock::staleLockTakenOver_data()
{
    QTest::addColumn<QByteArray>("content"); // "%dead" stands for a pid that is gone
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("dead pid, UUCP") << QByteArray("     %dead\n");
    QTest::newRow("dead pid, QLockFile") << QByteArray("%dead\nminicom\nbench-7\n");
    QTest::newRow("no pid") << QByteArray("minicom\n");
    QTest::newRow("pid 0") << QByteArray("0\n");
}

void TstPortLock::staleLockTakenOver()
{
    QFETCH(QByteArray, content);
    content.replace("%dead", QByteArray::number(deadPid()));
    QVERIFY(writeLock(content));
    // Another user's, as the attacker's was (root may remove it all the same).
    if (::geteuid() == 0)
        QVERIFY(::chown(QFile::encodeName(m_lockFile).constData(), Nobody, Nobody) == 0);

    LogCapture log;
    SerialPort port;
    QVERIFY2(port.open(m_pty.slavePath, 115200, 8, 0, 0), qPrintable(log.lines.join('\n')));
    QVERIFY(port.holder().isEmpty());
    QVERIFY(log.contains(QStringLiteral("port removed the stale lock file ") + m_lockFile));
    port.close();
    QVERIFY(!QFileInfo::exists(m_lockFile)); // QSerialPort's own, gone with the port
}

// Another user's stale lock in the shared (sticky) lock folder cannot be removed; the port
// opens all the same, and the file stays as it was.
void TstPortLock::unremovableStaleLockPassed()
{
    if (::geteuid() != 0)
        QSKIP("a lock file this user may not remove needs another user (root to switch)");
    QVERIFY(writeLock(QByteArray()));
    QTemporaryDir runtime;
    QVERIFY(::chown(QFile::encodeName(runtime.path()).constData(), Nobody, Nobody) == 0);
    QVERIFY(::chown(QFile::encodeName(m_pty.slavePath).constData(), Nobody, Nobody) == 0);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));

    const pid_t pid = ::fork();
    QVERIFY(pid >= 0);
    if (pid == 0) {
        int rc = 3;
        if (::setgid(Nobody) == 0 && ::setuid(Nobody) == 0) {
            LogCapture log;
            SerialPort port;
            const bool opened = port.open(m_pty.slavePath, 115200, 8, 0, 0);
            rc = opened && log.contains(QStringLiteral("port passes the stale lock file ")) ? 0 : 1;
            if (rc)
                std::fprintf(stderr, "%s\n", qPrintable(log.lines.join('\n')));
        }
        ::_exit(rc);
    }
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    qunsetenv("XDG_RUNTIME_DIR");
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(QFileInfo(m_lockFile).size(), qint64(0));
    // The link the port was opened by is gone.
    QCOMPARE(QDir(runtime.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
             QStringList());
}

void TstPortLock::liveHolderNamed_data()
{
    QTest::addColumn<bool>("otherUser");
    QTest::addColumn<QByteArray>("name"); // the holder's command name; empty: sleep
    QTest::addColumn<QString>("shown");
    QTest::newRow("this user") << false << QByteArray() << QStringLiteral("sleep");
    QTest::newRow("another user") << true << QByteArray() << QStringLiteral("sleep");
    // A command name is anyone's to choose: no terminal controls reach the message.
    QTest::newRow("controls in the name") << false
                                          << QByteArray("min\x1b]0;x\x07"
                                                        "com")
                                          << QStringLiteral("min?]0;x?com");
}

void TstPortLock::liveHolderNamed()
{
    QFETCH(bool, otherUser);
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    if (otherUser && ::geteuid() != 0)
        QSKIP("a process of another user needs root to start");
    Child holder;
    holder.pid = ::fork();
    QVERIFY(holder.pid >= 0);
    if (holder.pid == 0) {
        if (!name.isEmpty()) {
            ::prctl(PR_SET_NAME, name.constData());
            ::pause();
        } else if (!otherUser || (::setgid(Nobody) == 0 && ::setuid(Nobody) == 0)) {
            ::execlp("sleep", "sleep", "30", static_cast<char *>(nullptr));
        }
        ::_exit(127);
    }
    QTRY_COMPARE(commOf(holder.pid).toLocal8Bit(), name.isEmpty() ? QByteArray("sleep") : name);
    QVERIFY(writeLock(QByteArray::number(holder.pid).rightJustified(10, ' ') + '\n'));

    LogCapture log;
    SerialPort port;
    QVERIFY(!port.open(m_pty.slavePath, 115200, 8, 0, 0));
    const QString expected = QStringLiteral("%1 (pid %2, user %3)")
                                 .arg(shown)
                                 .arg(holder.pid)
                                 .arg(userName(otherUser ? Nobody : ::geteuid()));
    QCOMPARE(port.holder(), expected);
    QVERIFY2(log.contains(m_pty.slavePath + QStringLiteral(" is in use by ") + expected),
             qPrintable(log.lines.join('\n')));
    // A live holder's lock is left alone.
    QVERIFY(QFileInfo::exists(m_lockFile));
}

// No lock file, but another process holds the device's flock.
void TstPortLock::flockHolderNamed()
{
    int ready[2];
    QVERIFY(::pipe(ready) == 0);
    Child holder;
    holder.pid = ::fork();
    QVERIFY(holder.pid >= 0);
    if (holder.pid == 0) {
        const int fd = ::open(QFile::encodeName(m_pty.slavePath).constData(), O_RDWR | O_NOCTTY);
        const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        if (::write(ready[1], &ok, 1) == 1)
            ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char ok = 0;
    QCOMPARE(::read(ready[0], &ok, 1), ssize_t(1));
    ::close(ready[0]);
    QCOMPARE(ok, 'y');

    SerialPort port;
    QVERIFY(!port.open(m_pty.slavePath, 115200, 8, 0, 0));
    QCOMPARE(port.holder(),
             QStringLiteral("%1 (pid %2, user %3)")
                 .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName().left(15))
                 .arg(holder.pid)
                 .arg(userName(::geteuid())));
}

QTEST_GUILESS_MAIN(TstPortLock)
#include "tst_portlock.moc"
