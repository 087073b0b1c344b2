// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QStringList>

// Every SQL statement of the run history, for SQLite and PostgreSQL alike unless a function
// takes the dialect. Schema changes bump SchemaVersion and add a step to migrationTo().
namespace HistorySql {

enum class Dialect { SQLite, PostgreSQL };

constexpr int SchemaVersion = 1;

// Opening a write transaction: SQLite takes the write lock at once, so that a reader that
// later writes cannot run into a busy snapshot the busy timeout does not cover.
QString begin(Dialect d);
QString commit();
QString rollback();

// Settings of a fresh SQLite connection (journal mode).
QStringList sqlitePragmas();
// Makes concurrent first starts of several stations wait for each other's schema creation.
QString schemaLock(Dialect d); // empty when the dialect's write lock suffices

QString createVersionTable();
QString selectVersion();
QString insertVersion(); // :version
QString updateVersion(); // :version
// The statements that bring a database of version-1 to version.
QStringList migrationTo(int version);

QString insertRun(); // named placeholders, one per column of runs
QString insertSlot(); // one per column of slot_phases

// The runs a filter selects, oldest first, and their slot phases. The conditions are ANDed
// into the WHERE clause in the order board, since, result; each has one placeholder.
QString selectRuns(bool board, bool since, bool result);
QString selectSlots(bool board, bool since, bool result);

} // namespace HistorySql
