// SPDX-License-Identifier: Apache-2.0
// A process of a single-instance program for the tests: becomes the running instance and
// prints each message it receives, or hands its own message to the running one.
// Usage: singleapp_helper <app id> <message> [timeout ms]

#include "singleapplication.h"

#include <QWidget>

#include <cstdio>
#include <unistd.h>

static void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

int main(int argc, char **argv)
{
    if (argc < 3)
        return 64;
    const QString id = QString::fromUtf8(argv[1]);
    SingleApplication app(argc, argv, id);
    const QString message = QString::fromUtf8(argv[2]);
    const int timeout = argc > 3 ? atoi(argv[3]) : 5000;

    if (app.isRunning()) {
        if (app.sendMessage(message, timeout)) {
            say(QStringLiteral("delivered"));
            return 0;
        }
        if (app.isRunning()) {
            // The instance holds its lock but did not answer: run without taking over.
            say(QStringLiteral("standalone"));
            return 2;
        }
    }
    QWidget window;
    app.setActivationWindow(&window);
    QObject::connect(&app, &SingleApplication::messageReceived, [&](const QString &msg) {
        say(QStringLiteral("received:") + msg);
        if (msg == QLatin1String("quit"))
            app.quit();
    });
    say(QStringLiteral("primary %1").arg(::getpid()));
    return app.exec();
}
