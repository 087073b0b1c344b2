// SPDX-License-Identifier: Apache-2.0
#include "startoptions.h"

#include "buildversion.h"
#include "commandline.h"
#include "toolhelp.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

StartOptions parseStartOptions(int argc, char **argv)
{
    StartOptions result;
    bool anyOption = false;
    for (int i = 1; i < argc && !anyOption; ++i)
        anyOption = argv[i][0] == '-';
    if (!anyOption)
        return result;

    // The parser's texts need an application object; a plain one needs no display and is
    // gone before the real one is built.
    int count = argc;
    QCoreApplication app(count, argv);
    QCoreApplication::setApplicationName(QStringLiteral("logscope"));
    QCoreApplication::setApplicationVersion(BuildVersion::text());

    QCommandLineParser parser;
    // -platform, -style: Qt's words are long options, as Qt reads them.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("quorvane log console: shows the log lines that the flash tool and other "
                       "clients send over the local pipe \"quorvaneLogScope\" and TCP port 26587, "
                       "one window per listener. A second start brings the running console to "
                       "the front."));
    const QCommandLineOption help = parser.addHelpOption();
    // -v is verbose, as in the other programs, so the version has only its long name.
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Displays version information."));
    parser.addOption(version);
    const QCommandLineOption verbose({ QStringLiteral("v"), QStringLiteral("verbose") },
                                     QStringLiteral("Debug lines on standard error."));
    parser.addOption(verbose);
    ConsoleCommandLine::addTcpOption(parser);
    // Qt's own options stay for the application; any other option is refused.
    ToolHelp::addQtOptions(parser);
    const bool parsed = parser.parse(app.arguments());
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(qPrintable(ToolHelp::text(parser, QStringLiteral("logscope"))), stdout);
        result.quit = true;
    } else if (parser.isSet(version)) {
        std::printf("logscope %s\n", qPrintable(BuildVersion::text()));
        result.quit = true;
    }
    if (result.quit)
        return result;
    if (!parsed) {
        result.quit = true;
        result.exitCode = ToolHelp::refuse(parser, QStringLiteral("logscope"), parser.errorText());
        return result;
    }
    result.verbose = parser.isSet(verbose);
    if (parser.isSet(QStringLiteral("tcp"))) {
        // Only with --tcp are the free arguments its address; otherwise they stay Qt's.
        result.tcp = ConsoleCommandLine::tcpRequest(parser);
        if (!result.tcp.error.isEmpty()) {
            std::fprintf(stderr, "logscope: %s\n", qPrintable(result.tcp.error));
            result.quit = true;
            result.exitCode = 2;
        }
    }
    return result;
}
