// SPDX-License-Identifier: Apache-2.0
// The release verb: the line's released containers, kept in the run history's database.

#include "releaseverb.h"

#include "boardcatalogue.h"
#include "exitcodes.h"
#include "firmwaredata.h"
#include "historycsv.h"
#include "historyverb.h"
#include "releasestore.h"
#include "runrecord.h"
#include "safesavefile.h"
#include "savefile.h"
#include "settings.h"
#include "terminaltext.h"
#include "verbs.h"

#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

void say(const QString &text)
{
    std::fprintf(stderr, "%s\n", TerminalText::escaped(text).toLocal8Bit().constData());
}

int usage(const QString &text)
{
    say(QStringLiteral("quorflash-cli release: ") + text);
    return CliExit::Usage;
}

QString isoTime(const QDateTime &t)
{
    return t.isValid() ? t.toUTC().toString(Qt::ISODateWithMs) : QString();
}

QString shortTime(const QDateTime &t)
{
    return t.isValid() ? t.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
}

// The database of --db, else the stored setting; a store open for mode, or null with the
// failure told and *exit set.
std::unique_ptr<ReleaseStore> openStore(const QCommandLineParser &parser, HistoryDb::Mode mode,
                                        int *exit)
{
    // The settings are loaded fresh on each call, and a --db value takes precedence over the
    // stored history database setting.
    Settings settings;
    settings.load(QStringLiteral("quorflash"));
    const QString url = parser.isSet("db") ? parser.value("db") : settings.historyDb();
    HistoryTarget target;
    QString error;
    // A URL that does not parse counts as a usage error (CliExit::Usage), while a store that
    // parses but cannot be opened gives CliExit::History; both cases return null with *exit set.
    if (!HistoryTarget::parse(url, &target, &error)) {
        *exit = usage(error);
        return nullptr;
    }
    // The mode (Read or Write) is passed through to the store, so list and get open it with
    // HistoryDb::Read and add and retire with HistoryDb::Write.
    auto store = std::make_unique<ReleaseStore>(target, mode);
    if (!store->open()) {
        say(store->error());
        *exit = CliExit::History;
        return nullptr;
    }
    return store;
}

QString state(const Release &r, bool current)
{
    // A retired release reads "retired" even if the caller passes current=true; otherwise the
    // caller's flag chooses between "current" and "released".
    return r.isRetired() ? QStringLiteral("retired")
        : current        ? QStringLiteral("current")
                         : QStringLiteral("released");
}

QJsonObject jsonOf(const Release &r, bool current)
{
    // A null QString becomes JSON null, not "", so an absent version, code, note or user shows up
    // as null; board and sha256 are put in as they stand.
    auto text = [](const QString &s) { return s.isNull() ? QJsonValue() : QJsonValue(s); };
    // The id and size are stored as doubles, because QJsonValue holds every number as a double.
    return QJsonObject { { "id", double(r.id) },
                         { "state", state(r, current) },
                         { "board", r.board },
                         { "board_id", r.boardId },
                         { "version", text(r.version) },
                         { "code", text(r.code) },
                         { "size", double(r.size) },
                         { "sha256", r.sha256 },
                         { "file_name", text(r.fileName) },
                         { "released", isoTime(r.released) },
                         { "released_by", text(r.releasedBy) },
                         { "note", text(r.note) },
                         { "retired",
                           r.isRetired() ? QJsonValue(isoTime(r.retired)) : QJsonValue() },
                         { "retired_by", text(r.retiredBy) },
                         { "retire_note", text(r.retireNote) } };
}

