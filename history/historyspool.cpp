// SPDX-License-Identifier: Apache-2.0
#include "historyspool.h"

#include "historydb.h"
#include "historyfiles.h"
#include "safesavefile.h"
#include "savefile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Long enough for another process's drain through a slow database to finish.
constexpr int LockWaitMs = 30000;
// The checksum is the first 16 hex characters of the SHA-256 of the JSON. Every line therefore
// starts with 16 characters and a space, then the JSON.
constexpr int SumLength = 16;

// Reads errno, so it must be called right after the failing system call, before anything else can
// change errno.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QByteArray sumOf(const QByteArray &json)
{
    return QCryptographicHash::hash(json, QCryptographicHash::Sha256).toHex().left(SumLength);
}

// Takes the spool's lock; on failure says why: another process holds it, or the lock file
// cannot be made at all (a read-only or full folder).
bool takeLock(QLockFile &lock, const QString &path, QString *error)
{
    // Waits up to LockWaitMs for a lock held elsewhere; the lock is released when the caller's
    // QLockFile goes out of scope.
    if (lock.tryLock(LockWaitMs))
        return true;
    switch (lock.error()) {
    case QLockFile::LockFailedError:
        *error = QStringLiteral("the spool %1 stays locked by another process").arg(path);
        break;
    case QLockFile::PermissionError:
        *error = QStringLiteral("cannot create the lock file %1.lock: permission denied").arg(path);
        break;
    default:
        *error
            = QStringLiteral("cannot create the lock file %1.lock (is the disk full?)").arg(path);
        break;
    }
    return false;
}

// A line as written: false when it is cut off, damaged or not a record of this format.
bool parseLine(const QByteArray &line, HistorySpool::Entry *entry)
{
    // A whole line needs at least 18 bytes: 16 of checksum, the space at position 16, and one byte
    // of JSON; anything shorter or without that space is refused.
    if (line.size() < SumLength + 2 || line.at(SumLength) != ' ')
        return false;
    const QByteArray json = line.mid(SumLength + 1);
    // A line cut off anywhere in its JSON gives a different checksum, so a partial write is caught
    // here before any parsing.
    if (sumOf(json) != line.left(SumLength))
        return false;
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    const QJsonObject o = doc.object();
    // doc.object() of a non-object is an empty object, so isObject() decides; the record must also
    // name its database as a string.
    if (!doc.isObject() || !o.value(QLatin1String("db")).isString()
        || !o.value(QLatin1String("record")).isObject())
        return false;
    entry->destination = o.value(QLatin1String("db")).toString();
    entry->record = RunRecord::fromJson(o.value(QLatin1String("record")).toObject());
    return true;
}

// Appends bytes to a file and syncs them; false with *error set when any step fails.
bool appendSynced(const QString &path, const QByteArray &bytes, QString *error)
{
    const int fd = HistoryFiles::openAppend(path, false, error);
    if (fd < 0)
        return false;
    bool ok = true;
    qint64 done = 0;
    // write() may take fewer bytes than asked, so it loops until all are out; EINTR retries, while
    // zero or any other error ends in failure.
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += n;
    }
    if (ok && ::fsync(fd) != 0)
        ok = false;
    if (!ok)
        *error = QStringLiteral("cannot write %1: %2").arg(path, systemError());
    // A close() error replaces the message only when every step before it succeeded, so the first
    // cause is kept.
    if (::close(fd) != 0 && ok) {
        ok = false;
        *error = QStringLiteral("cannot write %1: %2").arg(path, systemError());
    }
    return ok;
}

