#include "logscope.h"
#include "singleapplication.h"
#include "startoptions.h"

int main(int argc, char **argv)
{
    const StartOptions options = parseStartOptions(argc, argv);
    if (options.quit)
        return options.exitCode;
    Q_INIT_RESOURCE(logscope);
    SingleApplication app(argc, argv, QStringLiteral("quorvaneLogScope"));
    // One console per user: a second start brings the running one to the front.
    if (app.sendMessage(QStringLiteral("raise"), 5000))
        return 0;
    LogScope window;
    app.setActivationWindow(&window);
    window.show();
    return app.exec();
}
