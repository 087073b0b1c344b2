#include "debuglogger.h"
#include "quorflash.h"
#include "serialfilter.h"
#include "settings.h"
#include "singleapplication.h"
#include "uninstall.h"

int main(int argc, char **argv)
{
    qInstallMessageHandler(messageHandler);
    SingleApplication app(argc, argv, QStringLiteral("quorflash"));

    const QString argument = app.arguments().value(1);
    if (argument.toLower() == QLatin1String("/uninstall"))
        return runUninstall();

    if (app.sendMessage(argument, 5000))
        return 0;

    DebugLogger::create();
    // The program's one serial port and settings record; the window works on them and is
    // destroyed first.
    SerialFilter portFilter;
    Settings appSettings;
    QuorFlash window(&portFilter, &appSettings, argument);
    window.show();
    app.setActivationWindow(&window, true);
    QObject::connect(&app, SIGNAL(messageReceived(QString)), &window, SLOT(copyFirmware(QString)));
    return app.exec();
}
