// SPDX-License-Identifier: Apache-2.0
#include "boardfile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace BoardFile {

namespace {

    // One key=value pair of a row, with the value's quotes and backslash escapes already removed.
    struct Field
    {
        QString key;
        QString value;
    };

    // Splits a row into its fields; false with a reason on a broken quote or a field without "=".
    bool splitFields(const QString &row, QList<Field> *fields, QString *reason)
    {
        // The row is scanned once by index: blanks between fields are skipped, a key runs up to
        // "=", and the value is either quoted or runs to the next blank. For example, name="A
        // \"B\"" id=3 gives the name A "B" and the id 3.
        int i = 0;
        const int n = row.size();
        while (i < n) {
            if (row.at(i).isSpace()) {
                ++i;
                continue;
            }
            const int start = i;
            while (i < n && row.at(i) != QLatin1Char('=') && !row.at(i).isSpace())
                ++i;
            // A key that meets a blank or the row's end before any "=" is refused, so a bare word
            // such as foo fails with "'foo' is not key=value".
            if (i >= n || row.at(i) != QLatin1Char('=')) {
                *reason = QStringLiteral("'%1' is not key=value").arg(row.mid(start, i - start));
                return false;
            }
            Field f;
            f.key = row.mid(start, i - start);
            ++i;
            // "key=" followed by a blank or the row's end takes the unquoted branch and yields an
            // empty value; the key checks decide whether that is allowed.
            if (i < n && row.at(i) == QLatin1Char('"')) {
                ++i;
                bool closed = false;
                while (i < n) {
                    const QChar c = row.at(i++);
                    if (c == QLatin1Char('\\') && i < n) {
                        f.value += row.at(i++);
                    } else if (c == QLatin1Char('"')) {
                        closed = true;
                        break;
                    } else {
                        f.value += c;
                    }
                }
                if (!closed) {
                    *reason = QStringLiteral("the quote of %1 is not closed").arg(f.key);
                    return false;
                }
                // The closing quote must be followed by a blank or the row's end, so a="x"b=1 is
                // refused instead of being read as two fields.
                if (i < n && !row.at(i).isSpace()) {
                    *reason = QStringLiteral("no blank after the quoted value of %1").arg(f.key);
                    return false;
                }
            } else {
                while (i < n && !row.at(i).isSpace())
                    f.value += row.at(i++);
            }
            fields->append(f);
        }
        return true;
    }

    // Reads decimal, or hexadecimal after a 0x or 0X prefix, and refuses anything that does not
    // parse, is negative or is above max. On refusal *value is left as it was. For example, "0x1F"
    // gives 31, while "0x" alone and "-1" both fail.
    bool number(const QString &text, qint64 max, qint64 *value)
    {
        bool ok = false;
        const qint64 v = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
            ? text.mid(2).toLongLong(&ok, 16)
            : text.toLongLong(&ok, 10);
        if (!ok || v < 0 || v > max)
            return false;
        *value = v;
        return true;
    }

    // Splits at "|" and drops the pieces that are blank after trimming, so "a||b " gives the two
    // steps "a" and "b".
    QStringList steps(const QString &text)
    {
        QStringList list;
        for (const QString &s : text.split(QLatin1Char('|'))) {
            if (!s.trimmed().isEmpty())
                list << s.trimmed();
        }
        return list;
    }

