// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QDialog>

// About box of the console.
class AboutDlg : public QDialog
{
    Q_OBJECT
public:
    explicit AboutDlg(QWidget *parent = nullptr);
};
