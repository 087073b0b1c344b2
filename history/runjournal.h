// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "runrecord.h"

#include <QString>

#include <memory>

class QLockFile;

// A run's trace while it goes: its record so far, the step it is at and its process, in a
// small file of the user's data folder, rewritten whole (and flushed to the disk) at each
// step. A run that ends removes it once its record is stored. The file of a run whose process
// is gone, because it was killed or the station lost power, is turned into a record by the
// next start of any of the tools: sweep().
class RunJournal
{
public:
    explicit RunJournal(const QString &dir = defaultDir());
    ~RunJournal();

    static QString defaultDir();

    // Begins the journal of a run (taking its lock); false with error() when the folder or
    // the lock cannot be made.
    bool begin(const RunRecord &record, const QString &destination);
    // The record so far and the step the run is at ("uploading (slot image 2 of 3)").
    bool update(const RunRecord &record, const QString &step);
    // The run's record is stored: the journal goes.
    void end();
    bool isOpen() const { return !m_runId.isEmpty(); }
    QString error() const { return m_error; }

    // The record a journal left behind stands for: its own result when the run had one,
    // otherwise "lost", with the last step it reached.
    static RunRecord lostRecord(const RunRecord &soFar, const QString &step,
                                const QDateTime &lastSign);

    struct Swept
    {
        int records = 0; // journals turned into records (in the spool)
        int failed = 0; // journals that could not be: left for the next start
        QString error;
    };
    // Turns the journal of every run whose process is gone into a record in the spool,
    // where the next recorder takes it to its database. Runs still going are left alone.
    static Swept sweep(const QString &dir = defaultDir(), const QString &spoolPath = QString());

private:
    bool write();

    QString m_dir;
    QString m_runId;
    QString m_destination;
    RunRecord m_record;
    QString m_step;
    QString m_error;
    std::unique_ptr<QLockFile> m_lock;
};
