// SPDX-License-Identifier: Apache-2.0
#include "runtext.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <optional>

namespace {

// Puts `value` where the lowest-numbered %N of `text` stands, as QString::arg does, but
// never reads a placeholder out of what it put in.
QString putArg(const QString &text, const QString &value)
{
    // Starts above the largest two-digit placeholder (99), so a value of 100 after the scan means
    // the text holds no %N at all; for "%2 of %1" the scan leaves 1.
    int lowest = 100;
    for (int i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('%') && text.at(i + 1).isDigit()) {
            int n = text.at(i + 1).digitValue();
            // A second digit makes a two-digit number such as %12; a third digit is never read, so
            // "%123" counts as %12.
            if (i + 2 < text.size() && text.at(i + 2).isDigit())
                n = n * 10 + text.at(i + 2).digitValue();
            lowest = qMin(lowest, n);
        }
    }
    // With no placeholder the text comes back unchanged, and the value is dropped.
    if (lowest == 100)
        return text;
    const QString mark = QLatin1Char('%') + QString::number(lowest);
    QString out;
    for (int i = 0; i < text.size();) {
        // The digit check after the mark keeps %1 from matching the start of %10: in "%1 of %10"
        // with value "x" only the first becomes "x".
        if (text.midRef(i, mark.size()) == mark
            && (i + mark.size() >= text.size() || !text.at(i + mark.size()).isDigit())) {
            // Every occurrence of the lowest mark is replaced, and the value goes straight into
            // the output without being scanned, so a value holding "%2" stays literal.
            out += value;
            i += mark.size();
        } else {
            out += text.at(i++);
        }
    }
    return out;
}

// Every text a record's failure text is made of: the run's titles, texts and steps, and
// the engines' English reasons, which the screen shows translated.
struct Source
{
    const char *context;
    const char *text;
};

