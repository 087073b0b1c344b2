// SPDX-License-Identifier: Apache-2.0
#include "terminaltext.h"

#include <QChar>

namespace TerminalText {

namespace {

    const char hexDigits[] = "0123456789abcdef";

    // Not a control of C0: what a terminal, or the direction algorithm, acts on.
    bool isHidden(uint c)
    {
        if (c == 0x7f || (c >= 0x80 && c <= 0x9f))
            return true;
        if (c < 0xa0)
            return false;
        switch (QChar::category(c)) {
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
        case QChar::Other_Surrogate:
            return true;
        default:
            return false;
        }
    }

    bool needsEscape(uint c, Lines lines)
    {
        if (c < 0x20)
            return lines == OneLine || (c != '\n' && c != '\t');
        return c >= 0x7f && isHidden(c);
    }

    void appendHex(QString *out, uint value, int digits)
    {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            out->append(QLatin1Char(hexDigits[(value >> shift) & 15]));
    }

    void appendEscape(QString *out, uint c)
    {
        switch (c) {
        case '\n':
            out->append(QLatin1String("\\n"));
            return;
        case '\r':
            out->append(QLatin1String("\\r"));
            return;
        case '\t':
            out->append(QLatin1String("\\t"));
            return;
        default:
            break;
        }
        if (c < 0x100) {
            out->append(QLatin1String("\\x"));
            appendHex(out, c, 2);
        } else if (c < 0x10000) {
            out->append(QLatin1String("\\u"));
            appendHex(out, c, 4);
        } else {
            out->append(QLatin1String("\\U"));
            appendHex(out, c, 8);
        }
    }

    // The code point at i (a lone surrogate as itself) and its length in UTF-16 units.
    uint codePointAt(const QString &text, int i, int *length)
    {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            *length = 2;
            return QChar::surrogateToUcs4(c, text.at(i + 1));
        }
        *length = 1;
        return c.unicode();
    }

} // namespace

QString escaped(const QString &text, Lines lines)
{
    // Most text has nothing to escape: it is returned as it is, unchanged and unshared.
    int i = 0;
    int length = 1;
    while (i < text.size() && !needsEscape(codePointAt(text, i, &length), lines))
        i += length;
    if (i == text.size())
        return text;
    QString out;
    out.reserve(text.size() + 16);
    out.append(text.constData(), i);
    while (i < text.size()) {
        const uint c = codePointAt(text, i, &length);
        if (needsEscape(c, lines))
            appendEscape(&out, c);
        else
            out.append(text.constData() + i, length);
        i += length;
    }
    return out;
}

QByteArray jsonEscaped(const QByteArray &json)
{
    // Every byte these characters take in UTF-8 is 0x7f or above 0x7f.
    int i = 0;
    while (i < json.size() && uchar(json.at(i)) < 0x7f)
        ++i;
    if (i == json.size())
        return json;
    const QString text = QString::fromUtf8(json);
    QString out;
    out.reserve(text.size() + 16);
    int length = 1;
    for (int at = 0; at < text.size(); at += length) {
        const uint c = codePointAt(text, at, &length);
        if (c < 0x7f || !isHidden(c)) {
            out.append(text.constData() + at, length);
            continue;
        }
        // JSON writes a character beyond the BMP as its surrogate pair.
        for (int k = 0; k < length; ++k) {
            out.append(QLatin1String("\\u"));
            appendHex(&out, text.at(at + k).unicode(), 4);
        }
    }
    return out.toUtf8();
}

} // namespace TerminalText
