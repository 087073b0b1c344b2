// SPDX-License-Identifier: Apache-2.0
#include "releasecache.h"

#include "historyfiles.h"
#include "safesavefile.h"
#include "savefile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

// The remembered release is a small file; anything larger is not ours.
constexpr qint64 MaxCurrentBytes = 64 * 1024;

// Only 64 lower-case hex digits pass, the form cache files are named by; such a value also never
// makes a path outside the folder.
bool isSha256(const QString &s)
{
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{64}$"));
    return form.match(s).hasMatch();
}

// An invalid time is stored as an empty string, which reads back as an invalid QDateTime.
QString isoTime(const QDateTime &t)
{
    return t.isValid() ? t.toUTC().toString(Qt::ISODateWithMs) : QString();
}

} // namespace

// An empty folder picks the user's generic cache location.
ReleaseCache::ReleaseCache(const QString &folder)
    : m_folder(folder.isEmpty() ? defaultFolder() : folder)
{
}

QString ReleaseCache::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/quorvane/releases");
}

// One file per hash, so a container is cached once whatever release or board refers to it.
QString ReleaseCache::pathOf(const QString &sha256) const
{
    return m_folder + QLatin1Char('/') + sha256 + QStringLiteral(".qfw");
}

bool ReleaseCache::makeFolder(QString *error) const
{
    return HistoryFiles::makePrivateFolder(m_folder, error);
}

// True only for a regular file, not a symbolic link, of the expected size whose SHA-256 matches.
// Anything else at the path, a dangling link included, is deleted and flagged through corrupt; a
// missing file is just false with corrupt left false.
bool ReleaseCache::holds(const QString &sha256, qint64 size, bool *corrupt) const
{
    if (corrupt)
        *corrupt = false;
    if (!isSha256(sha256))
        return false;
    const QString path = pathOf(sha256);
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return false;
    bool whole = false;
    if (info.isFile() && !info.isSymLink() && info.size() == size) {
        QFile f(path);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        // The size is checked first, so a file of the wrong length is never read through for
        // hashing.
        whole = f.open(QIODevice::ReadOnly) && hash.addData(&f)
            && QString::fromLatin1(hash.result().toHex()) == sha256;
    }
    if (!whole) {
        if (corrupt)
            *corrupt = true;
        QFile::remove(path);
    }
    return whole;
}

// Writes through SafeSaveFile and commits, with mode 0600 for a newly made file; on failure error
// names the path and the reason.
bool ReleaseCache::store(const QString &path, const QByteArray &bytes, QString *error) const
{
    SafeSaveFile f(path);
    f.setNewFileMode(0600);
    if (!f.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    QString reason;
    if (!SaveFile::writeAll(f, bytes, &reason) || !SaveFile::commit(f, &reason)) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, reason);
        return false;
    }
    return true;
}

// Makes sure the cache holds the release's bytes, fetching them at most once among processes
// sharing the folder; fetched tells whether this call brought them in. The quick check first
// spares the lock when the file is already whole.
bool ReleaseCache::ensure(const Release &release, const Fetch &fetch, bool *fetched, QString *error,
                          int waitMs) const
{
    *fetched = false;
    if (!isSha256(release.sha256)) {
        *error = QStringLiteral("the release has no valid SHA-256");
        return false;
    }
    if (holds(release.sha256, release.size))
        return true;
    if (!makeFolder(error))
        return false;
    // One fetcher per file: the others wait here and then find the file whole.
    QLockFile lock(pathOf(release.sha256) + QStringLiteral(".lock"));
    // A lock older than ten minutes counts as stale and is taken over, so a fetcher that died does
    // not block the file for good.
    lock.setStaleLockTime(10 * 60 * 1000);
    // waitMs is reported in whole seconds: 2500 ms reads as 2 s.
    if (!lock.tryLock(waitMs)) {
        *error = QStringLiteral("another fetch of %1 held the cache for more than %2 s")
                     .arg(release.sha256)
                     .arg(waitMs / 1000);
        return false;
    }
    // Checked again under the lock: another fetcher may have stored the file while this one
    // waited.
    if (holds(release.sha256, release.size))
        return true;
    QByteArray bytes;
    if (!fetch(&bytes, error))
        return false;
    // The bytes are hashed before storing, so a wrong or damaged download never lands under the
    // hash's name.
    if (QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())
        != release.sha256) {
        *error = QStringLiteral("the bytes fetched for release %1 do not match its SHA-256")
                     .arg(release.id);
        return false;
    }
    // On every failure path fetched stays false.
    if (!store(pathOf(release.sha256), bytes, error))
        return false;
    *fetched = true;
    return true;
}

namespace {

// The board name goes in as hex of its UTF-8: "A1" becomes current-4131.json.
QString currentName(const QString &folder, const QString &board)
{
    // Any board name makes a plain file name.
    return folder + QStringLiteral("/current-") + QString::fromLatin1(board.toUtf8().toHex())
        + QStringLiteral(".json");
}

} // namespace

// Keeps the release last seen as current for its board, one file per board overwritten each time,
// with the time it was seen; lastCurrent reads it back.
bool ReleaseCache::rememberCurrent(const Release &r, QString *error) const
{
    if (!makeFolder(error))
        return false;
    // id and size go in as doubles, the number type of JSON; integers up to 2^53 come back
    // exactly.
    const QJsonObject o { { "id", double(r.id) },
                          { "sha256", r.sha256 },
                          { "board", r.board },
                          { "board_id", r.boardId },
                          { "version", r.version },
                          { "code", r.code },
                          { "size", double(r.size) },
                          { "file_name", r.fileName },
                          { "released_by", r.releasedBy },
                          { "released", isoTime(r.released) },
                          { "note", r.note },
                          { "seen", isoTime(QDateTime::currentDateTimeUtc()) } };
    return store(currentName(m_folder, r.board), QJsonDocument(o).toJson(), error);
}

// Reads what rememberCurrent wrote; false for a symbolic link, a file over 64 KiB, or any record
// failing the checks below, with release left untouched.
bool ReleaseCache::lastCurrent(const QString &board, Release *release) const
{
    QFile f(currentName(m_folder, board));
    if (QFileInfo(f.fileName()).isSymLink() || !f.open(QIODevice::ReadOnly)
        || f.size() > MaxCurrentBytes)
        return false;
    // Malformed JSON yields an empty object, whose defaults then fail the id check.
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    Release r;
    r.id = qint64(o.value("id").toDouble());
    r.sha256 = o.value("sha256").toString();
    r.board = o.value("board").toString();
    r.boardId = o.value("board_id").toInt();
    r.version = o.value("version").toString();
    r.code = o.value("code").toString();
    // A missing size defaults to -1, so it is refused rather than taken as an empty container.
    r.size = qint64(o.value("size").toDouble(-1));
    r.fileName = o.value("file_name").toString();
    r.releasedBy = o.value("released_by").toString();
    r.released = QDateTime::fromString(o.value("released").toString(), Qt::ISODateWithMs);
    r.note = o.value("note").toString();
    // The board must match the one asked for, so a file under one board's name never yields
    // another board's release.
    if (r.id <= 0 || !isSha256(r.sha256) || r.board != board || r.size < 0)
        return false;
    *release = r;
    return true;
}
