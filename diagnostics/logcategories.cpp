// SPDX-License-Identifier: Apache-2.0
#include "logcategories.h"

// The QtInfoMsg threshold keeps each category's debug lines off while info and above pass, until a
// rule turns debug on.
Q_LOGGING_CATEGORY(lcSerial, "quorflash.serial", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLink, "quorflash.link", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMaster, "quorflash.master", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMcu, "quorflash.mcu", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRun, "quorflash.run", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStore, "quorflash.store", QtInfoMsg)
Q_LOGGING_CATEGORY(lcApp, "quorflash.app", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLogClient, "quorflash.logclient", QtInfoMsg)
Q_LOGGING_CATEGORY(lcHistory, "quorflash.history", QtInfoMsg)
Q_LOGGING_CATEGORY(lcBoards, "quorflash.boards", QtInfoMsg)

void LogCategories::enableAllDebug()
{
    // This replaces any rules set earlier through setFilterRules; QT_LOGGING_RULES and
    // qtlogging.ini still take precedence over it.
    QLoggingCategory::setFilterRules(QString::fromLatin1(allDebugRule()));
}
