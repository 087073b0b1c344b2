// SPDX-License-Identifier: Apache-2.0
#include "commandline.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace ConsoleCommandLine {

namespace {

    const char TcpPrefix[] = "tcp ";

} // namespace

void addTcpOption(QCommandLineParser &parser)
{
    parser.addOption(QCommandLineOption(
        QStringLiteral("tcp"),
        QCoreApplication::translate("ConsoleCommandLine",
                                    "Opens a TCP window at start, on ADDRESS (127.0.0.1 unless "
                                    "given; * for every interface).")));
    parser.addPositionalArgument(
        QStringLiteral("ADDRESS"),
        QCoreApplication::translate("ConsoleCommandLine", "Address for --tcp."),
        QStringLiteral("[ADDRESS]"));
}

TcpRequest tcpRequest(const QCommandLineParser &parser)
{
    TcpRequest request;
    const QStringList rest = parser.positionalArguments();
    request.wanted = parser.isSet(QStringLiteral("tcp"));
    if (rest.size() > 1 || (!rest.isEmpty() && !request.wanted)) {
        request.error = QCoreApplication::translate("ConsoleCommandLine", "Unexpected argument: %1")
                            .arg(rest.constLast());
        return request;
    }
    if (!rest.isEmpty()) {
        const QString text = rest.first();
        request.address
            = text == QLatin1String("*") ? QHostAddress(QHostAddress::Any) : QHostAddress(text);
        if (request.address.isNull())
            request.error
                = QCoreApplication::translate("ConsoleCommandLine", "Not an IP address: %1")
                      .arg(text);
    }
    return request;
}

QString tcpMessage(const QHostAddress &address)
{
    return QLatin1String(TcpPrefix)
        + (address == QHostAddress::Any ? QStringLiteral("*") : address.toString());
}

bool parseTcpMessage(const QString &message, QHostAddress *address)
{
    if (!message.startsWith(QLatin1String(TcpPrefix)))
        return false;
    const QString text = message.mid(int(qstrlen(TcpPrefix)));
    const QHostAddress parsed
        = text == QLatin1String("*") ? QHostAddress(QHostAddress::Any) : QHostAddress(text);
    if (parsed.isNull())
        return false;
    *address = parsed;
    return true;
}

} // namespace ConsoleCommandLine
