// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "dialoghooks.h"

#include <QDialog>

class ImageInfo;

namespace Ui {
class Image;
}

// Asks for a binary file and the header values of the image to be made from it.
class Image : public QDialog
{
    Q_OBJECT
public:
    explicit Image(QWidget *parent = nullptr);
    ~Image() override;

    // Copies the dialog's values into info (after the dialog was accepted).
    void getInfo(ImageInfo *info) const;
    // False with the name of the first field that is not acceptable.
    bool validate(QString &field) const;

    // Tests answer the file dialog and the warning box through these.
    void setOpenFileDialog(const DialogHooks::FileHook &hook) { m_openFile = hook; }
    void setWarningBox(const DialogHooks::MessageHook &hook) { m_warning = hook; }

private slots:
    void on_fileBtn_clicked();
    void on_addBtn_clicked();
    void on_boardType_currentIndexChanged(int idx);

private:
    Ui::Image *ui;
    DialogHooks::FileHook m_openFile;
    DialogHooks::MessageHook m_warning;
};
