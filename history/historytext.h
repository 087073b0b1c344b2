// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

namespace HistoryText {

// Text from a record as a table shows it: control, direction and other format characters as
// escapes (\n, \x1b, \u202e), so that a value never breaks a row, drives the terminal or
// reorders what stands beside it.
QString shown(const QString &text);

} // namespace HistoryText