// Patterns are tried in this order and the first that translates every word wins, so the catch-all
// "%1 (%2)" stands last to lose to any more specific text.
const Source sources[] = {
    // titles
    { "QuorFlash", "Error!" },
    { "QuorFlash", "Firmware error" },
    { "QuorFlash", "Serial port failed" },
    { "QuorFlash", "Flashing failed" },
    { "QuorFlash", "Update failed (Error: %1)" },
    { "QuorFlash", "Aborted" },
    { "QuorFlash", "Retry limit reached" },
    { "QuorFlash", "Time limit reached" },
    // texts
    { "QuorFlash", "Firmware file is not compatible." },
    { "QuorFlash", "The serial port reported a fatal error while %1." },
    { "QuorFlash", "Every slot image was written and verified before: the board holds them all." },
    { "QuorFlash", "The MCU went silent while %1." },
    { "QuorFlash", "The MCU refused while %1." },
    { "QuorFlash", "The MCU went silent: %1." },
    { "QuorFlash", "The MCU refused: %1." },
    { "QuorFlash", "The board went silent while %1: %2" },
    { "QuorFlash", "The board refused while %1: %2" },
    { "QuorFlash", "The flash process was stopped by SIGTERM." },
    { "QuorFlash", "The flash process was stopped by SIGTERM while %1." },
    { "QuorFlash", "The flash process was stopped: the terminal hung up." },
    { "QuorFlash", "The flash process was stopped: the terminal hung up while %1." },
    { "QuorFlash", "The flash process was cancelled by the user." },
    { "QuorFlash", "The flash process was cancelled by the user while %1." },
    { "QuorFlash", "board did not answer" },
    { "QuorFlash", "board did not answer after 1 reset" },
    { "QuorFlash", "board did not answer after %1 resets" },
    { "QuorFlash", "The port %1 went away and did not come back within %2 s." },
    { "QuorFlash", "run did not end within %1 s" },
    { "QuorFlash",
      "The serial port %1 could not be opened.\n"
      "Please make sure that no other program blocks the device." },
    { "QuorFlash", "%1 is in use by %2." },
    // where the run was
    { "QuorFlash", "waiting for the MCU boot ROM" },
    { "QuorFlash", "waiting for the MCU boot ROM (try %1)" },
    { "QuorFlash", "%1 (slot image %2 of %3)" },
    { "QuorFlash", "waiting for a reset" },
    { "QuorFlash", "connecting to the bootloader" },
    { "QuorFlash", "uploading the flasher program" },
    { "QuorFlash", "starting the MCU flasher program" },
    { "QuorFlash", "greeting the MCU flasher program" },
    { "QuorFlash", "erasing the MCU flash" },
    { "QuorFlash", "checking that the MCU flash is blank" },
    { "QuorFlash", "programming the MCU flash" },
    { "QuorFlash", "programming MCU page %1 of %2" },
    { "QuorFlash", "programming MCU page %1 of %2 (0x%3)" },
    { "QuorFlash", "reading the slot information" },
    { "QuorFlash", "erasing the slot" },
    { "QuorFlash", "uploading" },
    { "QuorFlash", "verifying" },
    { "QuorFlash", "pausing after slot image %1 of %2" },
    { "QuorFlash", "waiting for the port %1 to come back" },
    // the MCU flasher's reasons
    { "QuorFlash", QT_TRANSLATE_NOOP("QuorFlash", "board did not answer %1") },
    { "QuorFlash", QT_TRANSLATE_NOOP("QuorFlash", "unexpected answer \"%1\" to %2") },
    { "QuorFlash", QT_TRANSLATE_NOOP("QuorFlash", "the greeting") },
    { "QuorFlash", QT_TRANSLATE_NOOP("QuorFlash", "the erase command") },
    { "QuorFlash", QT_TRANSLATE_NOOP("QuorFlash", "the blank check") },
    { "QuorFlash", QT_TRANSLATE_NOOP("QuorFlash", "MCU page %1 of %2 (address 0x%3)") },
    // the bootloader master's reasons and steps
    { "QuorFlash", QT_TRANSLATE_NOOP("QuorFlash", "in %1") },
    { "QuorFlash", QT_TRANSLATE_NOOP("QuorFlash", "no reply to %1") },
    { "QuorFlash",
      QT_TRANSLATE_NOOP("QuorFlash", "the connection was gone when the %1 request was due") },
    { "QuorFlash",
      QT_TRANSLATE_NOOP("QuorFlash", "the board answered the %1 request with an error") },
    { "QuorFlash", QT_TRANSLATE_NOOP("QuorFlash", "unexpected reply to %1 (%2)") },
    { "QuorFlash", QT_TRANSLATE_NOOP("QuorFlash", "the slot holds %1 bytes, the image needs %2") },
    { "QuorFlash",
      QT_TRANSLATE_NOOP("QuorFlash",
                        "the board kept reporting busy during %1 (%2 s without progress)") },
    { "QuorFlash", QT_TRANSLATE_NOOP("QuorFlash", "the board refused the write at offset %1") },
    { "QuorFlash", QT_TRANSLATE_NOOP("QuorFlash", "rate change to %1 not confirmed") },
    { "QuorFlash", QT_TRANSLATE_NOOP("QuorFlash", "the board refused to finalize the image") },
    { "QuorFlash", QT_TRANSLATE_NOOP("QuorFlash", "the board ended the connection during %1") },
    { "QuorFlash", QT_TRANSLATE_NOOP("QuorFlash", "connect") },
    { "QuorFlash", QT_TRANSLATE_NOOP("QuorFlash", "node information") },
    { "QuorFlash", QT_TRANSLATE_NOOP("QuorFlash", "rate query") },
    { "QuorFlash", QT_TRANSLATE_NOOP("QuorFlash", "rate change") },
    { "QuorFlash", QT_TRANSLATE_NOOP("QuorFlash", "rate confirmation") },
    { "QuorFlash", QT_TRANSLATE_NOOP("QuorFlash", "opening the download interface") },
    { "QuorFlash", QT_TRANSLATE_NOOP("QuorFlash", "slot information") },
    { "QuorFlash", QT_TRANSLATE_NOOP("QuorFlash", "erase") },
    { "QuorFlash", QT_TRANSLATE_NOOP("QuorFlash", "write") },
    { "QuorFlash", QT_TRANSLATE_NOOP("QuorFlash", "rate restore") },
    { "QuorFlash", QT_TRANSLATE_NOOP("QuorFlash", "finalize") },
    { "QuorFlash", QT_TRANSLATE_NOOP("QuorFlash", "disconnect") },
    // the bootloader's error codes
    { "BLMaster", "Packet type not supported by node." },
    { "BLMaster", "Invalid interface number." },
    { "BLMaster", "Invalid function number." },
    { "BLMaster", "Invalid parameters for function call." },
    { "BLMaster", "Requested object was not found." },
    { "BLMaster", "Buffer too small for object." },
    { "BLMaster", "Requested operation failed." },
    { "BLMaster", "Communication timeout" },
    { "BLMaster", "Flash slot not available" },
    { "BLMaster", "Flash slot too small" },
    { "BLMaster", "Flash slot erase failed" },
    { "BLMaster", "Flash slot protocol error" },
    { "BLMaster", "Connection rejected by the board" },
    { "BLMaster", "Unexpected reply from the board" },
    { "BLMaster", "The board stayed busy" },
    { "BLMaster", "Unknown local error (%1)." },
    // last, as it fits much: a text and what it adds in brackets
    { "QuorFlash", "%1 (%2)" },
};

