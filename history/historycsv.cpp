// SPDX-License-Identifier: Apache-2.0
#include "historycsv.h"

#include <QStringList>

namespace HistoryCsv {

namespace {

    // A text cell that a spreadsheet would run as a formula starts with a quote instead.
    QString guarded(const QString &s)
    {
        // Only the first character counts, and an empty text stays as it is: "-5" becomes "'-5",
        // while "5-" is unchanged.
        static const QString starts = QStringLiteral("=+-@\t\r");
        return !s.isEmpty() && starts.contains(s.at(0)) ? QLatin1Char('\'') + s : s;
    }

    QString csvField(const QString &s)
    {
        // Quotes only a field holding a comma, a quote, LF or CR, doubling each inner quote: a"b,c
        // becomes "a""b,c". Anything else passes unchanged.
        if (!s.contains(QLatin1Char(',')) && !s.contains(QLatin1Char('"'))
            && !s.contains(QLatin1Char('\n')) && !s.contains(QLatin1Char('\r')))
            return s;
        QString quoted = s;
        quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        return QLatin1Char('"') + quoted + QLatin1Char('"');
    }

    QString isoTime(const QDateTime &t)
    {
        // An invalid time gives an empty cell; a valid one is written in UTC with milliseconds.
        return t.isValid() ? t.toUTC().toString(Qt::ISODateWithMs) : QString();
    }

} // namespace

// Guarding comes before quoting, so the ' lands inside the quotes: =a,b becomes "'=a,b".
QString cell(const QString &text)
{
    return csvField(guarded(text));
}

QString imagesText(const RunRecord &r)
{
    QStringList out;
    for (const RunRecord::SlotPhase &p : r.slotPhases) {
        // %9 is empty for a finished phase, so only an unfinished one ends in " unfinished".
        // Phases are then joined with "; ".
        out << QStringLiteral("%1:slot=%2 type=%3 version=%4 bytes=%5 rate=%6 ms=%7 retries=%8%9")
                   .arg(p.image)
                   .arg(p.slot)
                   .arg(p.type)
                   .arg(p.version)
                   .arg(p.bytes)
                   .arg(p.rate)
                   .arg(p.ms)
                   .arg(p.retries)
                   .arg(p.done ? QString() : QStringLiteral(" unfinished"));
    }
    return out.join(QStringLiteral("; "));
}

QByteArray header()
{
    return QByteArrayLiteral(
        "run_id,started,ended,station,user,tool_version,port,usb_vendor,usb_product,"
        "usb_serial,board,board_id,container_file,container_size,container_sha256,"
        "firmware_version,firmware_code,mcu_pages_written,mcu_pages_skipped,mcu_ms,images,"
        "result,failure_code,failure_text,failure_detail,release_id,release_source\r\n");
}

// The 27 fields must stay in header()'s column order. The three MCU cells are empty when the MCU
// part did not run, and release_id is empty unless it is positive.
QByteArray row(const RunRecord &r)
{
    // Text from the records is guarded; the numbers and times made here are not.
    const QStringList fields {
        guarded(r.runId),
        isoTime(r.started),
        isoTime(r.ended),
        guarded(r.station),
        guarded(r.user),
        guarded(r.toolVersion),
        guarded(r.port),
        guarded(r.usbVendor),
        guarded(r.usbProduct),
        guarded(r.usbSerial),
        guarded(r.boardName),
        QString::number(r.boardId),
        guarded(r.containerFile),
        QString::number(r.containerSize),
        guarded(r.containerSha256),
        guarded(r.firmwareVersion),
        guarded(r.firmwareCode),
        r.mcuRan ? QString::number(r.mcuPagesWritten) : QString(),
        r.mcuRan ? QString::number(r.mcuPagesSkipped) : QString(),
        r.mcuRan ? QString::number(r.mcuMs) : QString(),
        imagesText(r),
        guarded(r.result),
        guarded(r.failureCode),
        guarded(r.failureText),
        guarded(r.failureDetail),
        r.releaseId > 0 ? QString::number(r.releaseId) : QString(),
        guarded(r.releaseSource),
    };
    QStringList quoted;
    for (const QString &f : fields)
        quoted << csvField(f);
    return (quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8();
}

// An empty list gives the header line alone.
QByteArray format(const QList<RunRecord> &records)
{
    QByteArray out = header();
    for (const RunRecord &r : records)
        out += row(r);
    return out;
}

} // namespace HistoryCsv
