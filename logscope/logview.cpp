// SPDX-License-Identifier: Apache-2.0
#include "logview.h"

#include "loglinemodel.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

namespace {

// Left padding in pixels before each line's text. The horizontal scroll range allows for it on
// both sides.
constexpr int Margin = 4;

} // namespace

LogView::LogView(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    // The single-shot timer gathers many insertions into one refresh.
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(RefreshMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, &LogView::refresh);
    // The line height comes from the font even before a model is set, since rowAt and
    // visibleRowCount divide by it.
    updateMetrics();
}

void LogView::setModel(LogLineModel *model)
{
    // Only connections from the old model to this view are removed here.
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model) {
        connect(m_model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex &, int first, int last) { rowsInserted(first, last); });
        connect(m_model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex &, int first, int last) { rowsRemoved(first, last); });
        connect(m_model, &QAbstractItemModel::dataChanged, viewport(),
                qOverload<>(&QWidget::update));
        connect(m_model, &QAbstractItemModel::modelReset, this, &LogView::modelReset);
    }
    // The reset brings rows, selection, widths and scroll positions in line with the new model, or
    // clears them all when the model is null.
    modelReset();
}

int LogView::firstVisibleRow() const
{
    // The vertical scroll unit is one row, so the slider value is the index of the top row.
    return verticalScrollBar()->value();
}

int LogView::visibleRowCount() const
{
    // This counts whole rows that fit, with a minimum of 1. For example, a 300-pixel viewport with
    // 15-pixel lines gives 20.
    return qMax(1, viewport()->height() / m_lineHeight);
}

