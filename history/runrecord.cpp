// SPDX-License-Identifier: Apache-2.0
#include "runrecord.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QStringList>
#include <QSysInfo>
#include <QUuid>

#include <pwd.h>
#include <unistd.h>

namespace {

// An invalid time gives a null string, which fromIso reads back as an invalid time.
QString isoTime(const QDateTime &t)
{
    return t.isValid() ? t.toUTC().toString(Qt::ISODateWithMs) : QString();
}

// Empty or unparsable text gives an invalid time; a valid one comes back in UTC.
QDateTime fromIso(const QString &s)
{
    QDateTime t = QDateTime::fromString(s, Qt::ISODateWithMs);
    return t.isValid() ? t.toUTC() : QDateTime();
}

} // namespace

// Starts a record: a fresh run id, the start time now, this station's host name and user; result
// and end stay empty until the run ends or lostRecord fills them.
RunRecord RunRecord::begin(const QString &toolVersion)
{
    RunRecord r;
    // A brace-less UUID: 36 characters of hex digits and '-', which RunJournal accepts as a run
    // id.
    r.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Milliseconds only, so that a record reads back equal from every database.
    r.started = QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch(), Qt::UTC);
    r.station = stationName();
    r.user = userName();
    r.toolVersion = toolVersion;
    return r;
}

QString RunRecord::stationName()
{
    return QSysInfo::machineHostName();
}

QString RunRecord::userName()
{
    // The account the process runs as; the environment only where it has none.
    if (const passwd *pw = getpwuid(geteuid()))
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

// The file name is set even when the file cannot be read; size -1 and an empty hash mark both
// unknown until the whole file has been hashed. The hash is streamed from the open file, so the
// file is not held in memory.
bool RunRecord::setContainer(const QString &path)
{
    const QFileInfo info(path);
    containerFile = info.fileName();
    containerSize = -1;
    containerSha256.clear();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&f))
        return false;
    containerSize = f.size();
    containerSha256 = QString::fromLatin1(hash.result().toHex());
    return true;
}

// Needs an id, a valid start and one of four final results; "lost" is the one lostRecord gives.
bool RunRecord::isComplete() const
{
    static const QStringList results { QStringLiteral("completed"), QStringLiteral("failed"),
                                       QStringLiteral("aborted"), QStringLiteral("lost") };
    return !runId.isEmpty() && started.isValid() && results.contains(result);
}

namespace {

// A text that was never set is null, in the JSON form too: a record read back from the spool
// or a journal keeps NULL where a direct one has it, and '' where it has ''.
QJsonValue text(const QString &s)
{
    return s.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(s);
}

// The inverse of text(): JSON null or a missing key gives a null string, and a JSON "" gives a
// non-null empty one.
QString textOf(const QJsonValue &v)
{
    if (!v.isString())
        return QString();
    const QString s = v.toString();
    return s.isNull() ? QStringLiteral("") : s;
}

} // namespace

