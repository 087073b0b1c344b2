// SPDX-License-Identifier: Apache-2.0
#include "runschart.h"

#include <QPainter>

namespace {
// The bar colours, shared by the legend squares and the day bars: completed, failed, aborted.
const QColor CompletedColour(0x2e, 0x9d, 0x3a);
const QColor FailedColour(0xc8, 0x2a, 0x2a);
const QColor AbortedColour(0x9a, 0x9a, 0x9a);
} // namespace

RunsChart::RunsChart(QWidget *parent)
    : QWidget(parent)
{
    // Widens with its layout but keeps a fixed height.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RunsChart::setDays(const HistoryDays &days)
{
    m_days = days;
    update();
}

void RunsChart::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(rect(), palette().base());
    const QFontMetrics fm = p.fontMetrics();
    const int legend = fm.height() + 4;
    const int axis = fm.height() + 4;
    // The plot sits 8 px in from each side, below the legend strip (font height plus 4, then 4
    // more) and above room for the day labels.
    const QRect plot = rect().adjusted(8, legend + 4, -8, -axis);

    // Legend.
    int x = 8;
    for (const auto &item :
         { qMakePair(CompletedColour, tr("completed")), qMakePair(FailedColour, tr("failed")),
           qMakePair(AbortedColour, tr("aborted")) }) {
        p.fillRect(QRect(x, 4, 10, 10), item.first);
        p.setPen(palette().text().color());
        p.drawText(x + 14, 4 + fm.ascent() - 1, item.second);
        // The next legend item starts past the 10 px square, its 4 px gap, the text and 16 px of
        // spacing.
        x += 14 + fm.horizontalAdvance(item.second) + 16;
    }

    p.setPen(palette().mid().color());
    p.drawLine(plot.bottomLeft(), plot.bottomRight());
    if (m_days.isEmpty()) {
        p.setPen(palette().text().color());
        p.drawText(plot, Qt::AlignCenter, tr("No runs"));
        return;
    }
    int top = 0;
    // top is the highest single count over every day and kind; it sets the full plot height.
    for (const auto &d : m_days)
        top = qMax(top, qMax(d.completed, qMax(d.failed, d.aborted)));
    const int n = m_days.size();
    const double slot = double(plot.width()) / n;
    // Each day gets an equal slot, with bars a quarter of its width and at least 2 px wide; e.g.
    // 300 px over 10 days gives slot 30 and bar 7.
    const int bar = qMax(2, int(slot * 0.25));
    int i = 0;
    int lastLabelEnd = -1;
    for (auto it = m_days.cbegin(); it != m_days.cend(); ++it, ++i) {
        const int centre = plot.left() + int(slot * i + slot / 2);
        auto draw = [&](int count, int left, const QColor &c) {
            // A bar's height is count/top of the plot height: 2 of top 8 in 100 px gives 25 px.
            // The top > 0 test avoids dividing by zero when every count is zero.
            const int h = top > 0 ? int(double(plot.height()) * count / top) : 0;
            if (h > 0)
                p.fillRect(QRect(left, plot.bottom() - h + 1, bar, h), c);
        };
        draw(it.value().completed, centre - bar - bar / 2, CompletedColour);
        draw(it.value().failed, centre - bar / 2, FailedColour);
        // The three bars sit side by side around the slot's centre; (bar & 1) moves the right bar
        // one pixel for odd widths so it stays clear of the middle one.
        draw(it.value().aborted, centre + bar / 2 + (bar & 1), AbortedColour);
        // Day labels where they do not overlap.
        const QString label = it.key().toString(QStringLiteral("MM-dd"));
        const int w = fm.horizontalAdvance(label);
        // A day's label is drawn only if it starts more than 4 px past the last drawn label, so
        // crowded days go unlabelled.
        if (centre - w / 2 > lastLabelEnd + 4) {
            p.setPen(palette().text().color());
            p.drawText(centre - w / 2, plot.bottom() + fm.ascent() + 2, label);
            lastLabelEnd = centre + w / 2;
        }
    }
    // The scale: the highest bar's count; without bars there is nothing to scale.
    if (top > 0) {
        p.setPen(palette().text().color());
        p.drawText(QRect(plot.left(), plot.top(), plot.width(), fm.height()), Qt::AlignRight,
                   QString::number(top));
    }
}
