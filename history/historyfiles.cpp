// SPDX-License-Identifier: Apache-2.0
#include "historyfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace HistoryFiles {

#ifdef Q_OS_UNIX

bool makePrivateFolder(const QString &folder, QString *error)
{
    // The missing folders, outermost first.
    QStringList missing;
    // Absolute and cleaned, so that each step up drops one name: for /a/b/c with only /a there,
    // the walk gathers /a/b and then /a/b/c and stops at /a.
    QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    struct stat st;
    while (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        // Any error but a missing entry ends the walk; the folders gathered so far are still
        // tried, and the last check reports what remains.
        if (errno != ENOENT)
            break;
        missing.prepend(path);
        const QString parent = QFileInfo(path).path();
        // At the root the parent is the path itself, which ends the walk.
        if (parent == path)
            break;
        path = parent;
    }
    // Outermost first, so that each parent is there before its child; mkdir's 0700 is cut further
    // by the umask.
    for (const QString &dir : qAsConst(missing)) {
        const QByteArray name = QFile::encodeName(dir);
        // Another process may make it at the same moment: then it only has to be a folder.
        if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
            *error = QStringLiteral("cannot create the folder %1: %2")
                         .arg(dir, qt_error_string(errno));
            return false;
        }
    }
    // The folder itself is checked again, since the walk may have stopped early or the name may be
    // held by something that is not a folder.
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = QStringLiteral("cannot create the folder %1").arg(folder);
        return false;
    }
    return true;
}

int openAppend(const QString &path, bool readable, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do {
        // O_NOFOLLOW makes a link fail with ELOOP, and O_NONBLOCK keeps the open from hanging on a
        // FIFO placed there; an open cut short by a signal is tried again.
        fd = ::open(name.constData(),
                    (readable ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK
                        | O_CLOEXEC,
                    0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = errno == ELOOP
            ? QStringLiteral("cannot open %1: it is a symbolic link").arg(path)
            : QStringLiteral("cannot open %1: %2").arg(path, qt_error_string(errno));
        return -1;
    }
    struct stat st;
    // fstat looks at what was actually opened, not at the name, which could change meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = QStringLiteral("cannot open %1: not a regular file").arg(path);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool prepareDatabase(const QString &path, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    // SQLite opens these companion files by name itself, so a link under any of them refuses the
    // database.
    for (const char *suffix : { "-journal", "-wal", "-shm" }) {
        struct stat st;
        if (::lstat((name + suffix).constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
            *error = QStringLiteral("%1%2 is a symbolic link").arg(path, QLatin1String(suffix));
            return false;
        }
    }
    for (;;) {
        struct stat st;
        // lstat, so that a link is seen as a link and not as what it points to.
        if (::lstat(name.constData(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) {
                *error = QStringLiteral("it is a symbolic link");
                return false;
            }
            if (!S_ISREG(st.st_mode)) {
                *error = QStringLiteral("it is not a file");
                return false;
            }
            return true;
        }
        if (errno != ENOENT) {
            *error = qt_error_string(errno);
            return false;
        }
        // Made here so that SQLite, which would follow a link and make it 0644, finds it.
        const int fd
            = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        // O_EXCL with O_NOFOLLOW makes the file only where nothing is; EEXIST means another
        // process got there first, and the loop looks at the name again.
        if (errno != EEXIST && errno != EINTR) {
            *error = qt_error_string(errno);
            return false;
        }
        // Made by someone else meanwhile: looked at again.
    }
}

void makePrivate(const QString &path, int mode)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    // lstat, so that a link's target is never changed; only entries owned by the effective user
    // are touched.
    if (::lstat(name.constData(), &st) != 0 || st.st_uid != ::geteuid())
        return;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return;
    // Only bits outside mode are taken off: with 0755 and mode 0700, 0755 & ~0700 leaves 055, so
    // chmod sets 0700; with 0600 nothing is left over and no chmod is made.
    if ((st.st_mode & 0777 & ~mode_t(mode)) != 0)
        ::chmod(name.constData(), st.st_mode & 0777 & mode_t(mode));
}

#else

// Elsewhere the user's profile folder is private already; links are not planted there.
bool makePrivateFolder(const QString &folder, QString *error)
{
    // mkpath makes missing parents too, and returns true for a folder already there.
    if (QDir().mkpath(folder))
        return true;
    *error = QStringLiteral("cannot create the folder %1").arg(folder);
    return false;
}

bool prepareDatabase(const QString &path, QString *error)
{
    // isSymLink looks at the name itself; a file not there yet passes, to be made by SQLite.
    const QFileInfo info(path);
    if (info.isSymLink()) {
        *error = QStringLiteral("it is a symbolic link");
        return false;
    }
    if (info.exists() && !info.isFile()) {
        *error = QStringLiteral("it is not a file");
        return false;
    }
    return true;
}

// Nothing is taken off on this platform.
void makePrivate(const QString &, int) { }

#endif

} // namespace HistoryFiles
