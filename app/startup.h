// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

#include <memory>

class QuorFlash;
class SerialFilter;
class Settings;
class SingleApplication;

// The start argument as it is handed to the running instance. That instance has its own
// working folder, so a relative path is made absolute here; an empty argument stays empty.
QString handOverArgument(const QString &argument);

// What a later start with --line hands over: the running instance opens its line view.
QString lineMessage();

// Normal mode: builds and shows the main window of the running instance and imports what
// later starts hand over. Hand-overs that arrive while the window is still being built
// (its start-up message boxes run event loops) are kept and imported once it exists.
std::unique_ptr<QuorFlash> openMainWindow(SingleApplication &app, SerialFilter *filter,
                                          Settings *settings, const QString &argument);
