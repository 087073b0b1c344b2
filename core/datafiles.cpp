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
        folders << QDir::cleanPath(QCoreApplication::applicationDirPath()
                                   + QStringLiteral("/../share/quorflash"));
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
