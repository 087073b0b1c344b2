// SPDX-License-Identifier: Apache-2.0
#include "boardtypes.h"

#include "boardcatalogue.h"

// Built on the first call and kept for the rest of the program, so the references and indexes
// handed out by boardTypes() and findBoardType() keep pointing at the same rows.
const QList<BoardInfo> &boardTypes()
{
    static const QList<BoardInfo> types = [] {
        QList<BoardInfo> list;
        for (const BoardInfo &b : BoardCatalogue::rows()) {
            if (b.hasImageBoard())
                list << b;
        }
        return list;
    }();
    return types;
}

// The first pass needs the exact name. Only when nothing matches does the second pass run, so an
// exact match always wins over a looser one.
int findBoardType(const QString &name)
{
    const QList<BoardInfo> &types = boardTypes();
    for (int i = 0; i < types.size(); ++i) {
        if (types.at(i).name == name)
            return i;
    }
    // Scripts written for the names without a blank ("FinchV2") keep working.
    const QString squeezed = QString(name).remove(QLatin1Char(' '));
    // Blanks are dropped and case is ignored on both sides, so "finchv2" finds a row named "Finch
    // V2". The first such row is returned.
    for (int i = 0; i < types.size(); ++i) {
        if (QString(types.at(i).name)
                .remove(QLatin1Char(' '))
                .compare(squeezed, Qt::CaseInsensitive)
            == 0)
            return i;
    }
    return -1;
}

int findImageType(const BoardInfo &board, const QString &name)
{
    for (int i = 0; i < board.imageTypes.size(); ++i) {
        if (board.imageTypes.at(i).name == name)
            return i;
    }
    return -1;
}
