// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "boardinfo.h"

#include <QList>
#include <QString>

// The image board types (family, model) of the boards' bootloaders and the image types each
// one takes: the rows of the board catalogue that give an image-board, in catalogue order.
// A different id space from the board ids of the containers.
const QList<BoardInfo> &boardTypes();

// Index into boardTypes() by name, or -1.
int findBoardType(const QString &name);
// Index into board.imageTypes by name, or -1.
int findImageType(const BoardInfo &board, const QString &name);
