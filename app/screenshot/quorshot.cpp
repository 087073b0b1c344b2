// SPDX-License-Identifier: Apache-2.0
// Renders the flash tool's main window with a few stored firmwares and saves it as PNG.
// Usage: quorshot OUTPUT.png   (run under a real X server, e.g. xvfb-run, for true fonts)
#include "qfwheader.h"
#include "qfwwriter.h"
#include "quorflash.h"
#include "serialfilter.h"
#include "settings.h"
#include "uilanguage.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

// Writes a small container with a header, a 64-byte flasher, a single 512-byte sector and an info
// text. The && chain stops at the first failed step, and false is also returned when the file
// cannot be opened.
static bool writeContainer(const QString &path, u8 board, u8 major, u8 minor, const char *code,
                           const QString &info)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QFWWriter w(&f);
    QFWHeader h;
    h.boardId = board;
    h.minToolMajor = 2;
    h.fwMajor = major;
    h.fwMinor = minor;
    h.code = code;
    QMap<u32, QByteArray> sectors;
    sectors[0xC0000] = QByteArray(512, '\x5a');
    return w.writeHeader(h) && w.writeFlasher(QByteArray(64, '\x01')) && w.writeSectors(sectors)
        && w.writeInfo(info);
}

int main(int argc, char **argv)
{
    QTemporaryDir home;
    // These variables are set before the application object exists, so configuration found through
    // them lands in the temporary home and leaves the user's own untouched.
    qputenv("APPDATA", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    QApplication app(argc, argv);
    UiLanguage::install(&app, QStringLiteral("quorflash"));
    const QString out
        = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("mainwindow.png");

    const QString store = home.path() + "/quorvane/Firmware/";
    QDir().mkpath(store);
    // The containers are given firmware 2.33 and 2.31 for board 1 and 1.07 for board 5; the file
    // names carry the same versions. The first failure skips the writes after it.
    bool ok = writeContainer(store + "Wren.v2.33.rel1.qfw", 1, 2, 0x33, "rel1", "Wren release 2.33")
        && writeContainer(store + "Wren.v2.31.rel1.qfw", 1, 2, 0x31, "rel1", "Wren release 2.31")
        && writeContainer(store + "Heron.v1.07.beta.qfw", 5, 1, 0x07, "beta", "Heron beta");
    if (!ok) {
        std::fprintf(stderr, "quorshot: cannot write containers\n");
        return 1;
    }

    // A fixed port list, so the picture does not depend on the machine it is made on.
    QuorFlash::setPortLister([]() {
        PortInfo p;
        p.portName = QStringLiteral("ttyUSB0");
        p.location = QStringLiteral("/dev/ttyUSB0");
        p.friendlyName = QStringLiteral("FT232R USB UART");
        p.enumerator = QStringLiteral("usb");
        return QList<PortInfo>() << p;
    });
    SerialFilter portFilter;
    Settings appSettings;
    QuorFlash window(&portFilter, &appSettings);
    window.show();
    // At 500 ms, Wren is picked in the hardware box if that box exists; findText gives -1 when the
    // name is absent, and then the selection stays as it is.
    QTimer::singleShot(500, [&]() {
        if (QComboBox *hw = window.findChild<QComboBox *>("CBhardware")) {
            const int i = hw->findText("Wren");
            if (i >= 0)
                hw->setCurrentIndex(i);
        }
    });
    // At 1500 ms, after the selection above, the window is activated and captured; the exit code
    // is 0 if the image was saved and 1 if it was not.
    QTimer::singleShot(1500, [&]() {
        window.activateWindow();
        const bool saved = window.grab().save(out);
        std::fprintf(stderr, "quorshot: %s %s\n", saved ? "wrote" : "could not write",
                     qPrintable(out));
        app.exit(saved ? 0 : 1);
    });
    return app.exec();
}
