// SPDX-License-Identifier: Apache-2.0
#include "terminaltext.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// What a terminal is given of outside text: no control, direction or other format character
// raw, every other character as it was.
class TstTerminalText : public QObject
{
    Q_OBJECT
private slots:
    void escaped_data();
    void escaped();
    void json_data();
    void json();
};

namespace {

// Reads the literal as UTF-8, so rows can hold characters beyond Latin-1.
QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace

void TstTerminalText::escaped_data()
{
    // Each row gives the input, the default single-line result, and the MultiLine result.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("oneLine");
    QTest::addColumn<QString>("multiLine");

    QTest::newRow("plain") << "Plover v2.51 VARN"
                           << "Plover v2.51 VARN"
                           << "Plover v2.51 VARN";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
    // A backslash is not doubled, so text that already looks like an escape passes unchanged.
    QTest::newRow("backslash stays") << "C:\\x1b"
                                     << "C:\\x1b"
                                     << "C:\\x1b";
    // Control characters below 0x100 become \x with two lowercase hex digits.
    QTest::newRow("window title") << "\x1b]0;pwned\x07x"
                                  << "\\x1b]0;pwned\\x07x"
                                  << "\\x1b]0;pwned\\x07x";
    QTest::newRow("clear screen, colour") << "\x1b[2J\x1b[31mred"
                                          << "\\x1b[2J\\x1b[31mred"
                                          << "\\x1b[2J\\x1b[31mred";
    // MultiLine keeps line feed and tab raw, but carriage return is still escaped in both modes.
    QTest::newRow("line breaks") << "a\nb\tc\rd"
                                 << "a\\nb\\tc\\rd"
                                 << "a\nb\tc\\rd";
    // The length is given explicitly because the embedded NUL would otherwise end the C string.
    QTest::newRow("NUL, backspace, DEL")
        << QString::fromLatin1("a\0b\bc\x7f", 6) << "a\\x00b\\x08c\\x7f"
        << "a\\x00b\\x08c\\x7f";
    // 0x9b is a one-byte CSI on terminals that take C1; Latin-1 text holds it as U+009B.
    QTest::newRow("C1 controls") << QString::fromLatin1("\x80\x9b"
                                                        "2J\x9f\xa0\xff")
                                 << u("\\x80\\x9b2J\\x9f\u00a0\u00ff")
                                 << u("\\x80\\x9b2J\\x9f\u00a0\u00ff");
    QTest::newRow("right-to-left override") << u("ab\u202ecd") << "ab\\u202ecd"
                                            << "ab\\u202ecd";
    QTest::newRow("direction marks, embeddings, isolates")
        << u("\u200e\u200f\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069\u061c")
        << "\\u200e\\u200f\\u202a\\u202b\\u202c\\u202d\\u2066\\u2067\\u2068\\u2069\\u061c"
        << "\\u200e\\u200f\\u202a\\u202b\\u202c\\u202d\\u2066\\u2067\\u2068\\u2069\\u061c";
    // The soft hyphen U+00AD is below 0x100, so it gets the \xad form. The form follows the code
    // point's size, not its category.
    QTest::newRow("other format characters")
        << u("so\u00adft\u200bz\ufeff") << "so\\xadft\\u200bz\\ufeff"
        << "so\\xadft\\u200bz\\ufeff";
    QTest::newRow("line and paragraph separators") << u("a\u2028b\u2029") << "a\\u2028b\\u2029"
                                                   << "a\\u2028b\\u2029";
    // Escaped from the whole code point with \U and eight hex digits, not as two surrogates.
    QTest::newRow("tag character beyond the BMP") << u("x\U000e0001y") << "x\\U000e0001y"
                                                  << "x\\U000e0001y";
    QTest::newRow("lone surrogate") << QString(QChar(0xd800)) + "a"
                                    << "\\ud800a"
                                    << "\\ud800a";
    QTest::newRow("letters of any script stay") << u("d\u00e9mo \u05d0\u05d1 \u4e2d \U0001f600")
                                                << u("d\u00e9mo \u05d0\u05d1 \u4e2d \U0001f600")
                                                << u("d\u00e9mo \u05d0\u05d1 \u4e2d \U0001f600");
}

void TstTerminalText::escaped()
{
    QFETCH(QString, text);
    QFETCH(QString, oneLine);
    QFETCH(QString, multiLine);
    QCOMPARE(TerminalText::escaped(text), oneLine);
    QCOMPARE(TerminalText::escaped(text, TerminalText::MultiLine), multiLine);
    // Escaped text has nothing more to escape.
    QCOMPARE(TerminalText::escaped(oneLine), oneLine);
}

void TstTerminalText::json_data()
{
    QTest::addColumn<QString>("value");
    // Raw bytes of the output, so escapes and UTF-8 can be compared exactly.
    QTest::addColumn<QByteArray>("written"); // the string as it stands in the JSON text

    QTest::newRow("plain") << "ttyUSB0" << QByteArray("\"ttyUSB0\"");
    QTest::newRow("C0 from QJsonDocument")
        << "a\x1b[2J\x07" << QByteArray("\"a\\u001b[2J\\u0007\"");
    QTest::newRow("DEL and C1") << QString::fromLatin1("a\x7f\x9b")
                                << QByteArray("\"a\\u007f\\u009b\"");
    QTest::newRow("right-to-left override") << u("ab\u202ecd") << QByteArray("\"ab\\u202ecd\"");
    QTest::newRow("beyond the BMP as a pair")
        << u("\U000e0001") << QByteArray("\"\\udb40\\udc01\"");
    QTest::newRow("letters stay UTF-8")
        << u("d\u00e9mo \u05d0") << QByteArray("\"d\xc3\xa9mo \xd7\x90\"");
}

void TstTerminalText::json()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, written);
    const QByteArray doc = TerminalText::jsonEscaped(
        QJsonDocument(QJsonObject { { "port", value } }).toJson(QJsonDocument::Compact));
    QCOMPARE(doc, QByteArray("{\"port\":") + written + "}");
    // Still the same value for a JSON reader.
    QJsonParseError error;
    // Parsing back shows the added escapes are valid JSON and decode to the same string.
    const QJsonDocument back = QJsonDocument::fromJson(doc, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(back.object().value("port").toString(), value);
}

QTEST_GUILESS_MAIN(TstTerminalText)
#include "tst_terminaltext.moc"