int add(const QStringList &args)
{
    QCommandLineParser parser;
    parser.addOption({ "note", "Why this container is released.", "TEXT" });
    addHistoryOptions(parser);
    parser.addPositionalArgument(QStringLiteral("FILE.qfw"), QStringLiteral("The container."));
    int exit = 0;
    if (!Verbs::parse(parser, args,
                      QStringLiteral("Releases a container for its board: the line's stations "
                                     "flash it from now on."),
                      &exit))
        return exit;
    // Anything other than exactly one positional argument is a usage error, and nothing is read.
    if (parser.positionalArguments().size() != 1)
        return usage(QStringLiteral("release add takes one FILE.qfw."));
    const QString path = parser.positionalArguments().first();
    FirmwareData fw;
    // loadContainer reports its own failure and returns the exit code, so the code returned here
    // is already on record.
    if (const int rc = Verbs::loadContainer(path, &fw))
        return rc;
    const BoardInfo board = getBoard(fw.boardId);
    // loadContainer only refuses an unknown board id in some cases, so add checks again: a release
    // must always name a board that is in the catalogue, or it fails with "not-for-board".
    if (board.name.isEmpty())
        return Verbs::fail(QStringLiteral("quorflash-cli release"),
                           QStringLiteral("%1 is for board id %2, which is not in the catalogue.")
                               .arg(path)
                               .arg(fw.boardId),
                           CliExit::Container, "not-for-board");
    // The bytes stored are the bytes that were checked.
    QFile f(path);
    QByteArray bytes;
    // The file is read only if its size still matches what load saw, and then exactly fw.fileSize
    // bytes are read.
    if (f.open(QIODevice::ReadOnly) && f.size() == fw.fileSize)
        bytes = f.read(fw.fileSize);
    Release r;
    r.sha256 = fw.sha256;
    // The re-read bytes are hashed and compared with the SHA-256 that load computed: a file that
    // grew, shrank or was rewritten after the check fails here with "container-unreadable", and
    // nothing is stored.
    if (bytes.size() != fw.fileSize
        || QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())
            != fw.sha256)
        return Verbs::fail(QStringLiteral("quorflash-cli release"),
                           QStringLiteral("%1 changed while it was read.").arg(path),
                           CliExit::Container, "container-unreadable");
    r.board = board.name;
    r.boardId = fw.boardId;
    r.version = recordedVersion(fw);
    r.code = FirmwareData::textOf(fw.code);
    r.fileName = QFileInfo(path).fileName();
    // RunRecord::userName() supplies the releasing user, the same name that retire records.
    r.releasedBy = RunRecord::userName();
    if (parser.isSet("note"))
        r.note = parser.value("note");

    const std::unique_ptr<ReleaseStore> store = openStore(parser, HistoryDb::Write, &exit);
    if (!store)
        return exit;
    // The cases below read r.id and r's retirement fields after the call, so add fills r in when
    // the content is already on record.
    switch (store->add(&r, bytes)) {
    case ReleaseStore::AddFailed:
        say(store->error());
        return CliExit::History;
    case ReleaseStore::AlreadyThere:
        // The same bytes as a retired release are refused with the "retired" code: retiring is
        // final, and adding the file again does not bring it back.
        if (r.isRetired())
            return Verbs::fail(QStringLiteral("quorflash-cli release"),
                               QStringLiteral("%1 is release %2, retired on %3 by %4 (%5); a "
                                              "retired release is not released again.")
                                   .arg(path)
                                   .arg(r.id)
                                   .arg(shortTime(r.retired), r.retiredBy, r.retireNote),
                               CliExit::Container, "retired");
        // Adding content that is already released and not retired is a success (CliExit::Ok) that
        // names the existing release id, so running add again is harmless.
        Verbs::printOut(QStringLiteral("%1 is release %2 of %3 already (%4 %5, SHA-256 %6).")
                            .arg(path)
                            .arg(r.id)
                            .arg(r.board, r.version, r.code, r.sha256)
                            .toUtf8());
        return CliExit::Ok;
    case ReleaseStore::Added:
        break;
    }
    Verbs::printOut(QStringLiteral("Released %1 as release %2 of %3 (%4 %5, SHA-256 %6).")
                        .arg(path)
                        .arg(r.id)
                        .arg(r.board, r.version, r.code, r.sha256)
                        .toUtf8());
    return CliExit::Ok;
}

