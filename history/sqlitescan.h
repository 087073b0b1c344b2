// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "historyrow.h"

#include <QString>
#include <QVariantList>

#include <functional>

class QSqlDatabase;

// A read of an SQLite connection of QtSql straight through the SQLite library: one statement,
// stepped forward, each row handed over without a conversion to QVariant and UTF-16 for the
// columns that need none. Where the build has no SQLite library of its own, or the connection
// is not one of it, available() is false and the caller reads through QtSql.
class SqliteScan
{
public:
    static bool available(const QSqlDatabase &db);

    // Runs sql with its ? placeholders bound to values (text) and calls each() per row until
    // it returns false. False, with error(), when SQLite failed.
    bool run(const QSqlDatabase &db, const QString &sql, const QVariantList &values,
             const std::function<bool(const HistoryRow &)> &each);
    QString error() const { return m_error; }

private:
    QString m_error;
};
