// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QDialog>

class QLabel;

// Version information of the build.
class BuildIDDlg : public QDialog
{
    Q_OBJECT
public:
    explicit BuildIDDlg(QWidget *parent = nullptr);

    QLabel *wcrev, *wcdate, *wcrange, *wcnow, *wcmixed, *wcmods, *wcurl;

public slots:
    int exec() override;
};
