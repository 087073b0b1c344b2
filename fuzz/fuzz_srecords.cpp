// SPDX-License-Identifier: Apache-2.0
// S-record reader on arbitrary text.
#include "srecords.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

static void quiet(QtMsgType, const QMessageLogContext &, const QString &) { }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static bool once = (qInstallMessageHandler(quiet), true);
    (void)once;
    QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    SectorMap sectors;
    QString error;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    readSRecords(buffer, 512, &sectors, &error);
    // Small sectors make one record span several of them.
    buffer.seek(0);
    readSRecords(buffer, 16, &sectors, &error);
    return 0;
}
