// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

class QCoreApplication;

// The user interface speaks the user's language where a catalogue for it is installed: the
// source texts are English, other languages come from the program's catalogue
// (translations/<catalogue>_<language>.qm in the shipped data folders) and, for Qt's own
// dialogs and buttons, from Qt's catalogue. The language follows the system locale
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG). Log lines, stored keys and protocol texts are not
// translated.
namespace UiLanguage {

// Installs the translators on `app` (they are its children). Returns the file name of the
// program's catalogue that was loaded, or an empty string for the source texts.
QString install(QCoreApplication *app, const QString &catalogue);

// Removes the translators that install() put on `app`.
void uninstall(QCoreApplication *app);

} // namespace UiLanguage
