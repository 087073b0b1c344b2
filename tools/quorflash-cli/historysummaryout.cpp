// SPDX-License-Identifier: Apache-2.0
#include "historysummaryout.h"

#include "exitcodes.h"
#include "historycsv.h"
#include "historydb.h"
#include "historysummary.h"
#include "releasestore.h"
#include "terminaltext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

// Negative means there is no median, and the cell is left empty. Otherwise milliseconds become
// seconds with one decimal: 12345 gives "12.3".
QString median(qint64 ms)
{
    return ms < 0 ? QString() : QString::number(double(ms) / 1000.0, 'f', 1);
}

// Scaled by 100 for the "Yield %" column, with one decimal: a yield of 0.875 shows as "87.5". The
// CSV keeps the unscaled value.
QString yield(const HistorySummaryRow &r)
{
    return QString::number(r.yield() * 100.0, 'f', 1);
}

} // namespace

// All rows are read before anything is written, and the whole output is built in one buffer and
// written in one call. So a failing read leaves stdout untouched and puts only the error on
// stderr.
int printHistorySummary(HistoryDb &db, const HistoryFilter &filter, bool csv, bool json)
{
    QList<HistorySummaryRow> rows;
    QString error;
    if (!HistorySummary::read(db, filter, &rows, &error)) {
        std::fprintf(stderr, "%s\n", TerminalText::escaped(error).toLocal8Bit().constData());
        return CliExit::History;
    }
    QByteArray out;
    // Every field with no value becomes JSON null rather than an empty string or zero: no board, a
    // release id that is not positive, an empty version, no SHA-256, or a negative median. Counts
    // go in as doubles, the only number type a QJsonValue holds.
    if (json) {
        QJsonArray a;
        for (const HistorySummaryRow &r : qAsConst(rows)) {
            a.append(QJsonObject {
                { "board", r.board.isNull() ? QJsonValue() : QJsonValue(r.board) },
                { "release_id", r.releaseId > 0 ? QJsonValue(double(r.releaseId)) : QJsonValue() },
                { "firmware_version",
                  r.firmwareVersion.isEmpty() ? QJsonValue() : QJsonValue(r.firmwareVersion) },
                { "container_sha256",
                  r.containerSha256.isNull() ? QJsonValue() : QJsonValue(r.containerSha256) },
                { "runs", double(r.runs) },
                { "completed", double(r.completed) },
                { "failed", double(r.failed) },
                { "aborted", double(r.aborted) },
                { "yield", r.yield() },
                { "median_ms", r.medianMs < 0 ? QJsonValue() : QJsonValue(double(r.medianMs)) },
            });
        }
        // The escaping is applied once, to the whole indented document, not to each field.
        out = TerminalText::jsonEscaped(QJsonDocument(a).toJson(QJsonDocument::Indented));
    } else if (csv) {
        // The header names the same ten fields as the JSON keys, in the same order, and lines end
        // in CRLF. Text cells go through HistoryCsv::cell; numbers and the release id are written
        // bare.
        out = "board,release_id,firmware_version,container_sha256,runs,completed,failed,aborted,"
              "yield,median_ms\r\n";
        for (const HistorySummaryRow &r : qAsConst(rows)) {
            // Yield keeps four decimals and is left as a fraction here, unlike the table's
            // percent. An empty median or release id means none.
            const QStringList cells {
                HistoryCsv::cell(r.board),
                r.releaseId > 0 ? QString::number(r.releaseId) : QString(),
                HistoryCsv::cell(r.firmwareVersion),
                HistoryCsv::cell(r.containerSha256),
                QString::number(r.runs),
                QString::number(r.completed),
                QString::number(r.failed),
                QString::number(r.aborted),
                QString::number(r.yield(), 'f', 4),
                r.medianMs < 0 ? QString() : QString::number(r.medianMs),
            };
            out += (cells.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8();
        }
    } else {
        // Release shows the id and the firmware version together, and Container shows only the
        // first 12 characters of the SHA-256. A dash stands for any missing value.
        QList<QStringList> table { { "Board", "Release", "Container", "Runs", "Completed", "Failed",
                                     "Aborted", "Yield %", "Median s" } };
        for (const HistorySummaryRow &r : qAsConst(rows)) {
            table << QStringList {
                r.board.isEmpty() ? QStringLiteral("-") : r.board,
                r.releaseId > 0 ? QStringLiteral("%1 %2").arg(r.releaseId).arg(r.firmwareVersion)
                                : QStringLiteral("-"),
                r.containerSha256.isEmpty() ? QStringLiteral("-") : r.containerSha256.left(12),
                QString::number(r.runs),
                QString::number(r.completed),
                QString::number(r.failed),
                QString::number(r.aborted),
                yield(r),
                r.medianMs < 0 ? QStringLiteral("-") : median(r.medianMs),
            };
        }
        // Widths are taken over the header and every row before any line is written, so all rows
        // line up. Each row has the header's nine cells.
        QVector<int> width(table.first().size(), 0);
        for (const QStringList &row : qAsConst(table))
            for (int c = 0; c < row.size(); ++c)
                width[c] = qMax(width[c], row.at(c).size());
        for (const QStringList &row : qAsConst(table)) {
            QString line;
            for (int c = 0; c < row.size(); ++c)
                line += c + 1 < row.size() ? row.at(c).leftJustified(width[c] + 2) : row.at(c);
            out += TerminalText::escaped(line.trimmed()).toUtf8() + '\n';
        }
    }
    // A short write or a failing flush, for example a closed pipe, gives the History exit code
    // with no message.
    if (std::fwrite(out.constData(), 1, size_t(out.size()), stdout) != size_t(out.size())
        || std::fflush(stdout) != 0)
        return CliExit::History;
    return CliExit::Ok;
}

// Opens the release store read-only on the same target the history uses. The key must match
// exactly one release: none, or several, fills *error and returns false. Several matches report
// their count, so the user knows to give a longer prefix.
bool releaseSha256(const HistoryTarget &target, const QString &key, QString *sha256, QString *error)
{
    ReleaseStore store(target, HistoryDb::Read);
    QList<Release> matches;
    if (!store.open() || !store.find(key, &matches)) {
        *error = store.error();
        return false;
    }
    if (matches.size() != 1) {
        *error = matches.isEmpty()
            ? QStringLiteral("no release is %1.").arg(key)
            : QStringLiteral("%1 names %2 releases; give more of the SHA-256, or the id.")
                  .arg(key)
                  .arg(matches.size());
        return false;
    }
    *sha256 = matches.first().sha256;
    return true;
}
