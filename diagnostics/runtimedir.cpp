// SPDX-License-Identifier: Apache-2.0
#include "runtimedir.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSet>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

void RuntimeDir::warnOnce(const QString &text)
{
    // Both statics are shared by every caller and every thread, and the mutex guards them; the set
    // keeps each distinct text for the life of the process.
    static QMutex lock;
    static QSet<QString> said;
    QMutexLocker locker(&lock);
    if (said.contains(text))
        return;
    said.insert(text);
    qWarning("%s", qPrintable(text));
}

QString RuntimeDir::userName(uint uid)
{
#ifdef Q_OS_UNIX
    passwd pw;
    passwd *found = nullptr;
    // If the entry does not fit this buffer, getpwuid_r fails, and the number is returned just as
    // for a uid the system does not know.
    char buffer[1024];
    if (::getpwuid_r(uid_t(uid), &pw, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
#endif
    return QString::number(uid);
}

#ifdef Q_OS_UNIX

QString RuntimeDir::checkPrivate(const QString &dir)
{
    struct stat st;
    // lstat reports a link as itself rather than as its target, which is what lets the
    // symbolic-link test below refuse it.
    if (::lstat(QFile::encodeName(dir).constData(), &st) != 0)
        return QStringLiteral("%1: %2").arg(dir, QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("%1 is a symbolic link").arg(dir);
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("%1 is not a folder").arg(dir);
    if (st.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to user %2").arg(dir, userName(st.st_uid));
    // 0077 covers the group and other bits, so mode 0750 leaves 0050 and is refused; the message
    // writes the mode as four octal digits, here "0750".
    if (st.st_mode & 0077)
        return QStringLiteral("%1 is open to other users (mode %2)")
            .arg(dir)
            .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return QString();
}

QString RuntimeDir::path(QString *problem)
{
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString xdgProblem;
    // An empty variable is treated as unset, and no problem is recorded for it.
    if (!xdg.isEmpty()) {
        xdgProblem = checkPrivate(xdg);
        if (xdgProblem.isEmpty())
            return xdg;
    }
    // Not Qt's /tmp/runtime-<user>: Qt takes that one over (fixing its mode) even when
    // another user made it.
    const QString own
        = QDir::tempPath() + QStringLiteral("/quorvane-") + QString::number(::geteuid());
    const QByteArray ownPath = QFile::encodeName(own);
    QString why;
    // EEXIST is accepted because the folder may remain from an earlier run, or may have been made
    // by someone else. checkPrivate then refuses one that is a link, is not this user's, or is
    // open to others.
    if (::mkdir(ownPath.constData(), 0700) != 0 && errno != EEXIST)
        why = QStringLiteral("%1: %2").arg(own, QString::fromLocal8Bit(std::strerror(errno)));
    else
        why = checkPrivate(own);
    if (why.isEmpty()) {
        if (!xdgProblem.isEmpty())
            warnOnce(QStringLiteral("XDG_RUNTIME_DIR is not safe (%1), using %2 instead")
                         .arg(xdgProblem, own));
        return own;
    }
    // When both candidates fail, both reasons go into the warning and into *problem, the XDG one
    // first.
    if (!xdgProblem.isEmpty())
        why = xdgProblem + QStringLiteral("; ") + why;
    warnOnce(QStringLiteral("No private runtime folder (%1): no local sockets or instance locks")
                 .arg(why));
    if (problem)
        *problem = why;
    return QString();
}

bool RuntimeDir::peerIsOwnUser(qintptr fd, QString *peer)
{
    // -1 marks a peer whose user the system did not report; it is shown as "?" and never accepted
    // as this user.
    uid_t uid = uid_t(-1);
#ifdef SO_PEERCRED
    ucred cred;
    socklen_t size = sizeof cred;
    // The size must come back in full, or the ucred fields would not be trustworthy, and uid stays
    // -1.
    if (::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && size == sizeof cred)
        uid = cred.uid;
#else
    gid_t gid;
    if (::getpeereid(int(fd), &uid, &gid) != 0)
        uid = uid_t(-1);
#endif
    if (uid == ::geteuid())
        return true;
    if (peer)
        *peer = uid == uid_t(-1) ? QStringLiteral("?") : userName(uid);
    return false;
}

#else

QString RuntimeDir::checkPrivate(const QString &)
{
    return QString();
}

QString RuntimeDir::path(QString *)
{
    // No ownership or mode check is made here; this variant of checkPrivate always reports no
    // problem.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir;
}

bool RuntimeDir::peerIsOwnUser(qintptr, QString *)
{
    // Always true in this variant, so no caller refuses a peer.
    return true;
}

#endif