struct Pattern
{
    QRegularExpression re;
    // Listed in the order the captures appear in the English line, which may differ from the
    // placeholder order.
    QList<int> places; // the placeholder number of each capture
    QString shown; // the translation, placeholders as in the source
};

// One pattern per line of a source: records join a text's lines with ": " or a space.
QList<Pattern> makePatterns()
{
    // Matches %1 to %99, the same one- or two-digit numbers putArg reads.
    static const QRegularExpression placeholder(QStringLiteral("%(\\d{1,2})"));
    QList<Pattern> patterns;
    for (const Source &s : sources) {
        const QString source = QString::fromUtf8(s.text);
        const QString shown = QCoreApplication::translate(s.context, s.text);
        QStringList lines = source.split(QLatin1Char('\n'));
        QStringList shownLines = shown.split(QLatin1Char('\n'));
        // Lines are paired by index only when source and translation have as many lines; otherwise
        // both are flattened into one line with spaces.
        if (lines.size() != shownLines.size()) {
            lines = QStringList { QString(source).replace(QLatin1Char('\n'), QLatin1Char(' ')) };
            shownLines
                = QStringList { QString(shown).replace(QLatin1Char('\n'), QLatin1Char(' ')) };
        }
        for (int l = 0; l < lines.size(); ++l) {
            Pattern p;
            // The line becomes an anchored regex with escaped literal parts and a lazy (.+?) per
            // placeholder, so each argument needs at least one character; "programming MCU page %1
            // of %2" gives captures for 1 and 2.
            QString re = QStringLiteral("^");
            int at = 0;
            auto it = placeholder.globalMatch(lines.at(l));
            while (it.hasNext()) {
                const QRegularExpressionMatch m = it.next();
                re += QRegularExpression::escape(lines.at(l).mid(at, m.capturedStart() - at));
                re += QStringLiteral("(.+?)");
                p.places << m.captured(1).toInt();
                at = m.capturedEnd();
            }
            re += QRegularExpression::escape(lines.at(l).mid(at)) + QLatin1Char('$');
            p.re.setPattern(re);
            // The translated line is kept with its own placeholders, to be filled by number later.
            p.shown = shownLines.at(l);
            patterns << p;
        }
    }
    return patterns;
}

struct Match
{
    QString text;
    // Only the length of arguments left in English with a space in them is counted; the lower it
    // is, the better the match.
    int left = 0; // characters of English words it could not translate
};

class Translator
{
public:
    explicit Translator(const QList<Pattern> &patterns)
        : m_patterns(patterns)
    {
    }

    // Returns the best translation of s, or nothing when no pattern matches s and no split of it
    // translates on both sides.
    std::optional<Match> whole(const QString &s)
    {
        const auto known = m_memo.constFind(s);
        if (known != m_memo.cend())
            return *known;
        // Marking s as unmatched before searching makes any recursive call on the same string
        // return nothing instead of recursing forever.
        m_memo.insert(s, std::nullopt); // no pattern holds itself
        std::optional<Match> best;
        auto offer = [&best](const Match &m) {
            if (!best || m.left < best->left)
                best = m;
        };
        // Keeps the match with the fewest untranslated characters and stops at the first pattern
        // that leaves none.
        for (const Pattern &p : m_patterns) {
            const QRegularExpressionMatch m = p.re.match(s);
            if (!m.hasMatch())
                continue;
            Match found { p.shown, 0 };
            // Arguments by their placeholder number, each translated where it can be.
            QMap<int, QString> args;
            // Each capture is translated recursively; what it could not translate adds to the
            // pattern's count.
            for (int i = 0; i < p.places.size(); ++i) {
                const Match a = argument(m.captured(i + 1));
                args.insert(p.places.at(i), a.text);
                found.left += a.left;
            }
            // QMap iterates by ascending placeholder number and putArg fills the lowest remaining
            // %N, so each argument lands on its own number even when the translation reorders
            // them: "%2 … %1" with {1: a, 2: b} gets a then b.
            for (const QString &a : qAsConst(args))
                found.text = putArg(found.text, a);
            offer(found);
            if (found.left == 0)
                break;
        }
        // A text of several sentences or parts, joined as the run and the record join them.
        static const QString separators[]
            = { QStringLiteral(": "), QStringLiteral(". "), QStringLiteral("\n") };
        // Splitting is only tried while no complete translation exists, at every position and
        // separator; both halves must translate on their own, through the same memo.
        for (int i = 1; i < s.size() && (!best || best->left > 0); ++i) {
            for (const QString &sep : separators) {
                if (s.midRef(i, sep.size()) != sep)
                    continue;
                // A sentence keeps its full stop.
                const int cut = sep.startsWith(QLatin1Char('.')) ? i + 1 : i;
                const auto head = whole(s.left(cut));
                if (!head)
                    continue;
                const auto tail = whole(s.mid(i + sep.size()));
                if (!tail)
                    continue;
                // The separator is copied from the English between the translated halves; for ". "
                // the full stop already ended the head, so only the space is copied.
                offer({ head->text + s.mid(cut, i + sep.size() - cut) + tail->text,
                        head->left + tail->left });
            }
        }
        // Replaces the placeholder entry, so later lookups of s, including from splits of longer
        // texts, reuse the result.
        m_memo.insert(s, best);
        return best;
    }

private:
    // An argument no pattern matches stays as it is.
    Match argument(const QString &s)
    {
        if (const auto m = whole(s))
            return *m;
        // Names and numbers are the same in every language; words left in English count.
        return { s, s.contains(QLatin1Char(' ')) ? int(s.size()) : 0 };
    }

