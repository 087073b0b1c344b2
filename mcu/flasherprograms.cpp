// SPDX-License-Identifier: Apache-2.0
#include "flasherprograms.h"

#include "datafiles.h"

#include <QFile>

// Q_INIT_RESOURCE must be used outside any namespace; the library is static, so the
// resource object is only linked in through this reference. Once per process, also when the
// loaders of several boards start in their own threads at the same moment.
static void initFlasherResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(flashers);
        return true;
    }();
    Q_UNUSED(done)
}

namespace FlasherPrograms {

static const char *resourceName(int cpuType)
{
    switch (cpuType) {
    case 467:
        return ":/flashers/flasher-467.bin";
    case 465:
        return ":/flashers/flasher-465.bin";
    case 272:
    case 273:
        return ":/flashers/flasher-272.bin";
    case 355:
        return ":/flashers/flasher-355.bin";
    case 662:
        return ":/flashers/flasher-662.bin";
    default:
        return nullptr;
    }
}

QByteArray forCpu(int cpuType)
{
    initFlasherResources();
    const char *name = resourceName(cpuType);
    if (!name)
        return QByteArray();
    QFile f(QString::fromLatin1(name));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

QString locate(const QString &name)
{
    initFlasherResources();
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return QString();
    const QString builtIn = QStringLiteral(":/flashers/") + name;
    if (QFile::exists(builtIn))
        return builtIn;
    return DataFiles::locate(QStringLiteral("boot/") + name);
}

QByteArray forBoard(const BoardInfo &board)
{
    // A record made without a row names no program: the built-in one of its type.
    if (board.flasher.isEmpty())
        return forCpu(board.cpuType);
    const QString path = locate(board.flasher);
    QFile f(path);
    // Flasher programs fit the MCU's RAM: a few KiB at most.
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly) || f.size() > 64 * 1024)
        return QByteArray();
    return f.readAll();
}

int expectedLength(int cpuType)
{
    switch (cpuType) {
    case 467:
        return 924;
    case 465:
        return 940;
    case 272:
    case 273:
        return 836;
    case 355:
        return 864;
    case 662:
        return 944;
    default:
        return 0;
    }
}

bool areStandIns()
{
#ifdef QUOR_FLASHER_STANDINS
    return true;
#else
    return false;
#endif
}

} // namespace FlasherPrograms

u16 byteSum16(const QByteArray &bytes)
{
    u16 sum = 0;
    for (char c : bytes)
        sum = u16(sum + u8(c));
    return sum;
}

u8 byteSum8(const QByteArray &bytes)
{
    return u8(byteSum16(bytes));
}
