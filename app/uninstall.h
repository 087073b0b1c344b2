// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

// Uninstall mode of the flash tool: offers to remove the imported firmware files and
// removes the store folders that are left empty. Returns the exit code.
int runUninstall();

// The same, for a program that `package` (when not empty) installed: the dialog tells to
// remove the program with the package manager.
int runUninstall(const QString &package);
