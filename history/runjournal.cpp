// SPDX-License-Identifier: Apache-2.0
#include "runjournal.h"

#include "historydb.h"
#include "historyspool.h"
#include "savefile.h"

#include "safesavefile.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>

namespace {

// A journal is small; anything much bigger is not one of ours.
constexpr qint64 MaxJournal = 1 << 20;

// One journal per run, <dir>/<runId>.json, with its lock beside it as <runId>.lock.
QString journalPath(const QString &dir, const QString &runId)
{
    return dir + QLatin1Char('/') + runId + QStringLiteral(".json");
}

QString lockPath(const QString &dir, const QString &runId)
{
    return dir + QLatin1Char('/') + runId + QStringLiteral(".lock");
}

// 1 to 64 ASCII letters, digits or '-', as a brace-less UUID from RunRecord::begin is; no
// separator or dot can reach the file names built from it.
bool validRunId(const QString &id)
{
    if (id.isEmpty() || id.size() > 64)
        return false;
    for (QChar c : id) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-'))
            return false;
    }
    return true;
}

} // namespace

RunJournal::RunJournal(const QString &dir)
    : m_dir(dir)
{
}

// Defined here, where QLockFile is complete. It does not call end(): destroying the lock releases
// it but leaves the journal, which the next sweep then takes as a run whose process is gone.
RunJournal::~RunJournal() = default;

QString RunJournal::defaultDir()
{
    return HistoryDb::dataFolder() + QStringLiteral("/journal");
}

bool RunJournal::begin(const RunRecord &record, const QString &destination)
{
    // Ends any run still open first, removing its journal and lock.
    end();
    if (!validRunId(record.runId)) {
        m_error = QStringLiteral("a run without a usable id");
        return false;
    }
    if (!QDir().mkpath(m_dir)) {
        m_error = QStringLiteral("cannot make %1").arg(m_dir);
        return false;
    }
    // Held while the run goes: the sweep of another process sees it and leaves the journal.
    m_lock = std::make_unique<QLockFile>(lockPath(m_dir, record.runId));
    // Age never makes the lock stale, and tryLock(0) does not wait: a lock another process holds
    // fails begin at once.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        m_error = QStringLiteral("cannot lock %1").arg(lockPath(m_dir, record.runId));
        m_lock.reset();
        return false;
    }
    m_runId = record.runId;
    m_destination = destination;
    m_record = record;
    m_step.clear();
    return write();
}

// Ignored for another run or before begin; an empty step keeps the step last given. Each call
// rewrites the whole file.
bool RunJournal::update(const RunRecord &record, const QString &step)
{
    if (!isOpen() || record.runId != m_runId)
        return false;
    m_record = record;
    if (!step.isEmpty())
        m_step = step;
    return write();
}

void RunJournal::end()
{
    if (!isOpen())
        return;
    // The journal goes before the lock, so a sweep never finds this run's journal unlocked.
    QFile::remove(journalPath(m_dir, m_runId));
    m_lock.reset(); // unlocks and removes the lock file
    m_runId.clear();
}

bool RunJournal::write()
{
    // written is the last sign of life that sweep takes as a lost run's end; destination goes with
    // the record into the spool.
    const QJsonObject o { { "pid", QCoreApplication::applicationPid() },
                          { "program", QCoreApplication::applicationName() },
                          { "destination", m_destination },
                          { "step", m_step },
                          { "written",
                            QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) },
                          { "record", m_record.toJson() } };
    SafeSaveFile f(journalPath(m_dir, m_runId));
    if (!f.open(QIODevice::WriteOnly)) {
        m_error = f.errorString();
        return false;
    }
    // Through the flush to the disk: a station that loses power keeps the last step.
    if (!SaveFile::writeAll(f, QJsonDocument(o).toJson(QJsonDocument::Compact), &m_error)
        || !SaveFile::commit(f, &m_error))
        return false;
    return true;
}

// E.g. a run with no result, last written at time T during "uploading", becomes result lost, ended
// T, text "The tool stopped during uploading." A result already set is kept, and so is an end time
// already set.
RunRecord RunJournal::lostRecord(const RunRecord &soFar, const QString &step,
                                 const QDateTime &lastSign)
{
    RunRecord r = soFar;
    if (!r.ended.isValid())
        r.ended = lastSign.isValid() ? lastSign.toUTC() : r.started;
    if (r.result.isEmpty()) {
        // Nobody saw how it ended: only where it was when it was last heard of.
        r.result = QStringLiteral("lost");
        r.failureCode = QStringLiteral("lost");
        r.failureText = step.isEmpty()
            ? QStringLiteral("The tool stopped before the run's first step.")
            : QStringLiteral("The tool stopped during %1.").arg(step);
        r.failureDetail = QStringLiteral("Lost");
    }
    return r;
}

RunJournal::Swept RunJournal::sweep(const QString &dir, const QString &spoolPath)
{
    Swept s;
    const QDir d(dir);
    if (!d.exists())
        return s;
    HistorySpool spool(spoolPath.isEmpty() ? HistorySpool::defaultPath() : spoolPath);
    // Only *.json: journals set aside as .json.bad are not picked up again.
    const QStringList names = d.entryList({ QStringLiteral("*.json") }, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        const QString runId = name.chopped(5);
        if (!validRunId(runId))
            continue;
        QLockFile lock(lockPath(dir, runId));
        lock.setStaleLockTime(0); // a long run is not stale; a dead process is
        if (!lock.tryLock(0))
            continue; // its run is still going (or another sweep has it)
        QFile f(d.filePath(name));
        QJsonObject o;
        // An unreadable or oversized file leaves o empty, so its record has no run id and is set
        // aside below.
        if (f.open(QIODevice::ReadOnly) && f.size() <= MaxJournal)
            o = QJsonDocument::fromJson(f.read(MaxJournal)).object();
        f.close();
        const RunRecord soFar = RunRecord::fromJson(o.value(QStringLiteral("record")).toObject());
        if (soFar.runId != runId || !soFar.started.isValid()) {
            // Not a journal this system wrote: set aside, not taken for a record.
            QFile::remove(d.filePath(name + QStringLiteral(".bad")));
            QFile::rename(d.filePath(name), d.filePath(name + QStringLiteral(".bad")));
            ++s.failed;
            continue;
        }
        const QDateTime lastSign = QDateTime::fromString(
            o.value(QStringLiteral("written")).toString(), Qt::ISODateWithMs);
        // Without a written time, the file's modification time stands for the last sign.
        const RunRecord r = lostRecord(soFar, o.value(QStringLiteral("step")).toString(),
                                       lastSign.isValid() ? lastSign : QFileInfo(f).lastModified());
        if (!spool.append(r, o.value(QStringLiteral("destination")).toString())) {
            s.error = spool.error();
            ++s.failed;
            continue; // tried again at the next start
        }
        // The journal is removed only once its record is in the spool; the lock is released when
        // the loop moves on.
        QFile::remove(d.filePath(name));
        ++s.records;
    }
    return s;
}
