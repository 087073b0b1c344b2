// Runs "qfwtool pack" on its own for the tests.
#include "pack.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    args[0] += QStringLiteral(" pack");
    return runPack(args);
}
