// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QCommandLineOption>
#include <QString>

class QCommandLineParser;

// The options every command-line program and verb takes, and help texts whose usage line
// names the program and verb rather than the path the program was started by.
namespace ToolHelp {

struct Common
{
    QCommandLineOption help;
    QCommandLineOption version;
    QCommandLineOption verbose;
    bool withVersion = true;
};

// Adds -h/--help, --version and -v/--verbose (-v is never the version). Without
// `withVersion` (a command whose --version is a value of its own) --version is left out.
Common addCommon(QCommandLineParser &parser, bool withVersion = true);

// The parser's help text with `usage` ("qfwtool info") on the usage line.
QString text(const QCommandLineParser &parser, const QString &usage);

// After a parse: prints the help (then `footer`) or "PROGRAM VERSION" on standard output and
// returns true when either was asked for.
bool answer(const QCommandLineParser &parser, const Common &common, const QString &usage,
            const QString &footer = QString());

// The options a window program's QApplication takes for itself (-platform NAME, -style NAME,
// -reverse...), hidden from the help: with them known, an option nobody knows is refused.
// The parser must read single-dash words as long options.
void addQtOptions(QCommandLineParser &parser);

// A window program's refusal of its command line: "PROGRAM: ERROR" and the help on standard
// error. Returns the usage exit status, 2.
int refuse(const QCommandLineParser &parser, const QString &program, const QString &error);

} // namespace ToolHelp