bool LogView::atBottom() const
{
    // Callers read this before changing rows or size, to decide whether to keep following the end.
    return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

int LogView::selectionStart() const
{
    // m_anchor is where the selection began and m_current is the end that moves, so min and max
    // give an ordered range in either direction.
    return m_anchor < 0 ? -1 : qMin(m_anchor, m_current);
}

int LogView::selectionEnd() const
{
    return m_anchor < 0 ? -1 : qMax(m_anchor, m_current);
}

void LogView::selectRows(int from, int to)
{
    const int rows = m_model ? m_model->rowCount() : 0;
    // A negative start or an empty model clears the selection. Other values are clamped, so
    // selectRows(3, 50) on 10 rows selects 3 to 9.
    if (rows == 0 || from < 0) {
        m_anchor = m_current = -1;
    } else {
        m_anchor = qBound(0, from, rows - 1);
        m_current = qBound(0, to, rows - 1);
    }
    viewport()->update();
}

void LogView::selectAll()
{
    selectRows(0, m_model ? m_model->rowCount() - 1 : -1);
}

QString LogView::selectedText() const
{
    QString out;
    // The model's own text is joined with line feeds, unescaped and uncut. The row >= 0 test makes
    // an empty selection yield an empty string.
    for (int row = selectionStart(); row >= 0 && row <= selectionEnd(); ++row) {
        if (row > selectionStart())
            out += QLatin1Char('\n');
        out += m_model->text(row);
    }
    return out;
}

void LogView::copy()
{
    if (selectionStart() >= 0)
        QApplication::clipboard()->setText(selectedText());
}

void LogView::rowsInserted(int first, int)
{
    // Only the earliest new row is kept. A running timer is not restarted, so a steady stream is
    // still drawn within RefreshMs of its first row.
    if (m_firstNew < 0)
        m_firstNew = first;
    if (!m_refreshTimer.isActive())
        m_refreshTimer.start();
}

// The oldest rows went: what is shown stays in place unless it went too.
void LogView::rowsRemoved(int first, int last)
{
    // For example, removing rows 0 to 99 (count 100) turns row 150 into 50, and a row inside the
    // removed range becomes first - 1, clamped to 0. Follow is read before the scroll range
    // shrinks.
    const int count = last - first + 1;
    auto shift = [&](int row) {
        if (row > last)
            return row - count;
        return row >= first ? qMax(0, first - 1) : row;
    };
    const bool follow = atBottom();
    const int top = shift(firstVisibleRow());
    // Only removed rows that were already in the scroll range are subtracted. With m_rows at 120
    // and rows 100 to 199 removed, 20 are taken off.
    m_rows -= qMax(0, qMin(m_rows, last + 1) - first);
    if (m_firstNew >= 0)
        m_firstNew = m_firstNew > last ? m_firstNew - count : qMin(m_firstNew, first);
    if (m_anchor >= 0) {
        m_anchor = shift(m_anchor);
        m_current = shift(m_current);
    }
    updateScrollBars();
    verticalScrollBar()->setValue(follow ? verticalScrollBar()->maximum() : top);
    viewport()->update();
}

void LogView::refresh()
{
    // refresh can also be called directly, so a pending timer is stopped to avoid a second pass.
    m_refreshTimer.stop();
    if (m_firstNew < 0 || !m_model)
        return;
    const int first = m_firstNew;
    m_firstNew = -1;
    // Follow is decided before m_rows grows, while the maximum still reflects the old rows.
    const bool follow = atBottom();
    m_rows = m_model->rowCount();
    // A new row is measured only when its byte size passes the largest measured so far, so most
    // appended lines cost no font measurement. Shorter rows that are wider on screen are caught
    // when drawn.
    for (int row = first; row < m_rows; ++row)
        if (m_model->utf8Size(row) > m_widestBytes)
            noteWidth(row);
    updateScrollBars();
    if (follow)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    // Rows below the visible ones need no drawing.
    if (first <= firstVisibleRow() + visibleRowCount())
        viewport()->update();
}

void LogView::modelReset()
{
    // A pending refresh would refer to rows of the old contents, so it is cancelled along with the
    // selection and the measured widths.
    m_refreshTimer.stop();
    m_firstNew = -1;
    m_rows = m_model ? m_model->rowCount() : 0;
    m_anchor = m_current = -1;
    m_maxWidth = 0;
    m_widestBytes = -1;
    updateScrollBars();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
}

// A line's width is measured when it is the longest in bytes so far or when it is drawn;
// the scroll range grows with what was measured.
void LogView::noteWidth(int row)
{
    m_widestBytes = qMax(m_widestBytes, m_model->utf8Size(row));
    const int w = viewport()->fontMetrics().horizontalAdvance(shownText(row));
    if (w > m_maxWidth)
        m_maxWidth = w;
}

// The line height and ascent set where paintEvent places each row. The width measurements from the
// old font no longer hold and are discarded.
void LogView::updateMetrics()
{
    const QFontMetrics fm(font());
    m_lineHeight = qMax(1, fm.lineSpacing());
    m_ascent = fm.ascent();
    m_maxWidth = 0;
    m_widestBytes = -1;
    if (m_model && m_rows > 0) {
        // Remeasure the longest text in the new font.
        int widest = 0;
        // Row 0 is the starting candidate, and only the single largest row by bytes is measured
        // again; paintEvent widens the range for others as it draws them.
        for (int row = 1; row < m_rows; ++row)
            if (m_model->utf8Size(row) > m_model->utf8Size(widest))
                widest = row;
        noteWidth(widest);
    }
    updateScrollBars();
    viewport()->update();
}

void LogView::updateScrollBars()
{
    const int rows = m_rows;
    const int page = visibleRowCount();
    // For example, 1000 rows and a 20-row page give a range of 0 to 980, so the last page is full
    // when at the end.
    verticalScrollBar()->setRange(0, qMax(0, rows - page));
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setSingleStep(1);
    const int width = viewport()->width();
    // The horizontal range is the widest measured line plus both margins, minus the viewport
    // width. One step is four average characters.
    horizontalScrollBar()->setRange(0, qMax(0, m_maxWidth + 2 * Margin - width));
    horizontalScrollBar()->setPageStep(qMax(1, width));
    horizontalScrollBar()->setSingleStep(qMax(1, QFontMetrics(font()).averageCharWidth() * 4));
}

int LogView::rowAt(int y) const
{
    // The count comes from the model, not m_rows.
    const int rows = m_model ? m_model->rowCount() : 0;
    if (rows == 0)
        return -1;
    // A point above the viewport maps to the row above the top one: with the top row at 10, y of
    // -5 gives 9. The result is clamped to existing rows.
    const int row = firstVisibleRow() + (y < 0 ? -1 : y / m_lineHeight);
    return qBound(0, row, rows - 1);
}

QString LogView::shownText(int row) const
{
    QString text = m_model->text(row);
    // The cut keeps MaxShownChars characters and adds an ellipsis. The ellipsis is not a control
    // character, so the escaping leaves it unchanged.
    if (text.size() > MaxShownChars) {
        text.truncate(MaxShownChars);
        text += QChar(0x2026);
    }
    return displayText(text);
}

namespace {

bool needsEscape(ushort u)
{
    // The escaped UTF-16 units are C0 controls, DEL, and the Unicode bidirectional marks,
    // embeddings, overrides and isolates.
    return u < 0x20 || u == 0x7f || u == 0x061c || u == 0x200e || u == 0x200f
        || (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069);
}

} // namespace

// Control characters become escapes, so a line never breaks, hides a character or shows a
// gap; direction controls too, so nothing a client sends can reorder the line on screen.
QString LogView::displayText(const QString &text)
{
    const QChar *begin = text.constData();
    const QChar *end = begin + text.size();
    const QChar *p = begin;
    // The first scan returns the string as it is when nothing needs escaping, which is the common
    // case for log lines.
    while (p < end && !needsEscape(p->unicode()))
        ++p;
    if (p == end)
        return text;
    QString out;
    out.reserve(text.size() + 16);
    // The clean prefix found by the scan is copied in one piece; escaping starts at the first unit
    // that needs it.
    out.append(begin, int(p - begin));
    static const char hex[] = "0123456789abcdef";
    for (; p < end; ++p) {
        const ushort u = p->unicode();
        if (!needsEscape(u)) {
            out += *p;
            continue;
        }
        switch (u) {
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (u < 0x100) {
                const char esc[] = { '\\', 'x', hex[u >> 4], hex[u & 15], 0 };
                out += QLatin1String(esc);
            } else {
                const char esc[]
                    = { '\\',        'u', hex[u >> 12], hex[(u >> 8) & 15], hex[(u >> 4) & 15],
                        hex[u & 15], 0 };
                out += QLatin1String(esc);
            }
        }
    }
    return out;
}

void LogView::paintEvent(QPaintEvent *event)
{
    QPainter p(viewport());
    const QRect area = event->rect();
    // The exposed rectangle is cleared first, so rows past the end and a missing model show as
    // plain background.
    p.fillRect(area, palette().color(QPalette::Base));
    if (!m_model)
        return;
    const int rows = m_rows;
    const int first = firstVisibleRow();
    const int x = Margin - horizontalScrollBar()->value();
    const int selFirst = selectionStart();
    const int selLast = selectionEnd();
    // Only rows crossing the exposed rectangle are drawn, and none beyond the scroll range. For
    // example, with 15-pixel lines, an area from 0 to 299 and top row 40, rows 40 to 59 are drawn.
    const int startRow = first + qMax(0, area.top() / m_lineHeight);
    const int endRow = qMin(rows - 1, first + area.bottom() / m_lineHeight);
    bool wider = false;
    for (int row = startRow; row <= endRow; ++row) {
        const int y = (row - first) * m_lineHeight;
        // A selected row is highlighted across the whole viewport width, not just its text.
        if (row >= selFirst && row <= selLast && selFirst >= 0)
            p.fillRect(QRect(0, y, viewport()->width(), m_lineHeight),
                       palette().color(QPalette::Highlight));
        const QString text = shownText(row);
        p.setPen(LogLineModel::levelColour(m_model->level(row)));
        p.drawText(QPoint(x, y + m_ascent), text);
        const int w = p.fontMetrics().horizontalAdvance(text);
        // Drawn lines can be wider than any measured by byte size, so the range grows here. The
        // scroll bars are updated once after the loop.
        if (w > m_maxWidth) {
            m_maxWidth = w;
            wider = true;
        }
    }
    if (wider)
        updateScrollBars();
}

void LogView::resizeEvent(QResizeEvent *event)
{
    // Follow is read before the base class resizes, because a taller viewport lowers the maximum.
    const bool follow = atBottom();
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
    if (follow)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    // A new font changes the line height and widths, so everything derived from metrics is
    // recomputed. A view at the end stays there.
    if (event->type() == QEvent::FontChange) {
        const bool follow = atBottom();
        updateMetrics();
        if (follow)
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
}

void LogView::keyPressEvent(QKeyEvent *event)
{
    if (event == QKeySequence::Copy) {
        copy();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
        return;
    }
    // Document start and end jump the rows. Other keys, such as arrows and page keys, go to the
    // scroll area.
    if (event == QKeySequence::MoveToStartOfDocument) {
        verticalScrollBar()->setValue(0);
        return;
    }
    if (event == QKeySequence::MoveToEndOfDocument) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void LogView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const int row = rowAt(event->pos().y());
    if (row < 0)
        return;
    // Shift extends only an existing selection. Otherwise the click starts a new one-row
    // selection.
    if ((event->modifiers() & Qt::ShiftModifier) && m_anchor >= 0)
        m_current = row;
    else
        m_anchor = m_current = row;
    viewport()->update();
}

void LogView::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton) || m_anchor < 0)
        return;
    const int y = event->pos().y();
    // Dragging past an edge scrolls one row for each move event. The clamped y then selects the
    // row at that edge.
    if (y < 0)
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (y >= viewport()->height())
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    const int row = rowAt(qBound(0, y, viewport()->height() - 1));
    if (row >= 0 && row != m_current) {
        m_current = row;
        viewport()->update();
    }
}

void LogView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *copyAction = menu.addAction(tr("&Copy"), this, &LogView::copy);
    // The shortcuts are shown only as hints here; the keys themselves are handled in
    // keyPressEvent. Copy is greyed out with no selection.
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(selectionStart() >= 0);
    QAction *allAction = menu.addAction(tr("Select &All"), this, &LogView::selectAll);
    allAction->setShortcut(QKeySequence::SelectAll);
    menu.exec(event->globalPos());
}

void LogView::scrollContentsBy(int, int)
{
    // paintEvent computes positions from the scroll values, so the whole viewport is redrawn
    // instead of shifting pixels.
    viewport()->update();
}
