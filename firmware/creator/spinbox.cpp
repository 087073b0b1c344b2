// SPDX-License-Identifier: Apache-2.0
#include "spinbox.h"

#include <QFocusEvent>
#include <QLineEdit>
#include <QTimer>

SpinBox::SpinBox(QWidget *parent)
    : QSpinBox(parent)
    , m_timer(new QTimer(this))
{
    connect(m_timer, SIGNAL(timeout()), this, SLOT(doSelectAll()));
}

void SpinBox::focusInEvent(QFocusEvent *event)
{
    if (event->type() == QEvent::FocusIn && value() < 0) {
        // Selecting right here would be undone by the focus handling that follows.
        m_timer->start(1);
        return;
    }
    QAbstractSpinBox::focusInEvent(event);
}

void SpinBox::doSelectAll()
{
    if (hasFocus() && value() < 0)
        selectAll();
    else
        lineEdit()->deselect();
}
