// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QList>
#include <QSize>
#include <QWidget>

class LineTile;

// The tiles of the line view in rows and columns that follow the space there is: all of them
// on the screen while each stays readable, else rows of the smallest readable size to scroll.
class LineGrid : public QWidget
{
    Q_OBJECT
public:
    explicit LineGrid(QWidget *parent = nullptr);

    void setTiles(const QList<LineTile *> &tiles);
    const QList<LineTile *> &tiles() const { return m_tiles; }
    LineTile *tile(const QString &port) const;

    // The smallest size a tile reads well at, from the font (and so the screen's scale).
    QSize minimumTileSize() const;
    // Columns for count tiles in area: the count that gives the largest tiles with all of
    // them in the area, or, when none fits, as many minimum tiles as fit across.
    static int columnsFor(int count, const QSize &area, const QSize &minTile);

    // The space the grid is laid out for (the scroll area's viewport).
    void setArea(const QSize &area);
    int columns() const { return m_columns; }

    QSize sizeHint() const override;

private:
    void relayout();

    QList<LineTile *> m_tiles;
    QSize m_area;
    int m_columns = 1;
    int m_spacing = 6;
};