// Each rejected record takes two lines: a "# " line with the UTC time and the reason squeezed onto
// one line by simplified(), then the spool line unchanged, which parseLine() can still read.
QByteArray rejectedEntry(const QByteArray &line, const QString &reason)
{
    return "# " + QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8() + ' '
        + reason.simplified().toUtf8() + '\n' + line + '\n';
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

// "/data/history-spool.jsonl" gives "/data/history-spool.rejected"; a path without ".jsonl", such
// as "spool", gives "spool.rejected".
QString HistorySpool::rejectedPath() const
{
    QString p = m_path;
    if (p.endsWith(QLatin1String(".jsonl")))
        p.chop(6);
    return p + QStringLiteral(".rejected");
}

QByteArray HistorySpool::line(const RunRecord &record, const QString &destination)
{
    // Compact JSON holds no newline, so each record stays on exactly one line.
    const QByteArray json
        = QJsonDocument(QJsonObject { { "db", destination }, { "record", record.toJson() } })
              .toJson(QJsonDocument::Compact);
    return sumOf(json) + ' ' + json + '\n';
}

bool HistorySpool::append(const RunRecord &record, const QString &destination)
{
    m_error.clear();
    const QString folder = QFileInfo(m_path).absolutePath();
    // The folder is made before the lock, since the lock file lives beside the spool.
    if (!HistoryFiles::makePrivateFolder(folder, &m_error))
        return false;
    QLockFile lock(m_path + QStringLiteral(".lock"));
    if (!takeLock(lock, m_path, &m_error))
        return false;
    QByteArray bytes = line(record, destination);
    const int fd = HistoryFiles::openAppend(m_path, true, &m_error);
    if (fd < 0)
        return false;
    struct stat st;
    // When fstat() fails, before is -1: the cut-off check is skipped and a failed write is not
    // rolled back.
    const off_t before = ::fstat(fd, &st) == 0 ? st.st_size : -1;
    // A line cut off earlier must not swallow this one: it starts on a line of its own.
    char last = '\n';
    // Reads the file's last byte; when a crash left it mid-line, a newline goes first, so only the
    // old fragment fails its checksum.
    if (before > 0 && ::pread(fd, &last, 1, before - 1) == 1 && last != '\n')
        bytes.prepend('\n');
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    bool ok = done == bytes.size();
    if (!ok)
        m_error = QStringLiteral("cannot write %1: %2").arg(m_path, systemError());
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        m_error = QStringLiteral("cannot write %1: %2").arg(m_path, systemError());
    }
    // Truncating to the size seen before removes the prepended newline and any partial record
    // together.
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

bool HistorySpool::reject(const RunRecord &record, const QString &destination,
                          const QString &reason)
{
    m_error.clear();
    QLockFile lock(m_path + QStringLiteral(".lock"));
    if (!takeLock(lock, m_path, &m_error))
        return false;
    // trimmed() drops the line's own newline, because rejectedEntry() adds one after it.
    return appendSynced(rejectedPath(), rejectedEntry(line(record, destination).trimmed(), reason),
                        &m_error);
}

// Reads without the lock, so a line another process is still writing counts as unreadable rather
// than ending the read. A missing spool is an empty one, with *ok still true.
QList<HistorySpool::Entry> HistorySpool::entries(bool *ok, int *unreadable) const
{
    QList<Entry> out;
    if (unreadable)
        *unreadable = 0;
    if (ok)
        *ok = true;
    QFile f(m_path);
    if (!f.exists())
        return out;
    if (!f.open(QIODevice::ReadOnly)) {
        if (ok)
            *ok = false;
        return out;
    }
    // Blank lines, such as the one after the final newline, are neither entries nor unreadable.
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        Entry e;
        if (parseLine(line, &e))
            out << e;
        else if (unreadable)
            ++*unreadable;
    }
    return out;
}

QList<RunRecord> HistorySpool::records(bool *ok) const
{
    QList<RunRecord> out;
    // Unreadable lines are left out silently here and in waiting().
    for (const Entry &e : entries(ok))
        out << e.record;
    return out;
}

QMap<QString, int> HistorySpool::waiting(bool *ok) const
{
    QMap<QString, int> out;
    for (const Entry &e : entries(ok))
        ++out[e.destination];
    return out;
}

