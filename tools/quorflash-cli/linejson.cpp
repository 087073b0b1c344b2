// SPDX-License-Identifier: Apache-2.0
#include "linejson.h"

#include <QJsonArray>
#include <QMap>
#include <QStringList>

namespace {

// Every field of each event, as the README's table lists them.
const QMap<QString, QStringList> &eventFields()
{
    // Each event kind's fields; of() adds any of them that it did not set as null. A kind missing
    // from this map gets no padding, because value() yields an empty list.
    static const QMap<QString, QStringList> fields {
        { "start", { "board", "run_id" } },
        { "phase", { "phase", "image", "bytes" } },
        { "progress", { "phase", "image", "stage", "step", "percent" } },
        { "rate", { "phase", "image", "baud", "baud_asked", "text" } },
        { "reset-wait", { "phase", "image", "step", "try", "confirm" } },
        { "result", { "ok", "exit", "board", "phases", "code", "title", "text", "run_id" } },
    };
    return fields;
}

// None yields an empty string, so a phase entry without a phase shows "".
QString phaseName(LinePhase phase)
{
    switch (phase) {
    case LinePhase::Mcu:
        return QStringLiteral("mcu");
    case LinePhase::Slot:
        return QStringLiteral("slot");
    case LinePhase::None:
        break;
    }
    return QString();
}

QJsonValue orNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

// The value that means "none" becomes null, e.g. an asked baud of 0 or a try of -1.
QJsonValue orNull(int value, int none)
{
    return value == none ? QJsonValue() : QJsonValue(value);
}

// Keeps an event on one JSON line's terms: "busy\nretry " becomes "busy retry".
QString oneLine(const QString &text)
{
    return QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')).trimmed();
}

} // namespace

QJsonObject LineJson::of(const LineEvent &e)
{
    QJsonObject o;
    switch (e.kind) {
    case LineEvent::Kind::State:
        // Returned before the common fields, so an empty object is how the caller knows there is
        // nothing to print.
        return o;
    case LineEvent::Kind::Started:
        o = { { "event", "start" }, { "board", e.board }, { "run_id", e.runId } };
        break;
    case LineEvent::Kind::Phase:
        // The phase and image come from the common block below, from e.phase and e.image.
        o = { { "event", "phase" }, { "bytes", e.phaseStart.bytes } };
        break;
    case LineEvent::Kind::Progress:
        o = { { "event", "progress" },
              { "stage", orNull(e.step.stage) },
              { "step", e.step.text },
              { "percent", e.progress.percent } };
        break;
    case LineEvent::Kind::Rate:
        o = { { "event", "rate" },
              { "baud", e.rate.baud },
              { "baud_asked", orNull(e.rate.asked, 0) },
              { "text", orNull(e.rate.text) } };
        break;
    case LineEvent::Kind::Prompt:
        o = { { "event", "reset-wait" },
              { "step", e.prompt.text },
              { "try", orNull(e.prompt.attempt, -1) },
              { "confirm", e.prompt.confirm } };
        break;
    // Each phase entry carries its own phase and image; mcu entries get a null image.
    case LineEvent::Kind::Result: {
        const LineBoardResult &r = e.result;
        QJsonArray phases;
        for (const LinePhaseResult &p : r.phases)
            phases.append(QJsonObject {
                { "phase", phaseName(p.phase) },
                { "image", p.phase == LinePhase::Slot ? QJsonValue(p.image) : QJsonValue() },
                { "bytes", p.bytes },
                { "elapsed_ms", p.elapsedMs },
                { "baud", p.baud },
                { "baud_asked", orNull(p.asked, 0) } });
        o = { { "event", "result" },
              { "ok", r.ok() },
              { "exit", r.exit },
              { "phases", phases },
              { "run_id", orNull(r.runId) },
              // No run began: no board of the port's count.
              { "board", orNull(r.board, 0) } };
        // On success, code, title and text are added as nulls by the padding loop at the end.
        if (!r.ok()) {
            o.insert(QStringLiteral("code"), r.code);
            o.insert(QStringLiteral("title"), oneLine(r.title));
            o.insert(QStringLiteral("text"), oneLine(r.text));
        }
        break;
    }
    }
    // Every kind except State gets v, port and elapsed_ms, after its own fields are set.
    o.insert(QStringLiteral("v"), 1);
    o.insert(QStringLiteral("port"), e.port);
    o.insert(QStringLiteral("elapsed_ms"),
             e.kind == LineEvent::Kind::Result ? e.result.durationMs : e.elapsedMs);
    if (e.phase != LinePhase::None) {
        // A phase or image that the switch already set is kept; only missing ones come from the
        // event.
        if (!o.contains(QStringLiteral("phase")))
            o.insert(QStringLiteral("phase"), phaseName(e.phase));
        if (e.phase == LinePhase::Slot && !o.contains(QStringLiteral("image")))
            o.insert(QStringLiteral("image"), e.image);
    }
    const QString kind = o.value(QStringLiteral("event")).toString();
    // Runs last, so it sees every field set so far. For example, a progress event outside any
    // phase gets "phase": null and "image": null here.
    for (const QString &field : eventFields().value(kind)) {
        if (!o.contains(field))
            o.insert(field, QJsonValue());
    }
    return o;
}