    // Held by reference: the list must outlive the translator, as the static list in translated()
    // does.
    const QList<Pattern> &m_patterns;
    // Lives only as long as one translated() call, since that call makes a fresh Translator.
    QHash<QString, std::optional<Match>> m_memo;
};

} // namespace

// The English is kept exactly as given; the shown text comes from the catalogue's "QuorFlash"
// context.
RunText RunText::source(const char *source)
{
    RunText t;
    t.m_english = QString::fromUtf8(source);
    t.m_shown = QCoreApplication::translate("QuorFlash", source);
    return t;
}

// For text that reads the same in every language, such as names and numbers, nothing is
// translated.
RunText RunText::same(const QString &text)
{
    RunText t;
    t.m_english = text;
    t.m_shown = text;
    return t;
}

// For English produced elsewhere, the shown text is rebuilt by matching it against the known
// sources.
RunText RunText::english(const QString &text)
{
    RunText t;
    t.m_english = text;
    t.m_shown = translated(text);
    return t;
}

RunText RunText::arg(const RunText &a) const
{
    RunText t;
    // Both strings are filled in parallel so the English and the shown text keep the same
    // arguments.
    t.m_english = putArg(m_english, a.m_english);
    t.m_shown = putArg(m_shown, a.m_shown);
    return t;
}

RunText RunText::arg(const RunText &a1, const RunText &a2) const
{
    // a1 fills the lowest placeholder, a2 the next lowest left after that.
    return arg(a1).arg(a2);
}

RunText RunText::operator+(const RunText &o) const
{
    RunText t;
    t.m_english = m_english + o.m_english;
    t.m_shown = m_shown + o.m_shown;
    return t;
}

QString RunText::translated(const QString &english)
{
    // An empty text is returned at once, with no catalogue lookup.
    if (english.isEmpty())
        return english;
    // The patterns follow the catalogue installed now: made again when it has changed. Used
    // from the GUI thread (or a command-line tool's only one).
    static QString madeFor;
    static QList<Pattern> patterns;
    // Three texts translated with the catalogue now installed; when a different catalogue changes
    // any of them, the probe differs and the patterns and the cache are rebuilt.
    const QString probe = QCoreApplication::translate("QuorFlash", "Aborted")
        + QCoreApplication::translate("QuorFlash", "uploading")
        + QCoreApplication::translate("BLMaster", "Communication timeout");
    // A History page asks for the same texts at each paint.
    static QHash<QString, QString> known;
    // The first call always builds the patterns, since the list starts empty.
    if (patterns.isEmpty() || probe != madeFor) {
        patterns = makePatterns();
        madeFor = probe;
        known.clear();
    }
    const auto it = known.constFind(english);
    if (it != known.cend())
        return *it;
    Translator t(patterns);
    const auto m = t.whole(english);
    // A text no pattern accounts for is shown in English.
    const QString shown = m ? m->text : english;
    // The cache is bounded by clearing it whole once it passes 5000 entries, not by dropping old
    // ones.
    if (known.size() > 5000)
        known.clear();
    known.insert(english, shown);
    return shown;
}
