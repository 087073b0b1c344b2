// SPDX-License-Identifier: Apache-2.0
#include "debuglogger.h"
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

int main(int argc, char **argv)
{
    const int answered = answerInfoOptions(argc, argv);
    if (answered >= 0)
        return answered;
    qInstallMessageHandler(messageHandler);
    SingleApplication app(argc, argv, QStringLiteral("quorflash"));
    UiLanguage::install(&app, QStringLiteral("quorflash"));

    // -v: the subsystems' debug lines on standard error too; the log console gets them anyway.
    QStringList args = app.arguments();
    if (args.removeAll(QStringLiteral("-v")) + args.removeAll(QStringLiteral("--verbose")) > 0)
        LogCategories::enableAllDebug();
    const QString raw = args.value(1);
    if (raw.toLower() == QLatin1String("/uninstall"))
        return runUninstall();

    const QString argument = handOverArgument(raw);
    if (app.sendMessage(argument, 5000))
        return 0;

    DebugLogger::create();
    // Runs of any tool whose process died are put on record before this one starts any.
    RunJournal::sweep();
    // The program's one serial port and settings record; the window works on them and is
    // destroyed first.
    SerialFilter portFilter;
    Settings appSettings;
    const std::unique_ptr<QuorFlash> window
        = openMainWindow(app, &portFilter, &appSettings, argument);
    return app.exec();
}
