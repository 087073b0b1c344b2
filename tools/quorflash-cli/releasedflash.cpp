// SPDX-License-Identifier: Apache-2.0
#include "releasedflash.h"

#include "boardcatalogue.h"
#include "exitcodes.h"
#include "firmwaredata.h"
#include "historyverb.h"
#include "releasecache.h"
#include "releasegate.h"
#include "releasestore.h"
#include "runrecorder.h"
#include "settings.h"
#include "terminaltext.h"
#include "verbs.h"

#include <QCommandLineParser>
#include <QFile>

#include <cstdio>

void ReleasedFlash::addOptions(QCommandLineParser &parser)
{
    parser.addOptions({
        { "released",
          "Flash the current release of --board from the line's database (the --db), "
          "fetched once into the cache; no FILE.qfw." },
        { "released-only",
          "Refuse any container that is not the current release for its board (also the "
          "setting releasedonly)." },
    });
}

// Puts the refusal on record once for each port of the run, then exits with the container exit
// code.
int ReleasedFlash::refuse(const QString &path, const FirmwareData *fw, const char *code,
                          const QString &text)
{
    for (const QString &port : qAsConst(m_ports))
        recordEarlyFailure(m_recorder, port, path, fw, code, text);
    return Verbs::fail(QStringLiteral("quorflash-cli"), text, CliExit::Container, code);
}

// Returns true only for a found release. *noRelease is set apart from the return value so that
// callers can tell "this board has no release" from "no verdict could be reached".
bool ReleasedFlash::currentOf(const QString &board, Release *release, QString *source, QString *why,
                              bool *noRelease)
{
    const ReleaseGate gate(m_url, board);
    *noRelease = gate.verdict() == ReleaseGate::NoRelease;
    switch (gate.verdict()) {
    case ReleaseGate::Found:
        *release = gate.release();
        *source = gate.source();
        // A release taken from the cache is announced on stderr, escaped for the terminal, with
        // the gate's detail first.
        if (gate.source() == QLatin1String("cache"))
            std::fprintf(stderr, "%s\n",
                         TerminalText::escaped(
                             QStringLiteral("quorflash-cli: %1; release %2 of %3 (%4), the "
                                            "current one when this station last saw the "
                                            "database, is used from the cache.")
                                 .arg(gate.detail())
                                 .arg(release->id)
                                 .arg(board, release->version))
                             .toLocal8Bit()
                             .constData());
        return true;
    case ReleaseGate::NoRelease:
        *why = QStringLiteral("%1 has no release.").arg(board);
        return false;
    // Unknown falls through to the message after the switch.
    case ReleaseGate::Unknown:
        break;
    }
    *why = QStringLiteral("%1; no release of %2 is cached on this station, so nothing can be "
                          "checked against one.")
               .arg(gate.detail(), board);
    return false;
}

// Must run before check(), which uses the URL, recorder, ports and flags stored here. Without
// --released it returns 0 and leaves *path unset.
int ReleasedFlash::resolve(const QCommandLineParser &parser, const Settings &settings,
                           RunRecorder *recorder, const QStringList &ports,
                           const QStringList &files, QString *path)
{
    m_url = parser.isSet("db") ? parser.value("db") : settings.historyDb();
    m_recorder = recorder;
    m_ports = ports;
    m_released = parser.isSet("released");
    // --released always implies the released-only check.
    m_only = m_released || parser.isSet("released-only") || settings.releasedOnly();
    if (!m_released)
        return 0;
    const QString board = parser.value("board");
    if (board.isEmpty() || !files.isEmpty())
        return Verbs::fail(QStringLiteral("quorflash-cli"),
                           QStringLiteral("--released takes --board NAME and no FILE.qfw."),
                           CliExit::Usage);
    // An unknown board is refused before the database or the cache is asked.
    if (getBoardIdFromName(board) == 0)
        return refuse(QString(), nullptr, "wrong-board",
                      QStringLiteral("Unknown board %1.").arg(board));
    QString why;
    bool none = false;
    if (!currentOf(board, &m_release, &m_source, &why, &none))
        return refuse(QString(), nullptr, "not-released", why);
    const ReleaseCache cache;
    // Only a release that the database named is fetched. For one taken from the cache, *path
    // points into the cache without a fetch.
    if (m_source == QLatin1String("database")) {
        HistoryTarget target;
        QString error;
        HistoryTarget::parse(m_url, &target, &error);
        bool fetched = false;
        const Release wanted = m_release;
        // The callback opens the store read-only and reads the release's content. fetched reports
        // whether a download took place, so that the note below is printed only then.
        const bool ok = cache.ensure(
            wanted,
            [&target, &wanted](QByteArray *bytes, QString *error) {
                ReleaseStore store(target, HistoryDb::Read);
                if (!store.open() || !store.content(wanted, bytes)) {
                    *error = store.error();
                    return false;
                }
                return true;
            },
            &fetched, &error);
        if (!ok)
            return refuse(QString(), nullptr, "not-released",
                          QStringLiteral("Release %1 of %2 cannot be fetched: %3")
                              .arg(m_release.id)
                              .arg(board, error));
        if (fetched)
            std::fprintf(stderr, "%s\n",
                         TerminalText::escaped(
                             QStringLiteral("quorflash-cli: fetched release %1 of %2 into %3")
                                 .arg(m_release.id)
                                 .arg(board, cache.pathOf(m_release.sha256)))
                             .toLocal8Bit()
                             .constData());
    }
    *path = cache.pathOf(m_release.sha256);
    return 0;
}

int ReleasedFlash::check(const FirmwareData &fw, const QString &path)
{
    // Returns 0 with nothing recorded when neither --released, --released-only nor the setting
    // asks for the check.
    if (!m_only)
        return 0;
    if (m_released) {
        // The bytes read are what is flashed: they must still be the release's.
        if (fw.sha256 != m_release.sha256) {
            // Deleting the changed copy makes the next run fetch it again, as the message tells.
            QFile::remove(path);
            return refuse(path, &fw, "not-released",
                          QStringLiteral("The cached copy of release %1 changed after it was "
                                         "checked; run again to fetch it anew.")
                              .arg(m_release.id));
        }
    } else {
        // For a container given as FILE.qfw, its own board id picks the release to compare with.
        const QString board = getBoard(fw.boardId).name;
        QString why;
        bool none = false;
        if (board.isEmpty())
            return refuse(path, &fw, "not-released",
                          QStringLiteral("%1 is not released for this line: its board is not "
                                         "in the catalogue.")
                              .arg(path));
        // none picks the message: "not released" when the board has no release, "cannot be
        // checked" when no verdict was reached.
        if (!currentOf(board, &m_release, &m_source, &why, &none))
            return refuse(
                path, &fw, "not-released",
                none ? QStringLiteral("%1 is not released for this line: %2").arg(path, why)
                     : QStringLiteral("%1 cannot be checked against the line's "
                                      "releases: %2")
                           .arg(path, why));
        // Compares the whole hash; the message shows only its first 12 characters.
        if (fw.sha256 != m_release.sha256)
            return refuse(path, &fw, "not-released",
                          QStringLiteral("%1 is not released for this line: the current release "
                                         "of %2 is %3 (%4, SHA-256 %5).")
                              .arg(path, board)
                              .arg(m_release.id)
                              .arg(m_release.version, m_release.sha256.left(12)));
    }
    // Reached only when the check passes. The run's record then names the release and whether it
    // came from the database or the cache.
    if (m_recorder)
        m_recorder->setRelease(m_release.sha256, m_release.id, m_source);
    return 0;
}
