// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QString>

// Text from outside (a container, a board, a port's name, a record) as a terminal may be given
// it: no byte in it can move the cursor, set a title, recolour or reorder what is shown.
namespace TerminalText {

enum Lines {
    OneLine, // every control character escaped, line breaks and tabs too
    MultiLine, // line breaks and tabs stay; the other control characters are escaped
};

// The text with C0 controls, DEL, C1 controls (U+0080-U+009F), format characters (Cf: the
// direction marks, embeddings, overrides and isolates, U+061C, U+00AD, U+FEFF ...), line and
// paragraph separators and lone surrogates written as escapes: \n, \r, \t, \x1b, \u202e,
// \U000e0001. Every other character, the backslash included, stays as it is.
QString escaped(const QString &text, Lines lines = OneLine);

// UTF-8 JSON as QJsonDocument writes it (C0 already as \u00XX), with DEL, C1 controls, format
// characters and line and paragraph separators written as \uXXXX too: the same JSON value, no
// raw control or direction character for a terminal that shows it.
QByteArray jsonEscaped(const QByteArray &json);

} // namespace TerminalText
