#include "debuglogger.h"
#include "quorflash.h"
#include "singleapplication.h"
#include "startup.h"
#include "uninstall.h"

int main(int argc, char **argv)
{
    qInstallMessageHandler(messageHandler);
    SingleApplication app(argc, argv, QStringLiteral("quorflash"));

    const QString raw = app.arguments().value(1);
    if (raw.toLower() == QLatin1String("/uninstall"))
        return runUninstall();

    const QString argument = handOverArgument(raw);
    if (app.sendMessage(argument, 5000))
        return 0;

    DebugLogger::create();
    const std::unique_ptr<QuorFlash> window = openMainWindow(app, argument);
    return app.exec();
}
