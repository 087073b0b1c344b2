// SPDX-License-Identifier: Apache-2.0
#include "pgscan.h"

#include <QSqlDatabase>
#include <QSqlDriver>

#ifdef QUOR_HAVE_LIBPQ
#include <libpq-fe.h>

#include <cstring>
#include <vector>

namespace {

// The type numbers of pg_type that Qt's driver reads as integers.
constexpr Oid Int8Oid = 20;
constexpr Oid Int2Oid = 21;
constexpr Oid Int4Oid = 23;
constexpr Oid OidOid = 26;

PGconn *handleOf(const QSqlDatabase &db)
{
    const QVariant h = db.driver() ? db.driver()->handle() : QVariant();
    if (!h.isValid() || qstrcmp(h.typeName(), "PGconn*") != 0)
        return nullptr;
    // The build links the libpq the driver uses (QUOR_HAVE_LIBPQ says so): the handle is one
    // of this library's.
    PGconn *conn = *static_cast<PGconn *const *>(h.constData());
    if (!conn || PQstatus(conn) != CONNECTION_OK)
        return nullptr;
    // The driver sets UTF-8 when the server takes it; the rows are read as UTF-8 below.
    if (qstrcmp(pg_encoding_to_char(PQclientEncoding(conn)), "UTF8") != 0)
        return nullptr;
    return conn;
}

bool isInteger(Oid type)
{
    return type == Int8Oid || type == Int2Oid || type == Int4Oid || type == OidOid;
}

// A decimal integer as the server writes one; false for anything else.
bool parseInteger(const char *p, int size, qint64 *value)
{
    const bool negative = size > 0 && p[0] == '-';
    int i = negative ? 1 : 0;
    if (i == size || size - i > 19)
        return false;
    quint64 n = 0;
    for (; i < size; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return false;
        n = n * 10 + quint64(p[i] - '0');
    }
    if (n > (negative ? quint64(1) << 63 : (quint64(1) << 63) - 1))
        return false;
    *value = negative ? qint64(0 - n) : qint64(n);
    return true;
}

class ResultRow : public HistoryRow
{
public:
    ResultRow(const PGresult *result, int row)
        : m_result(result)
        , m_row(row)
    {
    }
    void setRow(int row) { m_row = row; }

    // As Qt's driver makes it of the column: integers as numbers, the rest as text.
    QVariant value(int column) const override
    {
        const Oid type = PQftype(m_result, column);
        if (PQgetisnull(m_result, m_row, column))
            return isInteger(type) ? QVariant(QVariant::LongLong) : QVariant(QVariant::String);
        const char *p = PQgetvalue(m_result, m_row, column);
        const int size = PQgetlength(m_result, m_row, column);
        if (isInteger(type)) {
            qint64 n = 0;
            return parseInteger(p, size, &n) ? QVariant(qlonglong(n)) : QVariant();
        }
        return QString::fromUtf8(p, size);
    }

    bool ascii(int column, const char **data, int *size) const override
    {
        if (PQgetisnull(m_result, m_row, column) || isInteger(PQftype(m_result, column)))
            return false;
        const char *p = PQgetvalue(m_result, m_row, column);
        const int n = PQgetlength(m_result, m_row, column);
        for (int i = 0; i < n; ++i) {
            if (uchar(p[i]) >= 0x80 || p[i] == 0)
                return false;
        }
        *data = p;
        *size = n;
        return true;
    }

    qint64 integer(int column) const override
    {
        qint64 n = 0;
        if (isInteger(PQftype(m_result, column)) && !PQgetisnull(m_result, m_row, column)
            && parseInteger(PQgetvalue(m_result, m_row, column),
                            PQgetlength(m_result, m_row, column), &n))
            return n;
        return value(column).toLongLong();
    }

