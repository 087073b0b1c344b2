// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "runrecord.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The run history as comma-separated values (RFC 4180, UTF-8, CRLF): a header line, then
// one line per run with its slot images in one field. Text cells that start with = + - @, a
// tab or a carriage return get a leading ' so that a spreadsheet shows them as text.
namespace HistoryCsv {

QByteArray format(const QList<RunRecord> &records);
// The same a line at a time, for output that streams.
QByteArray header();
QByteArray row(const RunRecord &record);
// One text cell: guarded against a spreadsheet's formulas, quoted where it has to be.
QString cell(const QString &text);
// The slot images of a run in one line: "1:slot=1 type=1 ... retries=0; 2:...".
QString imagesText(const RunRecord &record);

} // namespace HistoryCsv
