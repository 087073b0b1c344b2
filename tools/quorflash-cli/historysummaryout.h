// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

class HistoryDb;
struct HistoryFilter;
struct HistoryTarget;

// "history --summary": the yield per board and release, as a table, CSV or JSON. Returns the
// exit code; a failure is told on stderr.
int printHistorySummary(HistoryDb &db, const HistoryFilter &filter, bool csv, bool json);

// "history --release ID|SHA256-PREFIX": the container SHA-256 of that one release in *sha256,
// or false with *error (none, or several).
bool releaseSha256(const HistoryTarget &target, const QString &key, QString *sha256,
                   QString *error);
