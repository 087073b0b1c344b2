// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QHostAddress>
#include <QString>

class QCommandLineParser;

// The console's own command-line option: --tcp [ADDRESS] opens a TCP window at start.
namespace ConsoleCommandLine {

struct TcpRequest
{
    bool wanted = false;
    QHostAddress address { QHostAddress::LocalHost };
    QString error; // set when the address cannot be used
};

void addTcpOption(QCommandLineParser &parser);
// After the parser has processed the arguments.
TcpRequest tcpRequest(const QCommandLineParser &parser);

// The message a second start hands to the running console, and its reading there.
QString tcpMessage(const QHostAddress &address);
bool parseTcpMessage(const QString &message, QHostAddress *address);

} // namespace ConsoleCommandLine