int list(const QStringList &args)
{
    QCommandLineParser parser;
    parser.addOptions({
        { "board", "Only this board's releases.", "NAME" },
        { "all", "Retired releases too." },
        { "csv", "Comma-separated values, a header line first." },
        { "json", "A JSON array of the releases." },
    });
    addHistoryOptions(parser);
    int exit = 0;
    if (!Verbs::parse(parser, args,
                      QStringLiteral("Lists the line's releases: each board's current one first, "
                                     "then the older ones, newest first."),
                      &exit))
        return exit;
    if (!parser.positionalArguments().isEmpty())
        return usage(
            QStringLiteral("unexpected argument %1.").arg(parser.positionalArguments().first()));
    // The two machine formats cannot be combined; without either one, a padded text table is
    // printed.
    if (parser.isSet("csv") && parser.isSet("json"))
        return usage(QStringLiteral("--csv and --json exclude each other."));
    const std::unique_ptr<ReleaseStore> store = openStore(parser, HistoryDb::Read, &exit);
    if (!store)
        return exit;
    QList<Release> releases;
    // An unset --board gives an empty value, which passes the board filter to the store as empty;
    // --all asks for retired releases too.
    if (!store->list(parser.value("board"), parser.isSet("all"), &releases)) {
        say(store->error());
        return CliExit::History;
    }
    // A row counts as current only if it is its board's first row in the store's order and is not
    // retired. Every row, retired or not, claims its board, so a retired row listed first leaves
    // no current row for that board. For example, board A's rows in the order 7, 5, both
    // unretired, make 7 "current" and 5 "released".
    QSet<QString> boards;
    QList<bool> current;
    for (const Release &r : qAsConst(releases)) {
        current << (!r.isRetired() && !boards.contains(r.board));
        boards.insert(r.board);
    }
    QByteArray out;
    if (parser.isSet("json")) {
        QJsonArray a;
        for (int i = 0; i < releases.size(); ++i)
            a.append(jsonOf(releases.at(i), current.at(i)));
        // The indented JSON goes through jsonEscaped before it is written, like the other JSON
        // output of the tool.
        out = TerminalText::jsonEscaped(QJsonDocument(a).toJson(QJsonDocument::Indented));
    } else if (parser.isSet("csv")) {
        // The header has the same fifteen columns, in the same order, as the cells below, with
        // CRLF line ends.
        out = "id,state,board,board_id,version,code,size,sha256,file_name,released,released_by,"
              "note,retired,retired_by,retire_note\r\n";
        for (int i = 0; i < releases.size(); ++i) {
            const Release &r = releases.at(i);
            const QStringList cells { QString::number(r.id),
                                      state(r, current.at(i)),
                                      r.board,
                                      QString::number(r.boardId),
                                      r.version,
                                      r.code,
                                      QString::number(r.size),
                                      r.sha256,
                                      r.fileName,
                                      isoTime(r.released),
                                      r.releasedBy,
                                      r.note,
                                      isoTime(r.retired),
                                      r.retiredBy,
                                      r.retireNote };
            QStringList quoted;
            for (const QString &c : cells)
                quoted << HistoryCsv::cell(c);
            out += (quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8();
        }
    } else {
        QList<QStringList> rows { { "ID", "Board", "Version", "State", "Released (UTC)", "By",
                                    "SHA-256", "Note" } };
        for (int i = 0; i < releases.size(); ++i) {
            const Release &r = releases.at(i);
            rows << QStringList { QString::number(r.id),
                                  r.board,
                                  (r.version + QLatin1Char(' ') + r.code).trimmed(),
                                  state(r, current.at(i)),
                                  shortTime(r.released),
                                  r.releasedBy,
                                  r.sha256.left(12),
                                  r.isRetired() ? r.retireNote : r.note };
        }
        // The column widths are taken over every row, the header included, so no header is wider
        // than its column.
        QVector<int> width(rows.first().size(), 0);
        for (const QStringList &row : rows)
            for (int c = 0; c < row.size(); ++c)
                width[c] = qMax(width[c], row.at(c).size());
        for (const QStringList &row : rows) {
            QString line;
            for (int c = 0; c < row.size(); ++c)
                line += c + 1 < row.size() ? row.at(c).leftJustified(width[c] + 2) : row.at(c);
            out += TerminalText::escaped(line.trimmed()).toUtf8() + '\n';
        }
    }
    // The whole output goes out in one write; a short write or a failed flush exits with
    // CliExit::History and prints no message.
    if (std::fwrite(out.constData(), 1, size_t(out.size()), stdout) != size_t(out.size())
        || std::fflush(stdout) != 0)
        return CliExit::History;
    return CliExit::Ok;
}

int retire(const QStringList &args)
{
    QCommandLineParser parser;
    parser.addOption({ "note", "Why it is retired (required).", "TEXT" });
    addHistoryOptions(parser);
    parser.addPositionalArgument(
        QStringLiteral("SHA256-PREFIX|ID"),
        QStringLiteral("The release: its id, or the start of its SHA-256."));
    int exit = 0;
    if (!Verbs::parse(parser, args,
                      QStringLiteral("Retires a release: the stations no longer flash it. It "
                                     "stays on record."),
                      &exit))
        return exit;
    if (parser.positionalArguments().size() != 1)
        return usage(QStringLiteral("release retire takes one release (SHA256-PREFIX or ID)."));
    // A note that is missing or only whitespace is refused before the database is opened; the note
    // is stored untrimmed.
    if (parser.value("note").trimmed().isEmpty())
        return usage(QStringLiteral("release retire needs --note TEXT: why it is retired."));
    const QString key = parser.positionalArguments().first();
    const std::unique_ptr<ReleaseStore> store = openStore(parser, HistoryDb::Write, &exit);
    if (!store)
        return exit;
    QList<Release> matches;
    // The key is looked up as an id or as the start of a SHA-256; all matches come back, so an
    // ambiguous prefix can be caught below.
    if (!store->find(key, &matches)) {
        say(store->error());
        return CliExit::History;
    }
    if (matches.isEmpty())
        return usage(QStringLiteral("no release is %1.").arg(key));
    // When a prefix matches several releases, nothing is retired; the message lists the matching
    // ids so one of them can be given.
    if (matches.size() > 1) {
        QStringList ids;
        for (const Release &r : qAsConst(matches))
            ids << QString::number(r.id);
        return usage(
            QStringLiteral("%1 names %2 releases (%3); give more of the SHA-256, or the id.")
                .arg(key)
                .arg(matches.size())
                .arg(ids.join(QStringLiteral(", "))));
    }
    const Release &r = matches.first();
    bool already = false;
    // already reports a release that was retired before this call; it leaves the earlier
    // retirement in place and makes this call a usage error.
    if (!store->retire(r.id, RunRecord::userName(), parser.value("note"), &already)) {
        say(store->error());
        return CliExit::History;
    }
    if (already)
        return usage(QStringLiteral("release %1 was retired already.").arg(r.id));
    Verbs::printOut(QStringLiteral("Retired release %1 of %2 (%3 %4, SHA-256 %5).")
                        .arg(r.id)
                        .arg(r.board, r.version, r.code, r.sha256)
                        .toUtf8());
    return CliExit::Ok;
}

int get(const QStringList &args)
{
    QCommandLineParser parser;
    parser.addOptions({
        { "board", "The board whose current release is wanted.", "NAME" },
        { { "o", "output" }, "Where to write it.", "FILE" },
    });
    addHistoryOptions(parser);
    int exit = 0;
    if (!Verbs::parse(parser, args, QStringLiteral("Writes a board's current release to a file."),
                      &exit))
        return exit;
    // With no --board, or with -o missing or empty, the call is a usage error before the database
    // is opened.
    if (!parser.positionalArguments().isEmpty() || !parser.isSet("board")
        || parser.value("output").isEmpty())
        return usage(QStringLiteral("release get takes --board NAME and -o FILE."));
    const QString board = parser.value("board");
    const std::unique_ptr<ReleaseStore> store = openStore(parser, HistoryDb::Read, &exit);
    if (!store)
        return exit;
    Release r;
    bool found = false;
    QByteArray bytes;
    // The content is read only when a current release was found; a failure in either step is a
    // database error (CliExit::History).
    if (!store->current(board, &r, &found) || (found && !store->content(r, &bytes))) {
        say(store->error());
        return CliExit::History;
    }
    if (!found)
        return Verbs::fail(QStringLiteral("quorflash-cli release"),
                           QStringLiteral("%1 has no release.").arg(board), CliExit::Container,
                           "not-released");
    const QString out = parser.value("output");
    // The bytes are written through SafeSaveFile and committed; the message uses the SaveFile
    // error if there is one, else the file's own error string.
    SafeSaveFile f(out);
    QString error;
    if (!f.open(QIODevice::WriteOnly) || !SaveFile::writeAll(f, bytes, &error)
        || !SaveFile::commit(f, &error))
        return Verbs::fail(QStringLiteral("quorflash-cli release"),
                           QStringLiteral("Cannot write %1: %2")
                               .arg(out, error.isEmpty() ? f.errorString() : error),
                           CliExit::Container, "container-unreadable");
    Verbs::printOut(QStringLiteral("Wrote release %1 of %2 (%3 %4, SHA-256 %5) to %6.")
                        .arg(r.id)
                        .arg(r.board, r.version, r.code, r.sha256, out)
                        .toUtf8());
    return CliExit::Ok;
}

} // namespace

