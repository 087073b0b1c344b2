// SPDX-License-Identifier: Apache-2.0
#include "startoptions.h"

#include "buildversion.h"
#include "toolhelp.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int answerInfoOptions(int argc, char **argv)
{
    bool anyOption = false;
    for (int i = 1; i < argc && !anyOption; ++i)
        anyOption = argv[i][0] == '-';
    if (!anyOption)
        return -1;

    // The parser's texts need an application object; a plain one needs no display and is
    // gone before the real one is built.
    int count = argc;
    QCoreApplication app(count, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorflash"));
    QCoreApplication::setApplicationVersion(BuildVersion::text());

    QCommandLineParser parser;
    // -platform, -style: Qt's words are long options, as Qt reads them.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("quorvane Flash Tool: puts firmware onto quorvane boards over a serial "
                       "line.\n\n"
                       "FILE.qfw is imported into the firmware store; when the tool is already "
                       "running, the running window imports it. \"quorflash /uninstall\" offers "
                       "to remove the imported firmware files."));
    const QCommandLineOption help = parser.addHelpOption();
    // -v is the tools' verbose switch here too, so the version has only its long name.
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Displays version information."));
    parser.addOption(version);
    parser.addOption(QCommandLineOption(
        { QStringLiteral("v"), QStringLiteral("verbose") },
        QStringLiteral("Debug lines of every subsystem on standard error too.")));
    parser.addOption(QCommandLineOption(
        QStringLiteral("line"),
        QStringLiteral("Opens the line view: several boards at once, one tile per port.")));
    parser.addPositionalArgument(QStringLiteral("FILE.qfw"),
                                 QStringLiteral("Firmware container to import."),
                                 QStringLiteral("[FILE.qfw]"));
    // Qt's own options stay for the application; any other option is a mistake, never a file.
    ToolHelp::addQtOptions(parser);
    const bool parsed = parser.parse(app.arguments());
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(qPrintable(ToolHelp::text(parser, QStringLiteral("quorflash"))), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("quorflash %s\n", qPrintable(BuildVersion::text()));
        return 0;
    }
    if (!parsed)
        return ToolHelp::refuse(parser, QStringLiteral("quorflash"), parser.errorText());
    if (parser.positionalArguments().size() > 1)
        return ToolHelp::refuse(parser, QStringLiteral("quorflash"),
                                QStringLiteral("One firmware file at a time."));
    return -1;
}
