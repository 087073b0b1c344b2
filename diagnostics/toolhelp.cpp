// SPDX-License-Identifier: Apache-2.0
#include "toolhelp.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace ToolHelp {

Common addCommon(QCommandLineParser &parser, bool withVersion)
{
    // The version option is built even when withVersion is false; it is then simply not added.
    // answer checks withVersion first, so it never queries the parser about an option the parser
    // does not know.
    Common c { QCommandLineOption({ QStringLiteral("h"), QStringLiteral("help") },
                                  QStringLiteral("Displays this help.")),
               QCommandLineOption(QStringLiteral("version"),
                                  QStringLiteral("Displays version information.")),
               QCommandLineOption({ QStringLiteral("v"), QStringLiteral("verbose") },
                                  QStringLiteral("Prints trace lines on standard error.")),
               withVersion };
    parser.addOption(c.help);
    if (withVersion)
        parser.addOption(c.version);
    parser.addOption(c.verbose);
    return c;
}

QString text(const QCommandLineParser &parser, const QString &usage)
{
    QString help = parser.helpText();
    // value(0) is empty when there are no arguments. If the help does not begin with exactly this
    // prefix, it is returned unchanged.
    const QString started = QStringLiteral("Usage: ") + QCoreApplication::arguments().value(0);
    // For example, "Usage: /usr/bin/qfwtool [options]" becomes "Usage: qfwtool info [options]"
    // when usage is "qfwtool info". Only the program path is swapped, so the rest of the line
    // stays as the parser wrote it.
    if (help.startsWith(started))
        help.replace(0, started.size(), QStringLiteral("Usage: ") + usage);
    return help;
}

bool answer(const QCommandLineParser &parser, const Common &common, const QString &usage,
            const QString &footer)
{
    if (parser.isSet(common.help)) {
        // The footer follows the help text directly, with no separator added, so it carries its
        // own spacing.
        std::fputs(qPrintable(text(parser, usage) + footer), stdout);
        return true;
    }
    if (common.withVersion && parser.isSet(common.version)) {
        // The program name is the first space-separated word of usage: "qfwtool info" prints
        // "qfwtool" followed by the application version.
        std::printf("%s %s\n", qPrintable(usage.section(QLatin1Char(' '), 0, 0)),
                    qPrintable(QCoreApplication::applicationVersion()));
        return true;
    }
    return false;
}

void addQtOptions(QCommandLineParser &parser)
{
    // QGuiApplication's, xcb's and QApplication's own; those with a value take it here too.
    static const char *const withValue[] = { "platform",
                                             "platformpluginpath",
                                             "platformtheme",
                                             "plugin",
                                             "qwindowgeometry",
                                             "qwindowicon",
                                             "qwindowtitle",
                                             "session",
                                             "display",
                                             "geometry",
                                             "name",
                                             "title",
                                             "visual",
                                             "ncols",
                                             "cmap",
                                             "style",
                                             "stylesheet",
                                             "dialogs",
                                             "qmljsdebugger" };
    static const char *const plain[] = { "reverse", "widgetcount", "nograb", "dograb", "sync" };
    for (const char *name : withValue) {
        // Naming a value makes the parser take the next word as this option's value, so "-style
        // fusion" does not leave "fusion" as a stray positional argument.
        QCommandLineOption o(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        // With an empty description and this flag, the option stays out of the help text while
        // still being recognised.
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(o);
    }
    for (const char *name : plain) {
        // These take no value, so the word after them is parsed normally.
        QCommandLineOption o(QString::fromLatin1(name), QString());
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(o);
    }
}

int refuse(const QCommandLineParser &parser, const QString &program, const QString &error)
{
    // The help text comes after a blank line, with its usage line naming the program rather than
    // the started path.
    std::fprintf(stderr, "%s: %s\n\n%s", qPrintable(program), qPrintable(error),
                 qPrintable(text(parser, program)));
    return 2;
}

} // namespace ToolHelp
