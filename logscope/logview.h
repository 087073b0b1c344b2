// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QAbstractScrollArea>
#include <QTimer>

class LogLineModel;

// Shows the rows of a LogLineModel, one line each in its level's colour, always as plain
// text. Only the visible rows are ever measured or drawn, so appending rows costs the same
// however many there are. Follows new rows while scrolled to the bottom. Rows can be
// selected with the mouse (Shift extends) or Ctrl+A and copied with Ctrl+C.
class LogView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit LogView(QWidget *parent = nullptr);

    void setModel(LogLineModel *model);
    LogLineModel *model() const { return m_model; }

    int firstVisibleRow() const;
    int visibleRowCount() const;
    bool atBottom() const;
    // First and last selected row, or -1 both when nothing is selected.
    int selectionStart() const;
    int selectionEnd() const;
    void selectRows(int from, int to);
    QString selectedText() const;
    int lineHeight() const { return m_lineHeight; }
    // Takes new rows into the scroll range (following them when at the bottom) and redraws.
    // Runs by itself a short while after rows arrive, so a burst is drawn a few dozen
    // times a second rather than once per batch.
    void refresh();

    static constexpr int RefreshMs = 25;

    // Longest text drawn of one line; a longer line is cut on screen (saving and copying
    // keep it whole).
    static constexpr int MaxShownChars = 32768;

    // The text as drawn: control and direction characters as escapes (\n, \x00, \u202e).
    static QString displayText(const QString &text);

public slots:
    void copy();
    void selectAll();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void rowsInserted(int first, int last);
    void rowsRemoved(int first, int last);
    void modelReset();
    void updateMetrics();
    void updateScrollBars();
    void noteWidth(int row);
    int rowAt(int y) const;
    QString shownText(int row) const;

    LogLineModel *m_model = nullptr;
    int m_lineHeight = 1;
    int m_ascent = 0;
    int m_maxWidth = 0; // widest line measured, in pixels
    int m_widestBytes = -1; // size of the longest text measured so far
    int m_firstNew = -1; // first row not yet in the scroll range
    int m_rows = 0; // rows in the scroll range
    QTimer m_refreshTimer;
    int m_anchor = -1;
    int m_current = -1;
};
