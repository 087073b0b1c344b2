// SPDX-License-Identifier: Apache-2.0
#include "uninstall.h"

#include "appversion.h"
#include "firmwarestore.h"
#include "ui_uninstall.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>

int runUninstall()
{
    const QString store = FirmwareStore::storePath();
    if (!QDir(store).exists())
        return 0;
    const QStringList files = FirmwareStore::list(store);
    if (files.isEmpty())
        return 0;

    bool removeAll = false;
    {
        QDialog dialog(nullptr, Qt::WindowStaysOnTopHint | Qt::WindowSystemMenuHint);
        Ui::UninstallUI form;
        form.setupUi(&dialog);
        form.box->setTitle(
            QCoreApplication::translate("UninstallUI", "Uninstall quorvane ZadovUvuv ")
            + QStringLiteral(QUORFLASH_VERSION));
        dialog.raise();
        dialog.exec();
        removeAll = form.removeAll->isChecked();
    }
    if (removeAll) {
        for (const QString &file : files)
            QFile::remove(store + file);
    }
    FirmwareStore::removeEmptyFolders(store);
    return 0;
}
