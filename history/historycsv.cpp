// SPDX-License-Identifier: Apache-2.0
#include "historycsv.h"

#include <QStringList>

namespace HistoryCsv {

namespace {

    QString csvField(const QString &s)
    {
        if (!s.contains(QLatin1Char(',')) && !s.contains(QLatin1Char('"'))
            && !s.contains(QLatin1Char('\n')) && !s.contains(QLatin1Char('\r')))
            return s;
        QString quoted = s;
        quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        return QLatin1Char('"') + quoted + QLatin1Char('"');
    }

    QString isoTime(const QDateTime &t)
    {
        return t.isValid() ? t.toUTC().toString(Qt::ISODateWithMs) : QString();
    }

} // namespace

QString imagesText(const RunRecord &r)
{
    QStringList out;
    for (const RunRecord::SlotPhase &p : r.slotPhases) {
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

QByteArray format(const QList<RunRecord> &records)
{
    QString out = QStringLiteral(
        "run_id,started,ended,station,user,tool_version,port,usb_vendor,usb_product,"
        "usb_serial,board,board_id,container_file,container_size,container_sha256,"
        "firmware_version,firmware_code,mcu_pages_written,mcu_pages_skipped,mcu_ms,images,"
        "result,failure_code,failure_text\r\n");
    for (const RunRecord &r : records) {
        const QStringList fields {
            r.runId,
            isoTime(r.started),
            isoTime(r.ended),
            r.station,
            r.user,
            r.toolVersion,
            r.port,
            r.usbVendor,
            r.usbProduct,
            r.usbSerial,
            r.boardName,
            QString::number(r.boardId),
            r.containerFile,
            QString::number(r.containerSize),
            r.containerSha256,
            r.firmwareVersion,
            r.firmwareCode,
            r.mcuRan ? QString::number(r.mcuPagesWritten) : QString(),
            r.mcuRan ? QString::number(r.mcuPagesSkipped) : QString(),
            r.mcuRan ? QString::number(r.mcuMs) : QString(),
            imagesText(r),
            r.result,
            r.failureCode,
            r.failureText,
        };
        QStringList quoted;
        for (const QString &f : fields)
            quoted << csvField(f);
        out += quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return out.toUtf8();
}

} // namespace HistoryCsv
