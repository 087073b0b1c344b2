// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "quortypes.h"

#include <QList>
#include <QString>
#include <QStringList>

// One image type a board's bootloader takes (the image header's type field).
struct ImageTypeEntry
{
    int id = 0;
    QString name;
};

// One instruction page of a board as its row gives it: English steps ("%1" stands for the
// board's name) and the resource path of a picture (may be empty).
struct StepPage
{
    QStringList steps;
    QString picture;
};

// One board model: a row of the board catalogue's files.
struct BoardInfo
{
    QString name;
    QString mcuName; // empty: the board has no MCU part
    qint32 cpuType = 0; // boot-ROM and flasher type of the MCU (272, 273, 355, 465, 467, 662)
    qint32 boardId = 0; // 0: an image board type only, no container names it
    qint32 hwCode = 0;
    u32 ramAddress = 0;
    u32 flashStart = 0;
    u32 flashEnd = 0;
    QString flasher; // file name of the flasher program, e.g. "flasher-467.bin"
    QList<StepPage> before;
    QList<StepPage> after;
    // The image board type (family << 16 | model) and the image types its bootloader takes.
    int imageFamily = 0;
    int imageModel = 0;
    QList<ImageTypeEntry> imageTypes;
    QString origin; // "FILE:LINE" of the row

    bool isEmpty() const
    {
        return name.isEmpty() && mcuName.isEmpty() && cpuType == 0 && boardId == 0 && hwCode == 0
            && ramAddress == 0 && flashStart == 0 && flashEnd == 0;
    }
    bool operator==(const BoardInfo &o) const
    {
        return name == o.name && mcuName == o.mcuName && cpuType == o.cpuType
            && boardId == o.boardId && hwCode == o.hwCode && ramAddress == o.ramAddress
            && flashStart == o.flashStart && flashEnd == o.flashEnd && flasher == o.flasher;
    }

    bool hasImageBoard() const { return !imageTypes.isEmpty(); }
    // The value of the image header's board type field.
    u32 boardType() const { return u32(imageFamily) << 16 | u32(imageModel & 0xFFFF); }
};
