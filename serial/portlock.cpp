// SPDX-License-Identifier: Apache-2.0
#include "portlock.h"

#include "runtimedir.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef Q_OS_LINUX
#include <sys/sysmacros.h>
#endif
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// Outside text for a message: control characters of a command name would reach a terminal.
QString printable(const QByteArray &raw)
{
    QString text = QString::fromLocal8Bit(raw).trimmed();
    for (QChar &c : text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char('?');
    return text;
}

// At most the first bytes of a regular file, without following a link or waiting on a FIFO.
bool readSmallFile(const QString &path, QByteArray *data)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        char buffer[128];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        ok = n >= 0;
        if (ok)
            *data = QByteArray(buffer, int(n));
    }
    ::close(fd);
    return ok;
}

bool processAlive(qint64 pid)
{
    if (pid <= 0 || pid != qint64(pid_t(pid)))
        return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}
#endif

} // namespace

QString PortLock::Holder::describe() const
{
    return QStringLiteral("%1 (pid %2, user %3)").arg(program).arg(pid).arg(user);
}

QString PortLock::lockFilePath(const QString &devicePath)
{
    QString name = devicePath;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.prepend(QLatin1String("/LCK.."));
    // QSerialPort's order of lock folders.
    const QStringList folders {
        QStringLiteral("/var/lock"),
        QStringLiteral("/etc/locks"),
        QStringLiteral("/var/spool/locks"),
        QStringLiteral("/var/spool/uucp"),
        QStringLiteral("/tmp"),
        QStringLiteral("/var/tmp"),
        QStringLiteral("/var/lock/lockdev"),
        QStringLiteral("/run/lock"),
        QStandardPaths::writableLocation(QStandardPaths::TempLocation),
    };
    for (const QString &folder : folders) {
        const QFileInfo info(folder);
        const QString path = folder + name;
        if (info.isReadable() && (QFile::exists(path) || info.isWritable()))
            return path;
    }
    return QString();
}

#ifdef Q_OS_UNIX

PortLock::State PortLock::inspect(const QString &lockFile, Holder *holder)
{
    if (lockFile.isEmpty())
        return Free;
    struct stat st;
    if (::lstat(QFile::encodeName(lockFile).constData(), &st) != 0)
        return errno == ENOENT ? Free : Stale;
    QByteArray data;
    if (!readSmallFile(lockFile, &data))
        return Stale;
    // The first line is the process id: "  1234\n" (UUCP, lockdev) or "1234\nname\nhost\n"
    // (QLockFile). Anything else names no process.
    bool ok = false;
    const qint64 pid = data.left(data.indexOf('\n')).trimmed().toLongLong(&ok);
    if (!ok || !processAlive(pid))
        return Stale;
    if (holder)
        *holder = process(pid);
    return Held;
}

PortLock::Holder PortLock::process(qint64 pid)
{
    Holder h;
    h.pid = pid;
    const QString dir = QStringLiteral("/proc/%1").arg(pid);
    QByteArray comm;
    h.program = readSmallFile(dir + QStringLiteral("/comm"), &comm) && !comm.trimmed().isEmpty()
        ? printable(comm)
        : QStringLiteral("?");
    struct stat st;
    h.user = ::stat(QFile::encodeName(dir).constData(), &st) == 0
        ? printable(RuntimeDir::userName(st.st_uid).toLocal8Bit())
        : QStringLiteral("?");
    return h;
}

PortLock::Holder PortLock::flockHolder(const QString &devicePath)
{
    struct stat st;
    if (::stat(QFile::encodeName(devicePath).constData(), &st) != 0)
        return Holder();
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return Holder();
    // "1: FLOCK  ADVISORY  WRITE 1234 00:19:3 0 EOF": the file by the device number of its
    // file system (hex) and its inode; "->" lines are waiters, not holders.
    const QByteArray file = QByteArray::number(major(st.st_dev), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(minor(st.st_dev), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(quint64(st.st_ino));
    // Read whole: a /proc file has no size, so QFile's end test does not work on it.
    const QList<QByteArray> lines = locks.read(4 << 20).split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 6 || f.at(1) != "FLOCK" || f.at(5) != file)
            continue;
        bool ok = false;
        const qint64 pid = f.at(4).toLongLong(&ok);
        if (ok && pid > 0)
            return process(pid);
    }
    return Holder();
}

#else

// No lock files to believe here.
PortLock::State PortLock::inspect(const QString &, Holder *)
{
    return Free;
}

PortLock::Holder PortLock::process(qint64 pid)
{
    Holder h;
    h.pid = pid;
    h.program = h.user = QStringLiteral("?");
    return h;
}

PortLock::Holder PortLock::flockHolder(const QString &)
{
    return Holder();
}

#endif
