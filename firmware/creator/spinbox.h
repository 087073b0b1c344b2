// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QSpinBox>

class QTimer;

// A spin box that keeps its whole text selected while it shows its special value text, so
// that typing replaces "Version Number" instead of editing it.
class SpinBox : public QSpinBox
{
    Q_OBJECT
public:
    explicit SpinBox(QWidget *parent = nullptr);

protected:
    void focusInEvent(QFocusEvent *event) override;

private slots:
    void doSelectAll();

private:
    QTimer *m_timer;
};
