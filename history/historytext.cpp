// SPDX-License-Identifier: Apache-2.0
#include "historytext.h"

namespace HistoryText {

namespace {

    bool needsEscape(ushort u)
    {
        return u < 0x20 || u == 0x7f || u == 0x061c || u == 0x200e || u == 0x200f
            || (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069);
    }

} // namespace

QString shown(const QString &text)
{
    int i = 0;
    while (i < text.size() && !needsEscape(text.at(i).unicode()))
        ++i;
    if (i == text.size())
        return text;
    static const char hex[] = "0123456789abcdef";
    QString out = text.left(i);
    for (; i < text.size(); ++i) {
        const ushort u = text.at(i).unicode();
        if (!needsEscape(u)) {
            out += text.at(i);
        } else if (u == '\n') {
            out += QLatin1String("\\n");
        } else if (u == '\r') {
            out += QLatin1String("\\r");
        } else if (u == '\t') {
            out += QLatin1String("\\t");
        } else if (u < 0x100) {
            const char esc[] = { '\\', 'x', hex[u >> 4], hex[u & 15], 0 };
            out += QLatin1String(esc);
        } else {
            const char esc[] = {
                '\\', 'u', hex[u >> 12], hex[(u >> 8) & 15], hex[(u >> 4) & 15], hex[u & 15], 0
            };
            out += QLatin1String(esc);
        }
    }
    return out;
}

} // namespace HistoryText
