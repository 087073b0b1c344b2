#include "commandline.h"
#include "logscope.h"
#include "singleapplication.h"

#include <QCommandLineParser>

#include <cstdio>

namespace {

// Read before the GUI exists, so --help and --version work without a display.
ConsoleCommandLine::TcpRequest parseArguments(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(LogScope::buildId());
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Log console of the quorvane flash tool."));
    parser.addHelpOption();
    parser.addVersionOption();
    ConsoleCommandLine::addTcpOption(parser);
    parser.process(app);
    return ConsoleCommandLine::tcpRequest(parser);
}

} // namespace

int main(int argc, char **argv)
{
    const ConsoleCommandLine::TcpRequest tcp = parseArguments(argc, argv);
    if (!tcp.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(tcp.error));
        return 2;
    }
    Q_INIT_RESOURCE(logscope);
    SingleApplication app(argc, argv, QStringLiteral("quorvaneLogScope"));

    // One console per user: a second start brings the running one to the front (and has
    // it open the TCP window asked for).
    if (app.sendMessage(tcp.wanted ? ConsoleCommandLine::tcpMessage(tcp.address)
                                   : QStringLiteral("raise"),
                        5000))
        return 0;
    LogScope window;
    app.setActivationWindow(&window);
    QObject::connect(&app, &SingleApplication::messageReceived, &window,
                     [&window](const QString &message) {
                         QHostAddress address;
                         if (ConsoleCommandLine::parseTcpMessage(message, &address))
                             window.addTcpWindow(address);
                     });
    if (tcp.wanted)
        window.addTcpWindow(tcp.address);
    window.show();
    return app.exec();
}
