// Renders the console with lines from two clients into a PNG, for the documentation.
// Run under a real display server (screenshot.sh uses Xvfb).
// Usage: logscope_screenshot <out.png>

#include "logframe.h"
#include "logscope.h"
#include "logview.h"
#include "logwindow.h"

#include <QApplication>
#include <QLocalSocket>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>

namespace {

struct Line
{
    int client;
    int level;
    const char *text;
};

const Line Session[] = {
    { 0, 0, "[14:03:06.918] Applikation: /usr/bin/quorflash" },
    { 0, 2, "[14:03:06.920] SerialPort::configure(baudrate=115200)" },
    { 1, 0, "[14:03:06.931] Applikation: /usr/bin/quorsim" },
    { 0, 2, "[14:03:06.944] 467: attached" },
    { 1, 1, "[14:03:06.950] board: Wren V4, MCU MB91F467" },
    { 0, 3, "[14:03:07.002] 467: could not enter flash mode - restarting" },
    { 0, 2, "[14:03:07.390] 467: flasher started" },
    { 0, 1, "[14:03:07.412] Slot 1: slotSize=1048576 sectorSize=65536 fillSize=3072" },
    { 1, 2, "[14:03:07.415] bootloader: connection opened" },
    { 0, 1, "[14:03:07.433] BLMaster: starting encrypted flash upload (size=524288)" },
    { 1, 3, "[14:03:08.021] bootloader: frame 17 repeated" },
    { 0, 4, "[14:03:08.020] port read error" },
    { 0, 2, "[14:03:09.877] QFT: upload successful" },
    { 1, 1, "[14:03:09.880] bootloader: image stored" },
    { 0, 1, "[14:03:09.901] port closed" },
    { 0, 0, "[14:03:09.902] ~FR30Flasher" },
};

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    QFile::setPermissions(dir.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toLocal8Bit());
    QApplication app(argc, argv);
    if (argc < 2)
        return 64;

    LogScope scope;
    scope.resize(820, 420);
    scope.show();

    QLocalSocket clients[2];
    for (QLocalSocket &c : clients) {
        c.connectToServer(LogFrame::localServerName());
        if (!c.waitForConnected(3000))
            return 1;
        QCoreApplication::processEvents();
    }
    for (const Line &l : Session) {
        clients[l.client].write(LogFrame::encode(l.level, l.text));
        clients[l.client].flush();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    clients[1].disconnectFromServer();

    int result = 1;
    QTimer::singleShot(500, [&]() {
        result = scope.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 2;
        app.quit();
    });
    app.exec();
    return result;
}
