// SPDX-License-Identifier: Apache-2.0
#include "debuglogger.h"
#include "endsignals.h"
#include "logcategories.h"
#include "quorflash.h"
#include "runjournal.h"
#include "serialfilter.h"
#include "settings.h"
#include "singleapplication.h"
#include "startoptions.h"
#include "startup.h"
#include "uilanguage.h"
#include "uninstall.h"

#include <QGuiApplication>
#include <QSessionManager>

int main(int argc, char **argv)
{
    const int answered = answerInfoOptions(argc, argv);
    if (answered >= 0)
        return answered;
    qInstallMessageHandler(messageHandler);
    SingleApplication app(argc, argv, QStringLiteral("quorflash"));
    // As early as the event loop allows: a run ended by a signal still leaves its record, and
    // a signal that comes while a first message box waits (before the window is up) still
    // ends the program. 130 after SIGTERM or SIGINT, 129 after a hang-up, as quorflash-cli.
    EndSignals endSignals;
    QuorFlash *current = nullptr;
    int ended = 0;
    QObject::connect(&endSignals, &EndSignals::arrived, &app,
                     [&app, &current, &ended](bool hungUp) {
                         if (current)
                             current->endRun(hungUp);
                         ended = hungUp ? 129 : 130;
                         app.exit(ended);
                     });
    UiLanguage::install(&app, QStringLiteral("quorflash"));

    // -v: the subsystems' debug lines on standard error too; the log console gets them anyway.
    QStringList args = app.arguments();
    if (args.removeAll(QStringLiteral("-v")) + args.removeAll(QStringLiteral("--verbose")) > 0)
        LogCategories::enableAllDebug();
    // --line: the line view opens beside the main window (in the running instance, if any).
    const bool line = args.removeAll(QStringLiteral("--line")) > 0;
    const QString raw = args.value(1);
    if (raw.toLower() == QLatin1String("/uninstall")) {
        const int rc = runUninstall();
        return ended != 0 ? ended : rc;
    }

    const QString argument = handOverArgument(raw);
    if (app.sendMessage(argument, 5000)) {
        if (line)
            app.sendMessage(lineMessage(), 5000);
        return 0;
    }

    DebugLogger::create();
    // Runs of any tool whose process died are put on record before this one starts any.
    RunJournal::sweep();
    // The program's one serial port and settings record; the window works on them and is
    // destroyed first.
    SerialFilter portFilter;
    Settings appSettings;
    const std::unique_ptr<QuorFlash> window
        = openMainWindow(app, &portFilter, &appSettings, argument);
    if (ended != 0)
        return ended; // told to end while the window was being opened
    current = window.get();
    if (line)
        window->showLine();
    // A closing session ends a run as a hang-up does.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, window.get(),
                     [&window](QSessionManager &) { window->endRun(true); });
    const int rc = app.exec();
    current = nullptr;
    return rc;
}
