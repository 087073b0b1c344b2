// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

// Logging of the command-line tools. Quiet by default: debug lines reach standard error only
// when asked for, and warnings print as they come (a tool reports its own failures itself).
namespace ToolLogging {

// verbose: every quorflash debug category on standard error. logFile, when not empty: every
// quorflash debug category appended to that file, one line per message with time and
// category, whether or not it also goes to standard error. QT_LOGGING_RULES keeps the last
// word on which categories print to standard error. Returns false with *error set when the
// file cannot be opened; nothing is changed then.
bool setUp(bool verbose, const QString &logFile, QString *error);

} // namespace ToolLogging
