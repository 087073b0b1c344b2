// SPDX-License-Identifier: Apache-2.0
#include "historyspool.h"

#include "historydb.h"
#include "savefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLockFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Long enough for another process's drain through a slow database to finish.
constexpr int LockWaitMs = 30000;

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

HistorySpool::HistorySpool(const QString &path)
    : m_path(path)
{
}

QString HistorySpool::defaultPath()
{
    return HistoryDb::dataFolder() + QStringLiteral("/history-spool.jsonl");
}

bool HistorySpool::append(const RunRecord &record)
{
    m_error.clear();
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder)) {
        m_error = QStringLiteral("cannot create the folder %1").arg(folder);
        return false;
    }
    QLockFile lock(m_path + QStringLiteral(".lock"));
    if (!lock.tryLock(LockWaitMs)) {
        m_error = QStringLiteral("the spool %1 stays locked by another process").arg(m_path);
        return false;
    }
    const QByteArray line = QJsonDocument(record.toJson()).toJson(QJsonDocument::Compact) + '\n';
    const QByteArray name = QFile::encodeName(m_path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        m_error = QStringLiteral("cannot open %1: %2").arg(m_path, systemError());
        return false;
    }
    struct stat st;
    const off_t before = ::fstat(fd, &st) == 0 ? st.st_size : -1;
    qint64 done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + done, size_t(line.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    bool ok = done == line.size();
    if (!ok)
        m_error = QStringLiteral("cannot write %1: %2").arg(m_path, systemError());
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        m_error = QStringLiteral("cannot write %1: %2").arg(m_path, systemError());
    }
    if (!ok && before >= 0) {
        // A part of a line would spoil the next read: back to the spool as it was.
        if (::ftruncate(fd, before) == 0)
            ::fsync(fd);
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        m_error = QStringLiteral("cannot write %1: %2").arg(m_path, systemError());
    }
    return ok;
}

QList<RunRecord> HistorySpool::records(bool *ok) const
{
    QList<RunRecord> out;
    QFile f(m_path);
    if (!f.exists()) {
        if (ok)
            *ok = true;
        return out;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        if (ok)
            *ok = false;
        return out;
    }
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject())
            out << RunRecord::fromJson(doc.object());
    }
    if (ok)
        *ok = true;
    return out;
}

int HistorySpool::drain(HistoryDb *db)
{
    m_error.clear();
    if (!QFile::exists(m_path))
        return 0;
    QLockFile lock(m_path + QStringLiteral(".lock"));
    if (!lock.tryLock(LockWaitMs)) {
        m_error = QStringLiteral("the spool %1 stays locked by another process").arg(m_path);
        return -1;
    }
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (!f.exists())
            return 0;
        m_error = QStringLiteral("cannot read %1: %2").arg(m_path, f.errorString());
        return -1;
    }
    const QList<QByteArray> lines = f.readAll().split('\n');
    f.close();

    int written = 0;
    QByteArray rest; // the lines still waiting, unreadable ones among them
    bool stopped = false;
    for (const QByteArray &line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (!stopped && doc.isObject()) {
            if (db->write(RunRecord::fromJson(doc.object()))) {
                ++written;
                continue;
            }
            stopped = true; // the database went away: the rest waits for the next start
        }
        rest += line + '\n';
    }
    if (written == 0)
        return 0;
    // The written records leave the spool at once; should the rewrite fail, they are
    // offered again later and the database keeps them once (by run id).
    QSaveFile out(m_path);
    QString reason;
    bool ok = out.open(QIODevice::WriteOnly);
    if (!ok)
        reason = out.errorString();
    else
        ok = SaveFile::writeAll(out, rest, &reason) && SaveFile::commit(out, &reason);
    if (!ok) {
        SaveFile::discard(out);
        m_error = QStringLiteral("cannot rewrite %1: %2").arg(m_path, reason);
        return -1;
    }
    return written;
}
