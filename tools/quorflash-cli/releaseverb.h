// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QStringList>

// "quorflash-cli release add|list|retire|get ...": the line's released containers in the run
// history's database. arguments: the program's, the verb among them. Returns the exit code.
int releaseMain(const QStringList &arguments);
