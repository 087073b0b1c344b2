// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

#include <functional>

class QWidget;

// Stand-ins for the static file dialogs and message boxes, so that tests can answer them
// without a modal loop. Unset hooks show the real dialogs.
namespace DialogHooks {

// Returns the chosen path, empty when cancelled.
using FileHook = std::function<QString(QWidget *parent, const QString &caption, const QString &dir,
                                       const QString &filter)>;
using MessageHook = std::function<void(QWidget *parent, const QString &title, const QString &text)>;

} // namespace DialogHooks
