// SPDX-License-Identifier: Apache-2.0
#include "commandline.h"
#include "logscope.h"
#include "singleapplication.h"
#include "startoptions.h"
#include "uilanguage.h"

#include <QLoggingCategory>

int main(int argc, char **argv)
{
    // Help, version and refused options are answered here, before any Qt application or display
    // exists; quit then ends the program with their exit code.
    const StartOptions options = parseStartOptions(argc, argv);
    if (options.quit)
        return options.exitCode;
    const ConsoleCommandLine::TcpRequest &tcp = options.tcp;
    // Set before the application object and the windows are built.
    if (options.verbose)
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
    Q_INIT_RESOURCE(logscope);
    SingleApplication app(argc, argv, QStringLiteral("quorvaneLogScope"));
    UiLanguage::install(&app, QStringLiteral("logscope"));

    // One console per user: a second start brings the running one to the front (and has
    // it open the TCP window asked for).
    if (app.sendMessage(tcp.wanted ? ConsoleCommandLine::tcpMessage(tcp.address)
                                   : QStringLiteral("raise"),
                        5000))
        return 0;
    LogScope window;
    app.setActivationWindow(&window);
    // Later starts send their request here. A message that parses as a TCP request opens a window
    // for its address; any other message opens nothing here.
    QObject::connect(&app, &SingleApplication::messageReceived, &window,
                     [&window](const QString &message) {
                         QHostAddress address;
                         if (ConsoleCommandLine::parseTcpMessage(message, &address))
                             window.addTcpWindow(address);
                     });
    // This start's own --tcp request, handled like one sent by a later start.
    if (tcp.wanted)
        window.addTcpWindow(tcp.address);
    window.show();
    return app.exec();
}
