// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QVariant>

// One row of a query while it is read, for output that builds nothing per row. value() is the
// column as the Qt driver gives it; the others are shortcuts that give the same.
class HistoryRow
{
public:
    virtual ~HistoryRow() = default;
    virtual QVariant value(int column) const = 0;
    // True, with the stored bytes, for a text that is all ASCII (no conversion changes it).
    virtual bool ascii(int column, const char **data, int *size) const
    {
        Q_UNUSED(column);
        Q_UNUSED(data);
        Q_UNUSED(size);
        return false;
    }
    // value(column).toLongLong().
    virtual qint64 integer(int column) const { return value(column).toLongLong(); }
    // Whether value(column) is NULL or a null string.
    virtual bool isNull(int column) const
    {
        const QVariant v = value(column);
        return v.isNull() || v.toString().isNull();
    }
};
