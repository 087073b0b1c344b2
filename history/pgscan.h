// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "historyrow.h"

#include <QString>
#include <QVariantList>

#include <functional>

class QSqlDatabase;

// A read of a PostgreSQL connection of QtSql straight through libpq, on the driver's own
// connection (its parameters, its timeouts, its open transaction): a cursor fetched in large
// blocks, each row handed over as the text the server sent, without a QVariant per cell.
// Where the build has no libpq of its own, or the connection is not one of it (or does not
// speak UTF-8), available() is false and the caller reads through QtSql.
class PgScan
{
public:
    static bool available(const QSqlDatabase &db);

    // Declares the cursor `cursor` for sql, its ? placeholders bound to values (text), inside
    // the transaction the caller holds, and calls each() per row until it returns false. Every
    // fetch is a statement of its own, under the connection's statement timeout. False, with
    // error() as QtSql would word it, when the server failed.
    bool run(const QSqlDatabase &db, const QString &cursor, const QString &sql,
             const QVariantList &values, const std::function<bool(const HistoryRow &)> &each);
    QString error() const { return m_error; }

    static constexpr int FetchRows = 8000;

private:
    QString m_error;
};