    bool isNull(int column) const override { return PQgetisnull(m_result, m_row, column); }

private:
    const PGresult *m_result;
    int m_row;
};

// The message as QtSql's driver words it: the connection's message and the SQLSTATE.
QString errorOf(PGconn *conn, const PGresult *result)
{
    QString text = QString::fromUtf8(PQerrorMessage(conn));
    if (text.trimmed().isEmpty() && result)
        text = QString::fromUtf8(PQresultErrorMessage(result));
    if (result) {
        const char *state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        text += QStringLiteral("(%1)").arg(QString::fromLatin1(state ? state : ""));
    }
    return text.trimmed().simplified();
}

// The one result of the statement sent last, or null when the connection failed; the
// connection is idle afterwards.
PGresult *takeResult(PGconn *conn)
{
    PGresult *result = nullptr;
    while (PGresult *r = PQgetResult(conn)) {
        if (result)
            PQclear(result);
        result = r;
    }
    return result;
}

} // namespace

bool PgScan::available(const QSqlDatabase &db)
{
    return handleOf(db) != nullptr;
}

bool PgScan::run(const QSqlDatabase &db, const QString &cursor, const QString &sql,
                 const QVariantList &values, const std::function<bool(const HistoryRow &)> &each)
{
    m_error.clear();
    PGconn *conn = handleOf(db);
    if (!conn) {
        m_error = QStringLiteral("not a PostgreSQL connection");
        return false;
    }
    // ? becomes $1, $2, ...: the statement holds no ? of its own (no literal text with one).
    QByteArray declare = "DECLARE " + cursor.toUtf8() + " NO SCROLL CURSOR FOR ";
    const QByteArray text = sql.toUtf8();
    int n = 0;
    for (const char c : text) {
        if (c == '?')
            declare += '$' + QByteArray::number(++n);
        else
            declare += c;
    }
    if (n != values.size()) {
        m_error = QStringLiteral("the statement has %1 placeholders for %2 values")
                      .arg(n)
                      .arg(values.size());
        return false;
    }
    std::vector<QByteArray> bytes;
    std::vector<const char *> params;
    bytes.reserve(size_t(n));
    for (const QVariant &v : values)
        bytes.push_back(v.toString().toUtf8());
    for (const QByteArray &b : bytes)
        params.push_back(b.constData());
    PGresult *declared
        = PQexecParams(conn, declare.constData(), n, nullptr,
                       params.empty() ? nullptr : params.data(), nullptr, nullptr, 0);
    if (PQresultStatus(declared) != PGRES_COMMAND_OK) {
        m_error = errorOf(conn, declared);
        PQclear(declared);
        return false;
    }
    PQclear(declared);

    // The next block is asked for before this one is written out: the server reads it while
    // the rows go out.
    const QByteArray fetch
        = "FETCH FORWARD " + QByteArray::number(FetchRows) + " FROM " + cursor.toUtf8();
    if (!PQsendQuery(conn, fetch.constData())) {
        m_error = errorOf(conn, nullptr);
        return false;
    }
    bool pending = true;
    bool ok = true;
    while (pending) {
        PGresult *result = takeResult(conn);
        pending = false;
        if (PQresultStatus(result) != PGRES_TUPLES_OK) {
            m_error = errorOf(conn, result);
            PQclear(result);
            ok = false;
            break;
        }
        const int rows = PQntuples(result);
        if (rows == FetchRows) {
            if (!PQsendQuery(conn, fetch.constData())) {
                m_error = errorOf(conn, nullptr);
                PQclear(result);
                ok = false;
                break;
            }
            pending = true;
        }
        ResultRow row(result, 0);
        bool more = true;
        for (int i = 0; i < rows && more; ++i) {
            row.setRow(i);
            more = each(row);
        }
        PQclear(result);
        if (!more)
            break;
    }
    if (pending)
        PQclear(takeResult(conn)); // the block asked for ahead, no longer wanted
    return ok;
}

#else

bool PgScan::available(const QSqlDatabase &)
{
    return false;
}

bool PgScan::run(const QSqlDatabase &, const QString &, const QString &, const QVariantList &,
                 const std::function<bool(const HistoryRow &)> &)
{
    m_error = QStringLiteral("no libpq in this build");
    return false;
}

#endif
