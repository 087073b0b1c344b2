// SPDX-License-Identifier: Apache-2.0
#include "sqlitescan.h"

#include <QSqlDatabase>
#include <QSqlDriver>

#ifdef QUOR_HAVE_SQLITE3
#include <sqlite3.h>

namespace {

// Returns the connection's native SQLite handle. It gives null when the connection has no driver
// or its driver's handle is not of type "sqlite3*", so another database's connection is never
// treated as SQLite.
sqlite3 *handleOf(const QSqlDatabase &db)
{
    const QVariant h = db.driver() ? db.driver()->handle() : QVariant();
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0)
        return nullptr;
    // The build links the library the driver uses (QUOR_HAVE_SQLITE3 says so): the handle
    // is one of this library's.
    return *static_cast<sqlite3 *const *>(h.constData());
}

// A view over the row that sqlite3_step has just reached. It holds no data of its own, so every
// accessor reads the current row and is valid only until the next step or finalize.
class StatementRow : public HistoryRow
{
public:
    explicit StatementRow(sqlite3_stmt *stmt)
        : m_stmt(stmt)
    {
    }

    // As Qt's SQLite driver makes it of the column.
    QVariant value(int column) const override
    {
        // NULL becomes a null QVariant of string type. TEXT falls to the default branch and is
        // read as UTF-16, with the byte count halved to a QChar count: 10 bytes give 5 characters.
        switch (sqlite3_column_type(m_stmt, column)) {
        case SQLITE_INTEGER:
            return QVariant(qlonglong(sqlite3_column_int64(m_stmt, column)));
        case SQLITE_FLOAT:
            return QVariant(sqlite3_column_double(m_stmt, column));
        case SQLITE_NULL:
            return QVariant(QVariant::String);
        case SQLITE_BLOB:
            return QVariant(
                QByteArray(static_cast<const char *>(sqlite3_column_blob(m_stmt, column)),
                           sqlite3_column_bytes(m_stmt, column)));
        default:
            return QString(static_cast<const QChar *>(sqlite3_column_text16(m_stmt, column)),
                           sqlite3_column_bytes16(m_stmt, column) / int(sizeof(QChar)));
        }
    }

    // Hands out the column's UTF-8 bytes in place, without a copy, and only when every byte is
    // below 0x80 and none is zero. The pointer lasts until the row changes. A non-text column, or
    // any other byte, returns false and leaves data and size untouched.
    bool ascii(int column, const char **data, int *size) const override
    {
        if (sqlite3_column_type(m_stmt, column) != SQLITE_TEXT)
            return false;
        const auto *p = sqlite3_column_text(m_stmt, column);
        const int n = sqlite3_column_bytes(m_stmt, column);
        for (int i = 0; i < n; ++i) {
            if (p[i] >= 0x80 || p[i] == 0)
                return false;
        }
        *data = reinterpret_cast<const char *>(p);
        *size = n;
        return true;
    }

    // Integers are read natively; every other storage class goes through value() and QVariant's
    // conversion.
    qint64 integer(int column) const override
    {
        if (sqlite3_column_type(m_stmt, column) == SQLITE_INTEGER)
            return sqlite3_column_int64(m_stmt, column);
        return value(column).toLongLong();
    }

    bool isNull(int column) const override
    {
        return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
    }

private:
    sqlite3_stmt *m_stmt;
};

} // namespace

bool SqliteScan::available(const QSqlDatabase &db)
{
    return handleOf(db) != nullptr;
}

bool SqliteScan::run(const QSqlDatabase &db, const QString &sql, const QVariantList &values,
                     const std::function<bool(const HistoryRow &)> &each)
{
    m_error.clear();
    sqlite3 *s = handleOf(db);
    if (!s) {
        m_error = QStringLiteral("not an SQLite connection");
        return false;
    }
    sqlite3_stmt *stmt = nullptr;
    const QByteArray text = sql.toUtf8();
    // A failed prepare may still leave stmt set, so it is finalized here; sqlite3_finalize accepts
    // null.
    if (sqlite3_prepare_v2(s, text.constData(), text.size(), &stmt, nullptr) != SQLITE_OK) {
        m_error = QString::fromUtf8(sqlite3_errmsg(s));
        sqlite3_finalize(stmt);
        return false;
    }
    // SQLite numbers placeholders from 1, so values[0] binds ?1. Each value is bound as text, and
    // SQLITE_TRANSIENT makes SQLite copy v, which is destroyed at the end of each iteration.
    for (int i = 0; i < values.size(); ++i) {
        const QByteArray v = values.at(i).toString().toUtf8();
        if (sqlite3_bind_text(stmt, i + 1, v.constData(), v.size(), SQLITE_TRANSIENT)
            != SQLITE_OK) {
            m_error = QString::fromUtf8(sqlite3_errmsg(s));
            sqlite3_finalize(stmt);
            return false;
        }
    }
    const StatementRow row(stmt);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        // A false from each() ends the scan early but still counts as success: rc is set to DONE,
        // so no error is recorded.
        if (!each(row)) {
            rc = SQLITE_DONE;
            break;
        }
    }
    // Any other step result leaves SQLite's message in m_error and returns false. The statement is
    // finalized either way.
    if (rc != SQLITE_DONE)
        m_error = QString::fromUtf8(sqlite3_errmsg(s));
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE;
}

#else

// Without the library no connection can be scanned, and callers read through QtSql.
bool SqliteScan::available(const QSqlDatabase &)
{
    return false;
}

bool SqliteScan::run(const QSqlDatabase &, const QString &, const QVariantList &,
                     const std::function<bool(const HistoryRow &)> &)
{
    m_error = QStringLiteral("no SQLite library in this build");
    return false;
}

#endif
