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

} // namespace ToolHelp
