// SPDX-License-Identifier: Apache-2.0
#include "datafiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace DataFiles {

QStringList searchPath()
{
    QStringList folders;
    for (const QString &base :
         QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        folders << QDir(base).filePath(QStringLiteral("quorflash"));
    // Without an application object there is no program folder to start from.
    if (QCoreApplication::instance()) {
        const QString programs = QCoreApplication::applicationDirPath();
        folders << QDir::cleanPath(programs + QStringLiteral("/../share/quorflash"));
        // In the build tree most programs sit two folders down (build/tools/qfwtool/qfwtool);
        // only a build tree, known by its CMakeCache.txt, is looked at there.
        const QString top = QDir::cleanPath(programs + QStringLiteral("/../.."));
        if (QFileInfo::exists(top + QStringLiteral("/CMakeCache.txt")))
            folders << top + QStringLiteral("/share/quorflash");
    }
    folders.removeDuplicates();
    return folders;
}

QString locate(const QString &relative)
{
    for (const QString &folder : searchPath()) {
        const QFileInfo info(QDir(folder).filePath(relative));
        if (info.exists())
            return info.absoluteFilePath();
    }
    return QString();
}

} // namespace DataFiles