// Times go out as UTC text, unset texts as JSON null through text(), and 64-bit counts as doubles,
// exact up to 2^53. A release id of 0 or less is written as JSON null.
QJsonObject RunRecord::toJson() const
{
    QJsonArray phases;
    for (const SlotPhase &s : slotPhases) {
        phases.append(QJsonObject { { "image", s.image },
                                    { "slot", double(s.slot) },
                                    { "type", double(s.type) },
                                    { "version", double(s.version) },
                                    { "bytes", double(s.bytes) },
                                    { "rate", s.rate },
                                    { "ms", double(s.ms) },
                                    { "retries", s.retries },
                                    { "done", s.done } });
    }
    return QJsonObject {
        { "runId", runId },
        { "started", isoTime(started) },
        { "ended", isoTime(ended) },
        { "station", text(station) },
        { "user", text(user) },
        { "toolVersion", text(toolVersion) },
        { "port", text(port) },
        { "usbVendor", text(usbVendor) },
        { "usbProduct", text(usbProduct) },
        { "usbSerial", text(usbSerial) },
        { "board", text(boardName) },
        { "boardId", boardId },
        { "containerFile", text(containerFile) },
        { "containerSize", double(containerSize) },
        { "containerSha256", text(containerSha256) },
        { "firmwareVersion", text(firmwareVersion) },
        { "firmwareCode", text(firmwareCode) },
        { "mcuRan", mcuRan },
        { "mcuPagesWritten", mcuPagesWritten },
        { "mcuPagesSkipped", mcuPagesSkipped },
        { "mcuMs", double(mcuMs) },
        { "slots", phases },
        { "result", result },
        { "failureCode", text(failureCode) },
        { "failureText", text(failureText) },
        { "failureDetail", text(failureDetail) },
        { "release_id", releaseId > 0 ? QJsonValue(double(releaseId)) : QJsonValue() },
        { "release_source", text(releaseSource) },
    };
}

// Missing keys take defaults: containerSize and slot, type and version -1, release_id 0, and
// counts and flags 0 or false.
RunRecord RunRecord::fromJson(const QJsonObject &o)
{
    RunRecord r;
    r.runId = o.value("runId").toString();
    r.started = fromIso(o.value("started").toString());
    r.ended = fromIso(o.value("ended").toString());
    r.station = textOf(o.value("station"));
    r.user = textOf(o.value("user"));
    r.toolVersion = textOf(o.value("toolVersion"));
    r.port = textOf(o.value("port"));
    r.usbVendor = textOf(o.value("usbVendor"));
    r.usbProduct = textOf(o.value("usbProduct"));
    r.usbSerial = textOf(o.value("usbSerial"));
    r.boardName = textOf(o.value("board"));
    r.boardId = o.value("boardId").toInt();
    r.containerFile = textOf(o.value("containerFile"));
    // -1 when missing, the same unknown size setContainer leaves.
    r.containerSize = qint64(o.value("containerSize").toDouble(-1));
    r.containerSha256 = textOf(o.value("containerSha256"));
    r.firmwareVersion = textOf(o.value("firmwareVersion"));
    r.firmwareCode = textOf(o.value("firmwareCode"));
    r.mcuRan = o.value("mcuRan").toBool();
    r.mcuPagesWritten = o.value("mcuPagesWritten").toInt();
    r.mcuPagesSkipped = o.value("mcuPagesSkipped").toInt();
    r.mcuMs = qint64(o.value("mcuMs").toDouble());
    // A slots value that is not an array gives no phases.
    for (const QJsonValue &v : o.value("slots").toArray()) {
        const QJsonObject s = v.toObject();
        SlotPhase p;
        p.image = s.value("image").toInt();
        p.slot = qint64(s.value("slot").toDouble(-1));
        p.type = qint64(s.value("type").toDouble(-1));
        p.version = qint64(s.value("version").toDouble(-1));
        p.bytes = qint64(s.value("bytes").toDouble());
        p.rate = s.value("rate").toInt();
        p.ms = qint64(s.value("ms").toDouble());
        p.retries = s.value("retries").toInt();
        p.done = s.value("done").toBool();
        r.slotPhases << p;
    }
    // result is read without textOf, so a missing one is a null string and the record is not
    // complete.
    r.result = o.value("result").toString();
    r.failureCode = textOf(o.value("failureCode"));
    r.failureText = textOf(o.value("failureText"));
    r.failureDetail = textOf(o.value("failureDetail"));
    r.releaseId = qint64(o.value("release_id").toDouble(0));
    r.releaseSource = textOf(o.value("release_source"));
    return r;
}

// Equal when the JSON forms match, so times compare to the millisecond and a null text differs
// from ''.
bool RunRecord::operator==(const RunRecord &o) const
{
    // Through the JSON form: every field, times to the millisecond.
    return toJson() == o.toJson();
}
