// SPDX-License-Identifier: Apache-2.0
#pragma once

// Uninstall mode of the flash tool: offers to remove the imported firmware files and
// removes the store folders that are left empty. Returns the exit code.
int runUninstall();
