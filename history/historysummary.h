// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "historydb.h"

#include <QList>
#include <QString>

// The yield of the runs per board and container (a release is a container): how many ran,
// how they ended, and the median time of a completed run. The database counts; of the
// completed runs only their lengths are kept, a number each, for the medians.
struct HistorySummaryRow
{
    QString board;
    QString containerSha256;
    qint64 releaseId = 0; // the release the container is, 0 when it is none
    QString firmwareVersion; // of the release, else of the newest run
    qint64 runs = 0;
    qint64 completed = 0;
    qint64 failed = 0; // "lost" runs too
    qint64 aborted = 0;
    qint64 medianMs = -1; // -1: no completed run with an end

    double yield() const { return runs > 0 ? double(completed) / double(runs) : 0.0; }
};

namespace HistorySummary {

// The rows of the runs filter selects, by board, then release (newest first), then the
// containers that are none. False with *error set when the database cannot be read.
bool read(HistoryDb &db, const HistoryFilter &filter, QList<HistorySummaryRow> *rows,
          QString *error);

} // namespace HistorySummary

Q_DECLARE_METATYPE(HistorySummaryRow)
