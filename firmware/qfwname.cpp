// SPDX-License-Identifier: Apache-2.0
#include "qfwname.h"

namespace QFWName {

QString sanitize(const QString &name)
{
    QString out = name;
    for (QChar &c : out) {
        const ushort u = c.unicode();
        // The test is on UTF-16 code units, so every non-ASCII character and each surrogate half
        // becomes one "_". The length never changes: "a/b" gives "a_b".
        const bool safe = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')
            || u == '.' || u == '_' || u == '-';
        if (!safe)
            c = QLatin1Char('_');
    }
    // Not a hidden file, nor "." or "..".
    if (out.startsWith(QLatin1Char('.')))
        out[0] = QLatin1Char('_');
    return out;
}

} // namespace QFWName
