// SPDX-License-Identifier: Apache-2.0
#include "buildiddlg.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Filled in by the build from the version control checkout when it has one.
#ifndef QUOR_WC_REV
#define QUOR_WC_REV ""
#endif
#ifndef QUOR_WC_DATE
#define QUOR_WC_DATE ""
#endif
#ifndef QUOR_WC_NOW
#define QUOR_WC_NOW ""
#endif
#ifndef QUOR_WC_MODS
#define QUOR_WC_MODS ""
#endif
#ifndef QUOR_WC_URL
#define QUOR_WC_URL ""
#endif

BuildIDDlg::BuildIDDlg(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("BuildIDDlg"));
    setWindowTitle(tr("Version Information"));
    resize(441, 134);

    auto *outer = new QVBoxLayout(this);
    outer->setSpacing(6);
    outer->setContentsMargins(6, 6, 6, 6);
    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("frame"));
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setFrameShadow(QFrame::Sunken);
    outer->addWidget(panel);

    auto *grid = new QGridLayout(panel);
    grid->setSpacing(6);
    grid->setContentsMargins(6, 6, 6, 6);
    auto value = [panel](const char *name, const char *text, int minWidth) {
        auto *l = new QLabel(QString::fromUtf8(text), panel);
        l->setObjectName(QLatin1String(name));
        QFont f = l->font();
        f.setWeight(75);
        l->setFont(f);
        l->setMinimumWidth(minWidth);
        l->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return l;
    };
    auto caption = [panel](const QString &text) { return new QLabel(text, panel); };
    wcrev = value("wcrev", QUOR_WC_REV, 128);
    wcdate = value("wcdate", QUOR_WC_DATE, 128);
    wcrange = value("wcrange", "", 128);
    wcnow = value("wcnow", QUOR_WC_NOW, 128);
    wcmixed = value("wcmixed", "", 128);
    wcmods = value("wcmods", QUOR_WC_MODS, 128);
    // The build says "yes" or "no"; the dialog says it in the user's language.
    if (wcmods->text() == QLatin1String("yes"))
        wcmods->setText(tr("yes"));
    else if (wcmods->text() == QLatin1String("no"))
        wcmods->setText(tr("no"));
    wcurl = value("wcurl", QUOR_WC_URL, 160);
    grid->addWidget(caption(tr("Revision")), 0, 0);
    grid->addWidget(wcrev, 0, 1);
    grid->addWidget(caption(tr("Last Commit")), 0, 2);
    grid->addWidget(wcdate, 0, 3);
    grid->addWidget(caption(tr("Range")), 1, 0);
    grid->addWidget(wcrange, 1, 1);
    grid->addWidget(caption(tr("Build Date")), 1, 2);
    grid->addWidget(wcnow, 1, 3);
    grid->addWidget(caption(tr("Mixed")), 2, 0);
    grid->addWidget(wcmixed, 2, 1);
    grid->addWidget(caption(tr("Local Modifications")), 2, 2);
    grid->addWidget(wcmods, 2, 3);
    grid->addWidget(caption(tr("Repository")), 3, 0);
    grid->addWidget(wcurl, 3, 1, 1, 3);

    auto *row = new QHBoxLayout();
    row->addStretch();
    auto *ok = new QPushButton(tr("&OK"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    row->addWidget(ok);
    row->addStretch();
    outer->addLayout(row);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

int BuildIDDlg::exec()
{
    // Exactly as large as its texts: adjustSize() alone stops at two thirds of a small screen
    // and cuts the values off.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    return QDialog::exec();
}
