// SPDX-License-Identifier: Apache-2.0
#include "linegrid.h"

#include "linetile.h"

#include <QtMath>

// Arranges the line view's tiles in equal cells sized to an area, normally the scroll area's
// viewport. setTiles adopts the tiles and deletes the earlier ones, and both setTiles and setArea
// end in relayout. relayout takes the column count from columnsFor and places every tile. The grid
// fixes its width to the area and its height to at least the area's, so rows that don't fit
// scroll.
LineGrid::LineGrid(QWidget *parent)
    : QWidget(parent)
{
}

void LineGrid::setTiles(const QList<LineTile *> &tiles)
{
    // The earlier tiles are deleted here, so a pointer from tile() must not be kept across a new
    // setTiles.
    qDeleteAll(m_tiles);
    m_tiles = tiles;
    for (LineTile *t : m_tiles) {
        t->setParent(this);
        t->show();
    }
    relayout();
}

LineTile *LineGrid::tile(const QString &port) const
{
    for (LineTile *t : m_tiles)
        if (t->port() == port)
            return t;
    return nullptr;
}

QSize LineGrid::minimumTileSize() const
{
    // What the tiles' own layout needs, with a line of reason below, and room across for a
    // port name and a step.
    const QFontMetrics fm = fontMetrics();
    // Width starts at thirty average characters. With no tiles the height stays 0, and columnsFor
    // then answers one column.
    QSize size(fm.averageCharWidth() * 30, 0);
    for (const LineTile *t : m_tiles)
        size = size.expandedTo(t->minimumSizeHint() + QSize(0, fm.lineSpacing()));
    return size;
}

int LineGrid::columnsFor(int count, const QSize &area, const QSize &minTile)
{
    if (count <= 1 || minTile.isEmpty())
        return 1;
    int best = 0;
    double bestScale = 0;
    // Example with 4 tiles, a 1000×600 area and a 300×200 minimum: one column gives 150-high rows,
    // too low. Two give 500×300 (scale 1.5) and three give 333×300 (1.11). Four give 250, too
    // narrow, so two columns win.
    for (int c = 1; c <= count; ++c) {
        const int rows = (count + c - 1) / c;
        const double w = double(area.width()) / c;
        const double h = double(area.height()) / rows;
        if (w < minTile.width() || h < minTile.height())
            continue;
        // The tile grows as far as its tighter side allows.
        const double scale = qMin(w / minTile.width(), h / minTile.height());
        if (scale > bestScale) {
            bestScale = scale;
            best = c;
        }
    }
    if (best > 0)
        return best;
    return qBound(1, area.width() / minTile.width(), count);
}

void LineGrid::setArea(const QSize &area)
{
    m_area = area;
    relayout();
}

QSize LineGrid::sizeHint() const
{
    return m_area.isValid() ? m_area : QSize(640, 480);
}

void LineGrid::relayout()
{
    if (m_tiles.isEmpty() || !m_area.isValid()) {
        setMinimumSize(0, 0);
        return;
    }
    const int n = m_tiles.size();
    // Spacing is added to both so each cell carries one trailing gap, which is taken off every
    // tile below. A 1000 area with spacing 6 gives 1006 / 2 = 503 per column and 497-wide tiles.
    const QSize min = minimumTileSize() + QSize(m_spacing, m_spacing);
    const QSize area = m_area + QSize(m_spacing, m_spacing);
    m_columns = columnsFor(n, area, min);
    const int rows = (n + m_columns - 1) / m_columns;
    const int w = area.width() / m_columns;
    // All rows share the height when they fit; else each keeps its readable minimum.
    const int h = qMax(min.height(), area.height() / rows);
    const int height = rows * h - m_spacing;
    setFixedSize(m_area.width(), qMax(height, m_area.height()));
    for (int i = 0; i < n; ++i)
        m_tiles[i]->setGeometry((i % m_columns) * w, (i / m_columns) * h, w - m_spacing,
                                h - m_spacing);
}
