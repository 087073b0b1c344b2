// SPDX-License-Identifier: Apache-2.0
#include "safesavefile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QSaveFile>
#endif

namespace {

QString notRegular()
{
    return QStringLiteral("not a regular file");
}

#ifdef Q_OS_UNIX

QString systemError(int error)
{
    return qt_error_string(error);
}

int closeOnce(int fd)
{
    // Linux closes the descriptor even when close() says EINTR: never close it twice.
    const int rc = ::close(fd);
    return rc != 0 && errno == EINTR ? 0 : rc;
}

bool syncDescriptor(int fd, QString *error)
{
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    // EINVAL: a file that cannot be synced (not a disk file); there is nothing to lose.
    if (rc != 0 && errno != EINVAL) {
        *error = systemError(errno);
        return false;
    }
    return true;
}

// The rename is only lasting once the folder's entry is on the disk too. Its failure is not
// reported: the new file is in place by then.
void syncFolder(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    closeOnce(fd);
}

#endif

} // namespace

SafeSaveFile::SafeSaveFile(const QString &path, QObject *parent)
    : QIODevice(parent)
    , m_path(path)
{
}

SafeSaveFile::~SafeSaveFile()
{
    cancelWriting();
}

qint64 SafeSaveFile::readData(char *, qint64)
{
    return -1;
}

void SafeSaveFile::close()
{
    // Closing without commit() keeps the old file, as cancelWriting() does.
    cancelWriting();
}

#ifdef Q_OS_UNIX

bool SafeSaveFile::open(OpenMode mode)
{
    if (isOpen()) {
        setErrorString(QStringLiteral("already open"));
        return false;
    }
    if ((mode & ~(WriteOnly | Truncate | Unbuffered)) || !(mode & WriteOnly)) {
        setErrorString(QStringLiteral("only writing is supported"));
        return false;
    }
    m_failed = false;
    const QFileInfo info(m_path);
    if (m_path.isEmpty() || info.fileName().isEmpty()) {
        setErrorString(QStringLiteral("no file name"));
        return false;
    }
    const QByteArray target = QFile::encodeName(m_path);
    struct stat st;
    const bool exists = ::lstat(target.constData(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        setErrorString(notRegular());
        return false;
    }
    // A file that is kept gets its own mode at commit(); until then the new one is private.
    // A new file may be made with its final mode right away: nothing is readable by more
    // than it will be.
    const mode_t createMode = exists && S_ISREG(st.st_mode) ? 0600 : mode_t(m_newMode & 0777);
    const QByteArray base = QFile::encodeName(info.absoluteFilePath());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = base + '.'
            + QByteArray::number(QRandomGenerator::global()->generate() & 0xffffff, 36);
        const int fd = ::open(name.constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
        if (fd >= 0) {
            m_fd = fd;
            m_tempName = name;
            return QIODevice::open(mode | Unbuffered);
        }
        if (errno != EEXIST && errno != EINTR) {
            setErrorString(systemError(errno));
            return false;
        }
    }
    setErrorString(QStringLiteral("cannot make a temporary file"));
    return false;
}

qint64 SafeSaveFile::writeData(const char *data, qint64 size)
{
    if (m_fd < 0 || m_failed)
        return -1;
    // All or nothing: a writer such as QTextStream drops what a short write did not take.
    // Asked again for the rest, the system either takes it or says why not.
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // This file is never put in place now.
            m_failed = true;
            setErrorString(n == 0 ? QStringLiteral("the disk took no more bytes")
                                  : systemError(errno));
            return -1;
        }
        done += n;
    }
    return done;
}

void SafeSaveFile::removeTemporary()
{
    if (m_fd >= 0) {
        closeOnce(m_fd);
        m_fd = -1;
    }
    if (!m_tempName.isEmpty()) {
        ::unlink(m_tempName.constData());
        m_tempName.clear();
    }
}

void SafeSaveFile::cancelWriting()
{
    removeTemporary();
    if (isOpen())
        QIODevice::close();
}

