// SPDX-License-Identifier: Apache-2.0
#include "aboutdlg.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

AboutDlg::AboutDlg(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutDlg"));
    setWindowTitle(tr("About Log Scope"));
    resize(413, 344);

    auto *layout = new QVBoxLayout(this);
    layout->addSpacing(8);
    auto *logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setPixmap(QPixmap(QStringLiteral(":/images/quorvanelogo.png")));
    logo->setAlignment(Qt::AlignCenter);
    layout->addWidget(logo);
    layout->addStretch();
    auto *text = new QLabel(this);
    text->setObjectName(QStringLiteral("text"));
    text->setWordWrap(true);
    text->setTextFormat(Qt::RichText);
    text->setText(
        tr("<p align=\"center\"><b>Log Scope</b></p>"
           "<p align=\"center\">THIS PROGRAM IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY "
           "KIND, EXPRESS OR IMPLIED, INCLUDING THE WARRANTIES OF MERCHANTABILITY AND "
           "FITNESS FOR A PARTICULAR PURPOSE. THE ENTIRE RISK OF USING IT IS WITH "
           "THE USER.</p>"));
    layout->addWidget(text);
    auto *close = new QPushButton(tr("&Close"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    layout->addWidget(close);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}