int releaseMain(const QStringList &arguments)
{
    QStringList args = arguments;
    // If the argument list still holds the word "release" at position 1, it is dropped, so the
    // subverb is always at position 1 when the lookup runs.
    if (args.size() > 1 && args.at(1) == QLatin1String("release"))
        args.removeAt(1);
    // args.value(1) gives an empty string when no subverb is given; that leads to the usage
    // message below.
    const QString sub = args.value(1);
    struct Sub
    {
        const char *name;
        int (*run)(const QStringList &);
    };
    static const Sub subs[]
        = { { "add", add }, { "list", list }, { "retire", retire }, { "get", get } };
    for (const Sub &s : subs) {
        if (sub == QLatin1String(s.name)) {
            QStringList rest = args;
            // The subverb is removed but argument 0 is kept, so the subverb's parser sees the
            // program entry first and then only its own options.
            rest.removeAt(1);
            return s.run(rest);
        }
    }
    // Help is answered only as the first word; any other option in that position falls through to
    // the usage error.
    if (sub == QLatin1String("--help") || sub == QLatin1String("-h")) {
        std::fputs("Usage: quorflash-cli release add FILE.qfw [--note TEXT]\n"
                   "       quorflash-cli release list [--board NAME] [--all] [--json|--csv]\n"
                   "       quorflash-cli release retire SHA256-PREFIX|ID --note TEXT\n"
                   "       quorflash-cli release get --board NAME -o FILE\n"
                   "Each takes --db URL (default: the stored setting); VERB --help for more.\n",
                   stdout);
        return CliExit::Ok;
    }
    return usage(sub.isEmpty() ? QStringLiteral("release takes add, list, retire or get.")
                               : QStringLiteral("unknown release verb %1; it takes add, list, "
                                                "retire or get.")
                                     .arg(sub));
}
