// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "qfwblock.h"

#include <QString>
#include <QVector>

// Whether decoded container blocks describe firmware that can be flashed whole: one header,
// flasher and sector list at most; a sector list that decodes whole, without overlapping or
// repeated sectors; at least one sector with bytes where the container has an MCU part (a
// flasher and a sector list); and every sector inside the flash range of the header's board
// (an unknown board is left to the front ends, which refuse its MCU part).
namespace ContainerCheck {

// What is wrong, in words; empty when nothing is.
QString fault(const QVector<QFWBlock> &blocks);

} // namespace ContainerCheck
