// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "boardinfo.h"

#include <QList>
#include <QString>
#include <QStringList>

// One instruction page of the wizard: a text and the resource path of a picture (may be empty).
struct InstructionPage
{
    QString text;
    QString picture;
};

// The board catalogue is data: the shipped boards.conf of the data folders, then every
// boards.d/*.conf of the data folders (a user's or a line's own boards) and of the folder
// QUORFLASH_BOARDS_DIR names, in that order. Read on first use; a refused row leaves the
// rest in place and is listed by boardCatalogueProblems().
namespace BoardCatalogue {

// The boards with an id, in catalogue order.
const QList<BoardInfo> &boards();
// Every row, with the image board types that no container names (no id).
const QList<BoardInfo> &rows();
// "FILE:LINE: reason" of each refused row or unreadable file.
const QStringList &problems();
// The files read, in order.
const QStringList &files();
// The steps that the translation catalogues know.
QStringList translatedSteps();

} // namespace BoardCatalogue

inline const QList<BoardInfo> &boardCatalogue()
{
    return BoardCatalogue::boards();
}

// Lookups over a board list (the main window and the creator keep their own copies).
BoardInfo getBoard(const QList<BoardInfo> &boards, int id);
QString getBoardHWString(const QList<BoardInfo> &boards, int id);
int getBoardIdFromName(const QList<BoardInfo> &boards, const QString &name);
// The pages of a board's row in the running language; one empty page when it has none.
QList<InstructionPage> instructionPages(const QList<BoardInfo> &boards, int boardId, bool after);

// The same over the catalogue.
inline BoardInfo getBoard(int id)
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
