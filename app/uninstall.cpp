// SPDX-License-Identifier: Apache-2.0
#include "uninstall.h"

#include "appversion.h"
#include "firmwarestore.h"
#include "installowner.h"
#include "ui_uninstall.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>

int runUninstall()
{
    // Asks which package owns the running executable and passes the answer on; an empty name means
    // no package owns it.
    return runUninstall(InstallOwner::package(QCoreApplication::applicationFilePath()));
}

// Returns 0 on every path. With no store folder, or no files in it, no dialog is shown.
int runUninstall(const QString &package)
{
    const QString store = FirmwareStore::storePath();
    if (!QDir(store).exists())
        return 0;
    // The list is taken before the dialog, so only files present at that moment can be removed.
    const QStringList files = FirmwareStore::list(store);
    if (files.isEmpty())
        return 0;

    bool removeAll = false;
    {
        QDialog dialog(nullptr, Qt::WindowStaysOnTopHint | Qt::WindowSystemMenuHint);
        Ui::UninstallUI form;
        form.setupUi(&dialog);
        form.box->setTitle(QCoreApplication::translate("UninstallUI", "Uninstall quorflash %1")
                               .arg(QStringLiteral(QUORFLASH_VERSION)));
        if (!package.isEmpty()) {
            // Deleting files the package manager owns would leave it with a broken record.
            form.label->setText(
                QCoreApplication::translate(
                    "UninstallUI",
                    "The package manager installed quorflash (package %1): remove it with the "
                    "package manager, for example \"sudo apt remove %1\", not by deleting its "
                    "files. Check the box below if you also want to remove all imported "
                    "firmware files (*.qfw).")
                    .arg(package));
        }
        dialog.raise();
        dialog.exec();
        // The box is read however the dialog was closed, so closing it with the box checked still
        // removes the files.
        removeAll = form.removeAll->isChecked();
    }
    if (removeAll) {
        for (const QString &file : files)
            QFile::remove(store + file);
    }
    // This runs even when no file was removed.
    FirmwareStore::removeEmptyFolders(store);
    return 0;
}