bool SafeSaveFile::commit()
{
    if (!isOpen() || m_fd < 0) {
        setErrorString(QStringLiteral("not open"));
        return false;
    }
    QString reason = m_failed ? errorString() : QString();
    bool ok = !m_failed;
    const QByteArray target = QFile::encodeName(m_path);
    struct stat st;
    const bool exists = ok && ::lstat(target.constData(), &st) == 0;
    // Renaming over a device, a pipe or a folder would replace it with a plain file. A link
    // is replaced itself, its target left alone.
    if (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        ok = false;
        reason = notRegular();
    }
    if (ok)
        ok = syncDescriptor(m_fd, &reason);
    if (ok && exists && S_ISREG(st.st_mode) && ::fchmod(m_fd, st.st_mode & 0777) != 0) {
        ok = false;
        reason = systemError(errno);
    }
    // In a folder others may write, the temporary file could have been swapped for theirs.
    struct stat mine, named;
    if (ok
        && (::fstat(m_fd, &mine) != 0 || ::lstat(m_tempName.constData(), &named) != 0
            || mine.st_dev != named.st_dev || mine.st_ino != named.st_ino)) {
        ok = false;
        reason = QStringLiteral("the temporary file was replaced");
    }
    if (ok) {
        // Some file systems (NFS) report a lost write only here.
        const int rc = closeOnce(m_fd);
        m_fd = -1;
        if (rc != 0) {
            ok = false;
            reason = systemError(errno);
        }
    }
    if (ok && ::rename(m_tempName.constData(), target.constData()) != 0) {
        ok = false;
        reason = systemError(errno);
    }
    if (!ok) {
        removeTemporary();
        QIODevice::close();
        setErrorString(reason.isEmpty() ? QStringLiteral("not all bytes reached the disk")
                                        : reason);
        return false;
    }
    m_tempName.clear();
    syncFolder(QFile::encodeName(QFileInfo(m_path).absolutePath()));
    QIODevice::close();
    return true;
}

#else

// Elsewhere QSaveFile, with its flush checked: it ignores a failed flush of its buffer and
// would rename a cut-short file over the target.
bool SafeSaveFile::open(OpenMode mode)
{
    if (isOpen()) {
        setErrorString(QStringLiteral("already open"));
        return false;
    }
    m_failed = false;
    const QFileInfo target(m_path);
    if (target.exists() && !target.isFile()) {
        setErrorString(notRegular());
        return false;
    }
    m_file = std::make_unique<QSaveFile>(m_path);
    if (!m_file->open(mode)) {
        setErrorString(m_file->errorString());
        m_file.reset();
        return false;
    }
    return QIODevice::open(mode | Unbuffered);
}

qint64 SafeSaveFile::writeData(const char *data, qint64 size)
{
    if (!m_file || m_failed)
        return -1;
    const qint64 n = m_file->write(data, size);
    if (n < 0) {
        m_failed = true;
        setErrorString(m_file->errorString());
    }
    return n;
}

void SafeSaveFile::removeTemporary()
{
    if (!m_file)
        return;
    m_file->cancelWriting();
    m_file->commit(); // removes the temporary file at once and returns false
    m_file.reset();
}

void SafeSaveFile::cancelWriting()
{
    removeTemporary();
    if (isOpen())
        QIODevice::close();
}

bool SafeSaveFile::commit()
{
    if (!isOpen() || !m_file) {
        setErrorString(QStringLiteral("not open"));
        return false;
    }
    QString reason = m_failed ? errorString() : QString();
    bool ok = !m_failed && m_file->error() == QFileDevice::NoError;
    if (!ok && reason.isEmpty())
        reason = m_file->errorString();
    // A flush cut short by the disk keeps the rest in Qt's buffer and gives no reason; asked
    // once more, the system either takes the rest or says why not.
    if (ok && !m_file->flush() && !m_file->flush()) {
        ok = false;
        reason = m_file->errorString();
    }
    const QFileInfo target(m_path);
    if (ok && target.exists() && !target.isFile()) {
        ok = false;
        reason = notRegular();
    }
    if (ok && !m_file->commit()) {
        ok = false;
        reason = m_file->errorString();
    }
    if (!ok)
        removeTemporary();
    m_file.reset();
    QIODevice::close();
    if (!ok)
        setErrorString(reason.isEmpty() ? QStringLiteral("not all bytes reached the disk")
                                        : reason);
    return ok;
}

#endif
