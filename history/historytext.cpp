// SPDX-License-Identifier: Apache-2.0
#include "historytext.h"

#include "terminaltext.h"

namespace HistoryText {

QString shown(const QString &text)
{
    // One-line escaping: newlines and other controls become escapes, so a value keeps its row
    // whole.
    return TerminalText::escaped(text, TerminalText::OneLine);
}

} // namespace HistoryText
