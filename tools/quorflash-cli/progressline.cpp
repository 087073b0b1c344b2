// SPDX-License-Identifier: Apache-2.0
#include "progressline.h"

#include "lineportnames.h"

namespace {

// The bar is 20 columns when the line fits, and never narrower than 5.
constexpr int FullBar = 20;
constexpr int LeastBar = 5;
// Of a name that does not fit, at least this much of the device's own name is shown.
constexpr int LeastName = 12;

// Plain truncation to room(), which loses the step text at the end of the line first.
QString cut(const QString &line, int width)
{
    const int room = ProgressLine::room(width);
    return line.size() <= room ? line : line.left(room);
}

} // namespace

QString ProgressLine::progress(const QString &port, const QString &label, int percent,
                               const QString &step, int width)
{
    const int room = ProgressLine::room(width);
    const QString head = QStringLiteral("%1").arg(label, -7);
    // "label [bar] nnn%": everything but the bar.
    const int core = head.size() + 8;
    int bar = FullBar;
    QString name = port;
    // When the name, a space, the core and a full bar overflow, the bar keeps what is left after
    // up to 12 columns of the device's own name. With width 60 (room 59), label "MCU" (core 15)
    // and a 40-character name ending in a 22-character file name: want 12, bar min(31, 20) = 20,
    // name shortened to 23.
    if (!port.isEmpty() && port.size() + 1 + core + FullBar > room) {
        const QString own = port.mid(port.lastIndexOf(QLatin1Char('/')) + 1);
        const int want = qMin(own.isEmpty() ? port.size() : own.size(), LeastName);
        bar = qBound(LeastBar, room - core - want - 1, FullBar);
        name = LinePortNames::shortened(port, qMax(1, room - core - bar - 1));
    } else if (port.isEmpty()) {
        bar = qBound(LeastBar, room - core, FullBar);
    }
    const int value = qBound(0, percent, 100);
    // Integer scaling, e.g. 45 % of 20 columns fills 9.
    const int fill = value * bar / 100;
    const QString line = QStringLiteral("%1%2 [%3%4] %5% %6")
                             .arg(name.isEmpty() ? QString() : name + QLatin1Char(' '))
                             .arg(head)
                             .arg(QString(fill, QLatin1Char('#')))
                             .arg(QString(bar - fill, QLatin1Char('.')))
                             .arg(value, 3)
                             .arg(step);
    return cut(line, width);
}

QString ProgressLine::result(const QString &port, const QString &result, int width)
{
    if (port.isEmpty())
        return cut(result, width);
    const int room = ProgressLine::room(width);
    // The result word is kept whole; only the name shrinks, to the room left after the word and a
    // space.
    const QString name = port.size() + 1 + result.size() <= room
        ? port
        : LinePortNames::shortened(port, qMax(1, room - result.size() - 1));
    return cut(name + QLatin1Char(' ') + result, width);
}
