// SPDX-License-Identifier: Apache-2.0
#include "startup.h"

#include "quorflash.h"
#include "singleapplication.h"

#include <QFileInfo>

QString handOverArgument(const QString &argument)
{
    if (argument.isEmpty())
        return argument;
    return QFileInfo(argument).absoluteFilePath();
}

QString lineMessage()
{
    // Never a file's absolute path, which handOverArgument makes of every other argument.
    return QStringLiteral("quorflash:line");
}

std::unique_ptr<QuorFlash> openMainWindow(SingleApplication &app, SerialFilter *filter,
                                          Settings *settings, const QString &argument)
{
    app.holdMessages();
    auto window = std::make_unique<QuorFlash>(filter, settings, argument);
    window->show();
    // Activation first, so a handed-over file is imported into a window in front.
    app.setActivationWindow(window.get(), true);
    QuorFlash *w = window.get();
    QObject::connect(&app, &SingleApplication::messageReceived, w, [w](const QString &message) {
        if (message == lineMessage())
            w->showLine();
        else
            w->copyFirmware(message);
    });
    app.releaseMessages();
    return window;
}
