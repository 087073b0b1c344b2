// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

// A port's progress line on the terminal, made to fit its width: the bar and the percent stay;
// the port's name gives way first (the device's own name, then an ellipsis), the bar narrows
// down to a few columns, and the step after the percent is cut.
class ProgressLine
{
public:
    // port: empty for a command of one port, which names none. label: "MCU", "Slot 1", ...
    // width: the terminal's columns.
    static QString progress(const QString &port, const QString &label, int percent,
                            const QString &step, int width);
    // The end of a board's run: its port and a word ("ok", "board-silent").
    static QString result(const QString &port, const QString &result, int width);
    // The columns a line may take: one short of the width, as a line that fills the last
    // column leaves some terminals waiting to wrap.
    static int room(int width) { return width > 1 ? width - 1 : 1; }
};