    // One row to a board; an empty string when it is sound, else the reason.
    QString parseRow(const QString &row, BoardInfo *b)
    {
        QList<Field> fields;
        QString reason;
        if (!splitFields(row, &fields, &reason))
            return reason;
        QSet<QString> seen;
        // Points at the page list that the latest before or after field appended to, so that a
        // following picture belongs to that page.
        QList<StepPage> *lastPages = nullptr;
        bool hasId = false, hasFlash = false, hasType = false;
        for (const Field &f : fields) {
            const QString &k = f.key;
            const QString &v = f.value;
            // Each before or after adds a page and each picture fills the page just added, so
            // these three keys may repeat; any other key may appear only once.
            const bool repeatable = k == QLatin1String("before") || k == QLatin1String("after")
                || k == QLatin1String("picture");
            if (!repeatable && seen.contains(k))
                return QStringLiteral("%1 is given twice").arg(k);
            seen.insert(k);
            qint64 num = 0;
            if (k == QLatin1String("id")) {
                // Id 0 is refused because the catalogue keeps only rows whose boardId is not 0,
                // and the lookups never match 0.
                if (!number(v, 0xFFFF, &num) || num == 0)
                    return QStringLiteral("id '%1' is not a number from 1 to 65535").arg(v);
                b->boardId = int(num);
                hasId = true;
            } else if (k == QLatin1String("name")) {
                // A name must be non-empty, have no leading or trailing blanks and have at most 64
                // characters.
                if (v.trimmed().isEmpty() || v != v.trimmed() || v.size() > 64)
                    return QStringLiteral("name '%1' is empty, has outer blanks or is too long")
                        .arg(v);
                // getBoardHWString writes "Unknown Board N" for an id it cannot find, and
                // getBoardIdFromName reads N back out of that form, so a real board may not take
                // such a name.
                if (v.startsWith(QLatin1String("Unknown Board")))
                    return QStringLiteral("name '%1' is reserved").arg(v);
                b->name = v;
            } else if (k == QLatin1String("mcu")) {
                // MB91F must be followed by 1 to 8 word characters; for example, MB91F467 matches.
                static const QRegularExpression form(QStringLiteral("^MB91F\\w{1,8}$"));
                if (!form.match(v).hasMatch())
                    return QStringLiteral("mcu '%1' is not an MB91F part").arg(v);
                b->mcuName = v;
            } else if (k == QLatin1String("type")) {
                // Values up to 9999 parse, but only the six types of knownCpuType pass.
                if (!number(v, 9999, &num) || !knownCpuType(int(num)))
                    return QStringLiteral("type '%1' is no MCU type the loaders know "
                                          "(272, 273, 355, 465, 467, 662)")
                        .arg(v);
                b->cpuType = int(num);
                hasType = true;
            } else if (k == QLatin1String("hw")) {
                if (!number(v, 0xFFFF, &num))
                    return QStringLiteral("hw '%1' is not a number from 0 to 65535").arg(v);
                b->hwCode = int(num);
            } else if (k == QLatin1String("ram")) {
                if (!number(v, 0xFFFFFFFFll, &num))
                    return QStringLiteral("ram '%1' is not an address").arg(v);
                // The value is at most 0xFFFFFFFF, so it fits a u32 without loss.
                b->ramAddress = u32(num);
            } else if (k == QLatin1String("flash")) {
                // The range is written FIRST-LAST, for example 0x80000-0xFFFFF. Both ends must fit
                // 32 bits, and LAST must lie strictly above FIRST.
                const QStringList ends = v.split(QLatin1Char('-'));
                qint64 first = 0, last = 0;
                if (ends.size() != 2 || !number(ends.at(0), 0xFFFFFFFFll, &first)
                    || !number(ends.at(1), 0xFFFFFFFFll, &last) || last <= first)
                    return QStringLiteral("flash '%1' is not FIRST-LAST with FIRST below LAST")
                        .arg(v);
                b->flashStart = u32(first);
                b->flashEnd = u32(last);
                hasFlash = true;
            } else if (k == QLatin1String("flasher")) {
                static const QRegularExpression form(
                    QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
                // The form allows no slash or other separator, and ".." is refused on top of it,
                // so only a single file name is accepted.
                if (!form.match(v).hasMatch() || v.contains(QLatin1String("..")))
                    return QStringLiteral("flasher '%1' is not a plain file name").arg(v);
                b->flasher = v;
            } else if (k == QLatin1String("before") || k == QLatin1String("after")) {
                lastPages = k == QLatin1String("before") ? &b->before : &b->after;
                const QStringList list = steps(v);
                if (list.isEmpty())
                    return QStringLiteral("%1 page without a step").arg(k);
                lastPages->append(StepPage { list, QString() });
            } else if (k == QLatin1String("picture")) {
                // A picture needs a page before it, and only one picture is allowed per page. A
                // second picture after the same page is refused.
                if (!lastPages || !lastPages->last().picture.isEmpty())
                    return QStringLiteral("picture '%1' follows no before or after page").arg(v);
                lastPages->last().picture = v;
            } else if (k == QLatin1String("image-board")) {
                // FAMILY.MODEL takes two numbers of 0 to 65535 each, for example 3.12; any other
                // count of dots is refused.
                const QStringList parts = v.split(QLatin1Char('.'));
                qint64 family = 0, model = 0;
                if (parts.size() != 2 || !number(parts.at(0), 0xFFFF, &family)
                    || !number(parts.at(1), 0xFFFF, &model))
                    return QStringLiteral("image-board '%1' is not FAMILY.MODEL").arg(v);
                b->imageFamily = int(family);
                b->imageModel = int(model);
            } else if (k == QLatin1String("image-types")) {
                QSet<int> ids;
                // Entries are split at "|" as steps are, and each must read "ID NAME". For
                // example, "1 Firmware|2 Boot" gives two types, and a repeated ID refuses the
                // whole row.
                for (const QString &entry : steps(v)) {
                    const int blank = entry.indexOf(QLatin1Char(' '));
                    qint64 id = 0;
                    if (blank < 0 || !number(entry.left(blank), 0xFFFFFFFFll, &id)
                        || entry.mid(blank + 1).trimmed().isEmpty())
                        return QStringLiteral("image type '%1' is not 'ID NAME'").arg(entry);
                    if (ids.contains(int(id)))
                        return QStringLiteral("image type id %1 is given twice").arg(id);
                    ids.insert(int(id));
                    b->imageTypes.append(
                        ImageTypeEntry { int(id), entry.mid(blank + 1).trimmed() });
                }
                // A value made only of blanks and "|" yields no entries and is refused here.
                if (b->imageTypes.isEmpty())
                    return QStringLiteral("image-types is empty");
            } else {
                // An unknown key refuses the whole row, not just that field.
                return QStringLiteral("unknown key '%1'").arg(k);
            }
        }

        // Once every field has passed, the checks below test which fields go together.
        if (b->name.isEmpty())
            return QStringLiteral("name is missing");
        if (seen.contains(QStringLiteral("image-board"))
            != seen.contains(QStringLiteral("image-types")))
            return QStringLiteral("image-board and image-types go together");
        // A row without an id holds three keys at most: name, image-board and image-types. A
        // fourth key of any kind makes seen larger than 3.
        if (!hasId) {
            // A row without id is an image board type of the image dialog only.
            if (!b->hasImageBoard())
                return QStringLiteral("id is missing");
            if (seen.size() > 3)
                return QStringLiteral(
                    "a row without id holds only name, image-board and image-types");
            // Such a row needs no before or after pages and is accepted as it stands.
            return QString();
        }
        // A row with an id but no mcu is a board for images only, so the four MCU keys are
        // refused.
        if (b->mcuName.isEmpty()) {
            // Images only: nothing of an MCU part may be given.
            for (const char *key : { "type", "ram", "flash", "flasher" }) {
                if (seen.contains(QLatin1String(key)))
                    return QStringLiteral("%1 needs an mcu").arg(QLatin1String(key));
            }
        } else {
            if (!hasType)
                return QStringLiteral("type is missing");
            // A ram of 0 is accepted, so its presence is read from seen rather than from the
            // value.
            if (!seen.contains(QStringLiteral("ram")))
                return QStringLiteral("ram is missing");
            if (!hasFlash)
                return QStringLiteral("flash is missing");
            if (b->flasher.isEmpty())
                return QStringLiteral("flasher is missing");
            // The flash range counts both of its ends. For example, with flash 0x80000-0xFFFFF,
            // ram 0x90000 or ram 0xFFFFF is refused.
            if (b->ramAddress >= b->flashStart && b->ramAddress <= b->flashEnd)
                return QStringLiteral("ram lies inside the flash range");
        }
        if (b->before.isEmpty())
            return QStringLiteral("before is missing: the instruction steps before a run");
        if (b->after.isEmpty())
            return QStringLiteral("after is missing: the instruction steps after a run");
        return QString();
    }

} // namespace

// These six MCU types are the only ones that parseRow accepts for the type key.
bool knownCpuType(int cpuType)
{
    switch (cpuType) {
    case 272:
    case 273:
    case 355:
    case 465:
    case 467:
    case 662:
        return true;
    default:
        return false;
    }
}

void parse(const QByteArray &text, const QString &fileName, QList<BoardInfo> *boards,
           QStringList *problems)
{
    // The text is split at "\n" only, so a CRLF file keeps its "\r" at each line's end. trimmed()
    // removes it, and the continuation check below handles it.
    const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    int i = 0;
    while (i < lines.size()) {
        // The row's first line, counted from 1, names the row in "FILE:LINE" even when the row
        // runs on over several lines.
        const int first = i + 1;
        QString row = lines.at(i++);
        // Comment lines and blank lines separate rows; a trailing "\" joins the next line.
        while (row.endsWith(QLatin1Char('\\')) || row.endsWith(QLatin1String("\\\r"))) {
            row.chop(row.endsWith(QLatin1Char('\r')) ? 2 : 1);
            if (i >= lines.size())
                break;
            row += QLatin1Char(' ') + lines.at(i++);
        }
        const QString trimmed = row.trimmed();
        // Rows are joined before this test, so a "#" line that ends in "\" takes the next line
        // into the comment.
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        const QString where = QStringLiteral("%1:%2").arg(fileName).arg(first);
        // Each row starts from a fresh BoardInfo, so a refused row leaves nothing behind in the
        // list.
        BoardInfo b;
        b.origin = where;
        QString reason = parseRow(trimmed, &b);
        if (reason.isEmpty()) {
            // The row is checked against every row accepted so far, including rows from files read
            // earlier, so the earlier row keeps its id, its name (compared without case) or its
            // boardType(). The first conflict found is the one reported.
            for (const BoardInfo &o : *boards) {
                if (b.boardId != 0 && o.boardId == b.boardId)
                    reason = QStringLiteral("id %1 is %2 already (%3)")
                                 .arg(b.boardId)
                                 .arg(o.name, o.origin);
                else if (o.name.compare(b.name, Qt::CaseInsensitive) == 0)
                    reason = QStringLiteral("name %1 is taken already (%2)").arg(o.name, o.origin);
                else if (b.hasImageBoard() && o.hasImageBoard() && o.boardType() == b.boardType())
                    reason = QStringLiteral("image-board %1.%2 is %3's already (%4)")
                                 .arg(b.imageFamily)
                                 .arg(b.imageModel)
                                 .arg(o.name, o.origin);
                if (!reason.isEmpty())
                    break;
            }
        }
        // Only a sound, non-conflicting row is added; every other row becomes one "FILE:LINE:
        // reason" entry, and the rows after it are still read.
        if (reason.isEmpty())
            boards->append(b);
        else
            problems->append(where + QStringLiteral(": ") + reason);
    }
}

void read(const QString &path, QList<BoardInfo> *boards, QStringList *problems)
{
    // Board files are a few KiB of plain file: a device or a pipe would be read without end
    // (or opened never), and a bigger file is no board file.
    constexpr qint64 limit = 1024 * 1024;
    const QFileInfo info(path);
    // A path that does not exist passes this test and fails to open below, where its error text is
    // reported.
    if (info.exists() && !info.isFile()) {
        problems->append(QStringLiteral("%1:0: cannot be read (not a plain file)").arg(path));
        return;
    }
    QFile f(path);
    QByteArray data;
    if (f.open(QIODevice::ReadOnly))
        data = f.read(limit + 1);
    if (!f.isOpen() || data.size() > limit) {
        problems->append(
            QStringLiteral("%1:0: cannot be read (%2)")
                .arg(path, f.isOpen() ? QStringLiteral("over 1 MiB") : f.errorString()));
        return;
    }
    parse(data, path, boards, problems);
}

} // namespace BoardFile
