// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "boardcatalogue.h"

#include <QDialog>
#include <QList>

namespace Ui {
class WizardUI;
}

// Pages through a board's instruction pages before and after a flash run.
class Wizard : public QDialog
{
    Q_OBJECT
public:
    explicit Wizard(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~Wizard() override;

    // Replaces the page list and shows the first page; Back and Next move by one, with the index
    // clamped so that Back is off on the first page and Next on the last.
    void setPages(const QList<InstructionPage> &pages);
    void setFirmware(const QString &text);
    void setInfo(const QString &text);
    void setAcceptText(const QString &text);

    // Stays 0 when the list is empty, since the clamp ends at 0.
    int page() const { return m_page; }
    const QList<InstructionPage> &pages() const { return m_pages; }

public slots:
    int exec() override;

protected slots:
    void slotNext();
    void slotPrev();

private:
    void showPage(int index);

    Ui::WizardUI *ui;
    QList<InstructionPage> m_pages;
    int m_page = 0;
};
