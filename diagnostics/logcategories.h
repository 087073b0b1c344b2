// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QLoggingCategory>

// One logging category per subsystem. Debug lines are off unless asked for (-v, --log or
// QT_LOGGING_RULES, e.g. "quorflash.link.debug=true"); the log console gets every
// DebugLogger line regardless.
Q_DECLARE_LOGGING_CATEGORY(lcSerial) // quorflash.serial: port, enumeration, port sharing
Q_DECLARE_LOGGING_CATEGORY(lcLink) // quorflash.link: frame and connection layer
Q_DECLARE_LOGGING_CATEGORY(lcMaster) // quorflash.master: bootloader requests and upload
Q_DECLARE_LOGGING_CATEGORY(lcMcu) // quorflash.mcu: boot-ROM loaders and flasher
Q_DECLARE_LOGGING_CATEGORY(lcRun) // quorflash.run: the flash run's state machine
Q_DECLARE_LOGGING_CATEGORY(lcStore) // quorflash.store: containers and the firmware store
Q_DECLARE_LOGGING_CATEGORY(lcApp) // quorflash.app: window, settings, startup
Q_DECLARE_LOGGING_CATEGORY(lcLogClient) // quorflash.logclient: the client to the log console
Q_DECLARE_LOGGING_CATEGORY(lcHistory) // quorflash.history: the run history and its spool
Q_DECLARE_LOGGING_CATEGORY(lcBoards) // quorflash.boards: the board files read, rows refused

namespace LogCategories {

// The rule that turns every quorflash debug category on. Rules from QT_LOGGING_RULES or a
// qtlogging.ini still override it, as Qt users expect.
inline const char *allDebugRule()
{
    return "quorflash.*.debug=true";
}

void enableAllDebug();

} // namespace LogCategories
