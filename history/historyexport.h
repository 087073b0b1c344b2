// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "historydb.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>

class HistoryRow;

// The run history written out as CSV (the form of HistoryCsv) or as a JSON array, straight
// from the rows of one query: no record is built per run, and the bytes go out in large
// blocks. What goes out is the same, byte for byte, as HistoryCsv::row() or a record's JSON
// form (the CSV's names) would give for the record read back.
class HistoryExport
{
public:
    enum Format { Csv, Json };

    // write gets the output in blocks and returns false when it could not take them: the
    // export then stops.
    HistoryExport(Format format, std::function<bool(const QByteArray &)> write);

    // CSV cells escaped as a table shows them (control and direction characters), for a
    // person at a terminal.
    void setEscaped(bool escaped) { m_escaped = escaped; }

    // Every run of the filter, newest first, limit at most (-1: all). *count is the number
    // written; *more tells that the filter holds more than limit. False when the database
    // failed or held what is not a record (error() says why, or db.error() when it is empty)
    // or the output did (writeFailed()).
    bool run(HistoryDb &db, const HistoryFilter &filter, int limit, int *count, bool *more);
    bool writeFailed() const { return m_writeFailed; }
    QString error() const { return m_error; }

private:
    void begin();
    void end(int count);
    void csvRow(const HistoryRow &r);
    void jsonRow(const HistoryRow &r, bool first);
    bool flush();

    void csvText(const HistoryRow &r, int column, bool guard);
    void jsonText(const HistoryRow &r, int column, bool nullable);
    void jsonNumber(double d);
    void jsonKey(const char *key);
    void isoTime(const HistoryRow &r, int column, bool json);

    struct Phase
    {
        qint64 image, slot, type, version, bytes, rate, ms, retries, done;
    };
    bool phases(const HistoryRow &r, int column);

    Format m_format;
    std::function<bool(const QByteArray &)> m_write;
    bool m_escaped = false;
    bool m_writeFailed = false;
    QString m_error;
    QByteArray m_out;
    QByteArray m_row; // a CSV row, when it is escaped before it goes out
    QList<Phase> m_phases;
    QHash<double, QByteArray> m_numbers; // numbers as Qt's JSON writer spells them
};