HistorySpool::Drained HistorySpool::drain(HistoryDb *db)
{
    Drained d;
    m_error.clear();
    // No spool means nothing to do: ok stays true and no lock file is created.
    if (!QFile::exists(m_path))
        return d;
    // The lock is held through every database write and the rewrite, so a concurrent append waits
    // until the drain is done.
    QLockFile lock(m_path + QStringLiteral(".lock"));
    if (!takeLock(lock, m_path, &m_error)) {
        d.ok = false;
        return d;
    }
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly)) {
        // The spool can vanish between the check above and this open; that still counts as an
        // empty spool, not an error.
        if (!f.exists())
            return d;
        m_error = QStringLiteral("cannot read %1: %2").arg(m_path, f.errorString());
        d.ok = false;
        return d;
    }
    const QList<QByteArray> lines = f.readAll().split('\n');
    f.close();

    const QString mine = db->target().display();
    QByteArray rest; // the lines still waiting
    QByteArray rejected; // "# time reason" and the line itself
    // Collected in memory and appended once after the loop, so the rejected file is written at
    // most once per drain.
    auto reject = [&](const QByteArray &line, const QString &reason) {
        rejected += rejectedEntry(line, reason);
        ++d.rejected;
    };
    bool stopped = false;
    for (const QByteArray &line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        Entry e;
        // Unreadable lines go to the rejected file whatever database they were meant for, even
        // after the database failed.
        if (!parseLine(line, &e)) {
            reject(line, QStringLiteral("unreadable line (cut off or damaged)"));
            continue;
        }
        // After a failed write, every later record for this database stays in the spool in its
        // order; records for other databases are never touched.
        if (e.destination != mine || stopped) {
            rest += line + '\n';
            ++d.waiting[e.destination];
            continue;
        }
        // Records failing this check are rejected without trying the database.
        if (!e.record.isComplete()) {
            reject(line, QStringLiteral("incomplete record (no run id, start or result)"));
            continue;
        }
        switch (db->writeRecord(e.record)) {
        case HistoryDb::Written:
            d.written << e.record.runId;
            d.ports.insert(e.record.runId, e.record.port);
            break;
        case HistoryDb::Refused:
            reject(line, db->error());
            break;
        case HistoryDb::Failed:
            // The database went away: its records wait for the next start.
            stopped = true;
            rest += line + '\n';
            ++d.waiting[e.destination];
            break;
        }
    }
    // Nothing left the spool, so no rewrite is needed: rest is the old content minus blank lines.
    if (d.written.isEmpty() && d.rejected == 0)
        return d;
    if (d.rejected > 0) {
        // Out of the spool only once they are safe in the rejected file.
        const bool ok = appendSynced(rejectedPath(), rejected, &m_error);
        if (!ok) {
            // They stay in the spool, where the next drain finds them again.
            for (const QByteArray &line : rejected.split('\n')) {
                // Only the spool lines go back; the "# time reason" headers are dropped, and the
                // next drain writes fresh ones.
                if (!line.isEmpty() && !line.startsWith("# "))
                    rest += line + '\n';
            }
            d.rejected = 0;
            d.ok = false;
        }
    }
    // The written records leave the spool at once; should the rewrite fail, they are
    // offered again later and the database keeps them once (by run id).
    SafeSaveFile out(m_path);
    // A spool this rewrite creates is asked for mode 0600, read and write for its owner only.
    out.setNewFileMode(0600);
    QString reason;
    // writeAll() runs only when open() succeeded, and commit() only when writeAll() did; reason
    // holds whichever step failed first.
    bool ok = out.open(QIODevice::WriteOnly);
    if (!ok)
        reason = out.errorString();
    else
        ok = SaveFile::writeAll(out, rest, &reason) && SaveFile::commit(out, &reason);
    if (!ok) {
        // d.ok turns false, while d.written still lists the runs that did reach the database.
        SaveFile::discard(out);
        m_error = QStringLiteral("cannot rewrite %1: %2").arg(m_path, reason);
        d.ok = false;
    }
    return d;
}
