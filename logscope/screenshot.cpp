// SPDX-License-Identifier: Apache-2.0
// Renders the console during a real demo run into a PNG, for the documentation: the pipe
// window listens on the local socket as always; quorsim plays the board and quorflash-cli
// flashes a demo container onto it, its log client sending the run's lines to the console.
// Run under a display server (screenshot.sh uses Xvfb).
// Usage: logscope_screenshot OUT.png QUORSIM QUORFLASH-CLI QUORFLASH-MKDEMO

#include "logscope.h"
#include "logwindow.h"
#include "uilanguage.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

int fail(const QString &what)
{
    std::fprintf(stderr, "logscope_screenshot: %s\n", qPrintable(what));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    QFile::setPermissions(dir.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The console and the flash tool meet in this runtime directory; the settings of both
    // start empty.
    qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toLocal8Bit());
    QApplication app(argc, argv);
    // In the language of LANG, as the console itself starts.
    UiLanguage::install(&app, QStringLiteral("logscope"));
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 5)
        return 64;
    const QString out = args[1], sim = args[2], cli = args[3], mkdemo = args[4];

    LogScope scope;
    scope.resize(900, 460);
    scope.show();

    QProcess demo;
    demo.start(mkdemo, { QStringLiteral("--out"), dir.filePath(QStringLiteral("demo")) });
    if (!demo.waitForFinished(30000) || demo.exitCode() != 0)
        return fail(QStringLiteral("quorflash-mkdemo failed"));
    const QString container = dir.filePath(QStringLiteral("demo/demo.qfw"));
    if (!QFileInfo::exists(container))
        return fail(QStringLiteral("no demo container"));

    const QString port = dir.filePath(QStringLiteral("board"));
    QProcess board;
    board.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    board.start(sim,
                { QStringLiteral("--mcu"), QStringLiteral("467"), QStringLiteral("--slot"),
                  QStringLiteral("1:1:0x100000:0x10000"), QStringLiteral("--slot"),
                  QStringLiteral("2:2:0x100000:0x10000"), QStringLiteral("--link"), port });
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(port) && waited.elapsed() < 10000)
        board.waitForReadyRead(100);
    if (!QFileInfo::exists(port))
        return fail(QStringLiteral("quorsim did not start"));

    int result = 1;
    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    QObject::connect(&run, qOverload<int, QProcess::ExitStatus>(&QProcess::finished),
                     [&](int code, QProcess::ExitStatus) {
                         if (code != 0) {
                             fail(QStringLiteral("quorflash-cli ended with %1").arg(code));
                             app.quit();
                             return;
                         }
                         // The last lines and the closing line drawn, then the picture.
                         QTimer::singleShot(700, [&]() {
                             result = scope.grab().save(out, "PNG") ? 0 : 2;
                             app.quit();
                         });
                     });
    run.start(cli, { QStringLiteral("--port"), port, QStringLiteral("--yes"), container });
    QTimer::singleShot(120000, [&]() {
        fail(QStringLiteral("the demo run took too long"));
        app.quit();
    });
    app.exec();

    run.kill();
    run.waitForFinished(3000);
    board.terminate();
    if (!board.waitForFinished(3000)) {
        board.kill();
        board.waitForFinished(3000);
    }
    return result;
}
