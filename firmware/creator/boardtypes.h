// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "quortypes.h"

#include <QList>
#include <QString>

// Board types of the boards' bootloaders (family, model) and the image types each one takes.
// A different id space from the board ids of the board catalogue.
struct ImageTypeEntry
{
    int id = 0;
    QString name;
};

struct BoardInfo
{
    BoardInfo() = default;
    BoardInfo(const QString &name, int family, int model, const QList<ImageTypeEntry> &imageTypes);
    virtual ~BoardInfo();

    QString name;
    int family = 0;
    int model = 0;
    QList<ImageTypeEntry> imageTypes;

    // The value of the image header's board type field.
    u32 boardType() const { return u32(family) << 16 | u32(model & 0xFFFF); }
};

// The fixed table, in the order the image dialog offers them; built on first use.
const QList<BoardInfo> &boardTypes();

// Index into boardTypes() by name, or -1.
int findBoardType(const QString &name);
// Index into board.imageTypes by name, or -1.
int findImageType(const BoardInfo &board, const QString &name);
