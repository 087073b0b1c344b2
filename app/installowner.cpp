// SPDX-License-Identifier: Apache-2.0
#include "installowner.h"

#include <QDir>
#include <QFile>

namespace InstallOwner {

QString package(const QString &program, const QString &dpkgInfo)
{
#ifdef Q_OS_UNIX
    if (!program.startsWith(QLatin1String("/usr/")))
        return QString();
    // "quorflash.list", or "quorflash:amd64.list" where the package is multi-arch.
    const QStringList lists = QDir(dpkgInfo).entryList(
        { QStringLiteral("quorflash.list"), QStringLiteral("quorflash:*.list") }, QDir::Files);
    for (const QString &name : lists) {
        QFile list(QDir(dpkgInfo).filePath(name));
        // A record lists a few dozen paths; anything far larger is not one.
        if (list.size() > 1024 * 1024 || !list.open(QIODevice::ReadOnly))
            continue;
        while (!list.atEnd()) {
            if (QString::fromUtf8(list.readLine()).trimmed() == program)
                return name.section(QLatin1Char('.'), 0, 0).section(QLatin1Char(':'), 0, 0);
        }
    }
#else
    Q_UNUSED(program)
    Q_UNUSED(dpkgInfo)
#endif
    return QString();
}

} // namespace InstallOwner
