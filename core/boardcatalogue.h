// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "quortypes.h"

#include <QList>
#include <QString>

// One board model the tool can flash.
struct CPUInfo
{
    QString name;
    QString mcuName;
    qint32 cpuType = 0;
    qint32 boardId = 0;
    qint32 hwCode = 0;
    u32 ramAddress = 0;
    u32 flashStart = 0;
    u32 flashEnd = 0;

    bool isEmpty() const
    {
        return name.isEmpty() && mcuName.isEmpty() && cpuType == 0 && boardId == 0 && hwCode == 0
            && ramAddress == 0 && flashStart == 0 && flashEnd == 0;
    }
    bool operator==(const CPUInfo &o) const
    {
        return name == o.name && mcuName == o.mcuName && cpuType == o.cpuType
            && boardId == o.boardId && hwCode == o.hwCode && ramAddress == o.ramAddress
            && flashStart == o.flashStart && flashEnd == o.flashEnd;
    }
};

// One instruction page of the wizard: a text and the resource path of a picture (may be empty).
struct InstructionPage
{
    QString text;
    QString picture;
};

// The fixed table of boards, in catalogue order; built on first use.
const QList<CPUInfo> &boardCatalogue();

// Lookups over a board list (the main window and the creator keep their own copies).
CPUInfo getBoard(const QList<CPUInfo> &boards, int id);
QString getBoardHWString(const QList<CPUInfo> &boards, int id);
int getBoardIdFromName(const QList<CPUInfo> &boards, const QString &name);
QList<InstructionPage> instructionPages(const QList<CPUInfo> &boards, int boardId, bool after);

// The same over the fixed catalogue.
inline CPUInfo getBoard(int id)
{
    return getBoard(boardCatalogue(), id);
}
inline QString getBoardHWString(int id)
{
    return getBoardHWString(boardCatalogue(), id);
}
inline int getBoardIdFromName(const QString &name)
{
    return getBoardIdFromName(boardCatalogue(), name);
}
inline QList<InstructionPage> instructionPages(int boardId, bool after)
{
    return instructionPages(boardCatalogue(), boardId, after);
}
