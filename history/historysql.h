// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QStringList>

// Every SQL statement of the run history, for SQLite and PostgreSQL alike unless a function
// takes the dialect. Schema changes bump SchemaVersion and add a step to migrationTo().
namespace HistorySql {

enum class Dialect { SQLite, PostgreSQL };

constexpr int SchemaVersion = 3;

// Opening a write transaction: SQLite takes the write lock at once, so that a reader that
// later writes cannot run into a busy snapshot the busy timeout does not cover.
QString begin(Dialect d);
QString commit();
// A transaction that only reads, from one snapshot.
QString beginRead(Dialect d);
QString rollback();

// Settings of a fresh SQLite connection (journal mode).
QStringList sqlitePragmas();
// Makes concurrent first starts of several stations wait for each other's schema creation.
QString schemaLock(Dialect d); // empty when the dialect's write lock suffices

QString createVersionTable();
// Whether the version table exists, read from the catalogue (so that a role that may not
// create tables never has to try).
QString versionTableExists(Dialect d);
QString selectVersion();
QString insertVersion(); // :version
QString updateVersion(); // :version
// The statements that bring a database of version-1 to version.
QStringList migrationTo(int version, Dialect d);

QString insertRun(); // named placeholders, one per column of runs
QString insertSlot(); // one per column of slot_phases

// A page of the runs a filter selects, newest first (by start, then run id). The conditions
// are ANDed into the WHERE clause in the order board, since, result, after; each has one
// placeholder, after two (the start and run id of the last run of the page before); sha, the
// container's SHA-256 (a release's runs), one more after result. A database of schema 1 has
// no failure_detail, one before 3 no release columns: version says which.
QString selectRuns(bool board, bool since, bool result, bool after, int limit, int version,
                   bool sha = false);
// The slot phases of the runs of the same page (the same conditions and placeholders).
QString selectSlots(bool board, bool since, bool result, bool after, int limit, bool sha = false);
// Runs per day (the first ten characters of the start) and result.
QString selectDayCounts(bool board, bool since, bool result, bool sha = false);
QString selectBoards();
// Every run a filter selects, newest first, at most limit (-1: all), as the columns of
// selectRuns() and then its slot phases in one text, "image,slot,type,version,bytes,rate,ms,
// retries,done" joined by ';' in no given order (a NULL number as 0): one row per run, for
// output that streams. The conditions and placeholders are those of selectRuns().
QString selectExport(Dialect d, bool board, bool since, bool result, int limit, int version,
                     bool sha = false);

} // namespace HistorySql
