// SPDX-License-Identifier: Apache-2.0
#include "linetypes.h"

double LineCounters::perHour() const
{
    // Before a minute the rate says more about the first board than about the line.
    if (elapsedMs < 60000)
        return 0;
    return boards() * 3600000.0 / double(elapsedMs);
}

double LineCounters::yield() const
{
    return boards() > 0 ? double(done) / boards() : -1;
}

QString lineRateText(int asked, int baud)
{
    return asked == baud
        ? QStringLiteral("Changing rate to %1... changed").arg(asked)
        : QStringLiteral("Changing rate to %1... failed, staying at %2").arg(asked).arg(baud);
}
