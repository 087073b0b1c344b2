// SPDX-License-Identifier: Apache-2.0
#include "logdecoder.h"
#include "logframe.h"
#include "logtestsupport.h"

#include <QClipboard>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextCodec>

namespace {

// Accepts any pixel that is strongly red with little green or blue, so a pixel near pure red still
// counts instead of only one exact value.
bool isRed(QRgb p)
{
    // Green is capped lower than blue, so a pixel that mixes in some blue still passes as long as
    // green stays under 60.
    return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 80;
}

// The mirror of isRed: strongly green, with little red or blue.
bool isGreen(QRgb p)
{
    return qGreen(p) > 200 && qRed(p) < 60 && qBlue(p) < 80;
}

// Right-most column holding a pixel that matches, in the rows [top, bottom), or -1.
int rightMost(const QImage &image, int top, int bottom, bool (*match)(QRgb))
{
    // Stays -1 when no pixel in the band matches, which is what the cross-checks below compare
    // against.
    int found = -1;
    // The row range is clamped to the image, so a band computed from the row pitch that runs past
    // the bottom edge reads only existing rows.
    for (int y = qMax(0, top); y < qMin(bottom, image.height()); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (match(image.pixel(x, y)))
                found = qMax(found, x);
    return found;
}

} // namespace

// Each private slot is one QtTest case, run in the order declared; a slot ending in _data supplies
// the rows for the case of the same name.
class TstLogView : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void linesOfOneTurnAreOneBatch();
    void paintsPlainTextInLevelColours();
    void followsOnlyAtBottom();
    void selectAndCopy();
    void controlCharactersStayInTheirLine();
    void fontChangeRemeasures();
    void storesLinesCompactly();
    void escapes_data();
    void escapes();
    void lineCap_data();
    void lineCap();
    void lineCapInTheView();
    void floodHeldWithinCap();

private:
    // One temporary folder for the whole run: initTestCase hands it to usePrivateEnvironment, and
    // controlCharactersStayInTheirLine saves a file into it.
    QTemporaryDir m_dir;
};

void TstLogView::initTestCase()
{
    // Every later case depends on this folder, so a failure here stops the run early.
    QVERIFY(m_dir.isValid());
    usePrivateEnvironment(m_dir);
}

void TstLogView::linesOfOneTurnAreOneBatch()
{
    LogWindow w;
    // Each rowsInserted emission is recorded with its arguments (parent, first row, last row), so
    // the checks below can see how the rows arrived.
    QSignalSpy inserted(w.lines(), &QAbstractItemModel::rowsInserted);
    w.appendLine(QStringLiteral("a"), 1);
    w.appendLine(QStringLiteral("b"), 2);
    // A third line given as UTF-8 bytes with an explicit length goes into the same pending batch
    // as the two QString lines.
    w.appendUtf8(3, "c", 1);
    QCOMPARE(w.lines()->rowCount(), 0); // not before the event loop turns
    // All three lines are held as pending and not yet published as rows.
    QCOMPARE(w.lines()->pendingCount(), 3);
    // QTRY_COMPARE runs the event loop until the pending lines are published.
    QTRY_COMPARE(w.lines()->rowCount(), 3);
    // All three lines arrive in one insertion covering rows 0 to 2, not in three separate ones.
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(inserted[0][1].toInt(), 0);
    QCOMPARE(inserted[0][2].toInt(), 2);
    QCOMPARE(shownTexts(&w), (QStringList { "a", "b", "c" }));
}

void TstLogView::paintsPlainTextInLevelColours()
{
    LogWindow w;
    w.resize(900, 300);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // A fixed pixel size on a typewriter font keeps the widths compared below predictable.
    QFont font(QStringLiteral("Monospace"));
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(16);
    w.textView()->setFont(font);
    const QString html = QStringLiteral("<b>HH</b>&amp;");
    // Markup text at level 4 in row 0 and plain "HH" at level 2 in row 1; the checks below expect
    // red for the first and green for the second.
    w.appendLine(html, 4);
    w.appendLine(QStringLiteral("HH"), 2);
    // Publishing and refreshing by hand means the grab sees both rows without waiting for the
    // event loop.
    w.flushPending();
    w.textView()->refresh();
    const QImage image = w.textView()->viewport()->grab().toImage();
    // The height of one row in pixels, used to split the grabbed image into row bands.
    const int pitch = w.textView()->lineHeight();

    // The background the view fills itself, away from any text.
    QCOMPARE(QColor(image.pixel(image.width() - 5, image.height() - 5)), QColor(3, 25, 50));
    // Row 0 red, row 1 green, neither colour in the other's row.
    const int redEnd = rightMost(image, 0, pitch, isRed);
    const int greenEnd = rightMost(image, pitch, 2 * pitch, isGreen);
    QVERIFY(redEnd > 0);
    QVERIFY(greenEnd > 0);
    QCOMPARE(rightMost(image, pitch, 2 * pitch, isRed), -1);
    QCOMPARE(rightMost(image, 0, pitch, isGreen), -1);
    // The markup is drawn as its characters: the red line is as wide as the whole text,
    // not as "HH" in bold.
    const QFontMetrics fm(w.textView()->font());
    // Drawn as characters, the red line is "<b>HH</b>&amp;" (14 characters) against the green
    // "HH". The gap must exceed the width of 11 of the 12 extra characters, which leaves one
    // character of slack for glyph edges. Rendered as markup, the two lines would be about the
    // same width.
    QVERIFY2(redEnd - greenEnd > fm.horizontalAdvance(QStringLiteral("<b></b>&amp")),
             qPrintable(QStringLiteral("%1 %2").arg(redEnd).arg(greenEnd)));
}

void TstLogView::followsOnlyAtBottom()
{
    LogWindow w;
    w.resize(400, 300);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    LogView *view = w.textView();
    QScrollBar *bar = view->verticalScrollBar();
    // Appends count numbered lines, then publishes and refreshes so the scrollbar range is current
    // before it is checked.
    auto add = [&](int count) {
        for (int i = 0; i < count; ++i)
            w.appendLine(QString::number(i), 1);
        w.flushPending();
        view->refresh();
    };
    add(500);
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    // The last visible row reaches row 500, so the newest line is on screen.
    QCOMPARE(view->firstVisibleRow() + view->visibleRowCount(), 500);

    // Scrolled up: new lines leave the view where it is.
    bar->setValue(10);
    const int oldMax = bar->maximum();
    add(100);
    QCOMPARE(bar->value(), 10);
    // The range grows by exactly one per added line, so the vertical scrollbar counts rows.
    QCOMPARE(bar->maximum(), oldMax + 100);

    // Back at the bottom: it follows again, also without an explicit refresh.
    bar->setValue(bar->maximum());
    // No flushPending or refresh this time; the lines become visible only through the event loop,
    // which QTRY_COMPARE drives.
    for (int i = 0; i < 50; ++i)
        w.appendLine(QStringLiteral("late"), 1);
    // 500 + 100 + 50 rows in all, with the last one visible.
    QTRY_COMPARE(view->firstVisibleRow() + view->visibleRowCount(), 650);
    QCOMPARE(bar->value(), bar->maximum());

    w.clear();
    // clear empties the scroll range and drops the selection; selectionStart -1 means nothing is
    // selected.
    QCOMPARE(bar->maximum(), 0);
    QCOMPARE(view->selectionStart(), -1);
}

void TstLogView::selectAndCopy()
{
    LogWindow w;
    w.resize(400, 300);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    LogView *view = w.textView();
    for (const char *t : { "zero", "one", "two", "three" })
        w.appendLine(QString::fromLatin1(t), 1);
    w.flushPending();
    view->refresh();
    const int pitch = view->lineHeight();

    // A click in the middle of row 1, then a shift-click in the middle of row 2, gives the
    // selection rows 1 to 2.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(10, pitch + pitch / 2));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      QPoint(10, 2 * pitch + pitch / 2));
    QCOMPARE(view->selectionStart(), 1);
    QCOMPARE(view->selectionEnd(), 2);
    view->setFocus();
    QTest::keySequence(view, QKeySequence::Copy);
    // The copied rows are joined with "\n", with no newline after the last one.
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("one\ntwo"));

    // Dragging upwards selects the other way round.
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, QPoint(10, 3 * pitch + 2));
    // A move sent straight to the viewport with the left button reported as held makes this a drag
    // up to row 0.
    QMouseEvent move(QEvent::MouseMove, QPoint(10, 2), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(view->viewport(), &move);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, QPoint(10, 2));
    // The selection runs from row 3 up to row 0, yet its text still comes out top to bottom.
    QCOMPARE(view->selectedText(), QStringLiteral("zero\none\ntwo\nthree"));

    QTest::keySequence(view, QKeySequence::SelectAll);
    QTest::keySequence(view, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("zero\none\ntwo\nthree"));
}

void TstLogView::controlCharactersStayInTheirLine()
{
    LogWindow w;
    // The window's own status lines come first, so the two frames sent below become rows 2 and 3.
    QVERIFY(w.startLocal());
    QLocalSocket client;
    client.connectToServer(LogFrame::localServerName());
    QVERIFY(client.waitForConnected(2000));
    // A line feed, a zero byte and a broken UTF-8 sequence inside one frame's text.
    client.write(wireFrame(1, QByteArray("a\nb\0c\xff", 6)) + wireFrame(2, ""));
    client.flush();
    QVERIFY(waitForLines(&w, 4));
    const QStringList texts = shownTexts(&w);
    QCOMPARE(texts.size(), 4);
    // Decoded as UTF-8, the bytes give six characters: a, line feed, b, NUL, c, and one
    // replacement character for the invalid 0xff.
    QCOMPARE(texts[2], QString::fromUtf8("a\nb\0c\xff", 6));
    QCOMPARE(texts[2].size(), 6);
    QCOMPARE(texts[2].at(5), QChar(QChar::ReplacementCharacter));
    // A frame with no text still produces a row, holding an empty string.
    QCOMPARE(texts[3], QString());

    // Saved as shown, the line feed as a line break of the file.
    const QString path = m_dir.filePath(QStringLiteral("ctrl.log"));
    // Replaces how saveAs obtains a file name with a lambda that returns the temporary path; the
    // empty provider set afterwards undoes this for later cases.
    LogWindow::setFileNameProvider(
        [&](QWidget *, const QString &, const QString &, const QString &) { return path; });
    QVERIFY(w.saveAs());
    LogWindow::setFileNameProvider({});
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Every row ends with "\r\n", and the line feed inside row 2 becomes "\r\n" as well. The NUL
    // and the replacement character are written unchanged, and the whole text is encoded with the
    // locale codec.
    const QString expected = texts[0] + "\r\n" + texts[1] + "\r\na\r\nb" + QChar(0) + "c"
        + QChar(QChar::ReplacementCharacter) + "\r\n";
    QCOMPARE(f.readAll(), QTextCodec::codecForLocale()->fromUnicode(expected));
}

void TstLogView::fontChangeRemeasures()
{
    LogWindow w;
    w.resize(300, 200);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    LogView *view = w.textView();
    QFont small(QStringLiteral("Monospace"));
    small.setPixelSize(10);
    view->setFont(small);
    // A 200-character line that is far wider than the 300-pixel window, so the horizontal
    // scrollbar gets a range.
    w.appendLine(QString(200, QLatin1Char('x')), 1);
    w.appendLine(QStringLiteral("short"), 1);
    w.flushPending();
    view->refresh();
    const int smallPitch = view->lineHeight();
    const int smallRange = view->horizontalScrollBar()->maximum();
    QVERIFY(smallRange > 0);

    QFont big = small;
    big.setPixelSize(30);
    view->setFont(big);
    QVERIFY(view->lineHeight() > smallPitch);
    // Tripling the pixel size from 10 to 30 must widen that range by more than a factor of two,
    // which shows the widths were measured again.
    QVERIFY(view->horizontalScrollBar()->maximum() > 2 * smallRange);
    // Changing the font keeps both rows.
    QCOMPARE(w.lines()->rowCount(), 2);
}

void TstLogView::storesLinesCompactly()
{
    LogLineModel model;
    // 200,000 lines of 80 bytes each; the levels cycle through -1 to 4 through i % 6 - 1.
    const int count = 200000;
    QByteArray text(80, 'q');
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        // Writes the index over the start of the buffer and keeps its length at 80; for example, i
        // = 123 gives "123" followed by 77 'q' characters.
        text.replace(0, n.size(), n);
        model.appendPending(i % 6 - 1, text.constData(), text.size());
    }
    // One line at the largest text length the decoder accepts.
    const QByteArray big(LogDecoder::MaxTextLength, 'B');
    model.appendPending(4, big.constData(), big.size());
    // The QString overload, with a character outside ASCII.
    model.appendPending(0, QStringLiteral("last \u00fc"));
    // Moves everything pending into rows in one step.
    model.publish();
    QCOMPARE(model.rowCount(), count + 2);

    // Every line comes back whole, in order, with its level, across all blocks.
    for (int i = 0; i < count; i += 997) {
        QByteArray want(80, 'q');
        const QByteArray n = QByteArray::number(i);
        want.replace(0, n.size(), n);
        QCOMPARE(model.text(i).toLatin1(), want);
        QCOMPARE(model.level(i), i % 6 - 1);
    }
    QCOMPARE(model.text(count).size(), big.size());
    QCOMPARE(model.text(count + 1), QStringLiteral("last \u00fc"));
    // A level 0 line gets the same foreground colour as the level 0 rows in the window tests.
    QCOMPARE(model.data(model.index(count + 1), Qt::ForegroundRole).value<QBrush>().color(),
             QColor(138, 198, 255));

    // About the bytes of the texts plus a small record each, with at most a few blocks of
    // slack.
    const qint64 payload = qint64(count) * 80 + big.size();
    QVERIFY2(model.memoryUsed() < payload + qint64(count) * 16 + (12 << 20),
             qPrintable(QString::number(model.memoryUsed())));

    model.clear();
    QCOMPARE(model.rowCount(), 0);
    // Clearing releases all storage, not just the rows.
    QCOMPARE(model.memoryUsed(), 0);
}

void TstLogView::escapes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // Builds a QString from raw UTF-16 code units, so rows can hold NUL and formatting characters
    // exactly.
    auto u = [](std::initializer_list<ushort> codes) {
        QString out;
        for (ushort c : codes)
            out += QChar(c);
        return out;
    };
    QTest::newRow("plain") << QStringLiteral("[12:00:00.000] port closed")
                           << QStringLiteral("[12:00:00.000] port closed");
    // Backslashes are shown unchanged, so an escape sequence already present in the text is not
    // escaped a second time.
    QTest::newRow("backslashes kept")
        << QStringLiteral("\\\\.\\pipe\\x \\n") << QStringLiteral("\\\\.\\pipe\\x \\n");
    QTest::newRow("non-latin") << u({ 0xfc, 0x3a9, 0x65e5, 0x5d0 })
                               << u({ 0xfc, 0x3a9, 0x65e5, 0x5d0 });
    // Line feed, carriage return and tab are shown as the two-character sequences \n, \r and \t.
    QTest::newRow("lf cr tab") << QStringLiteral("a\nb\rc\td") << QStringLiteral("a\\nb\\rc\\td");
    // Other C0 controls and DEL are shown as \x followed by two lowercase hex digits.
    QTest::newRow("nul") << u({ 'a', 0, 'b' }) << QStringLiteral("a\\x00b");
    QTest::newRow("esc") << QStringLiteral("\x1b[31mred") << QStringLiteral("\\x1b[31mred");
    QTest::newRow("c0 ends") << u({ 0x01, 0x1f }) << QStringLiteral("\\x01\\x1f");
    QTest::newRow("del") << u({ 0x7f }) << QStringLiteral("\\x7f");
    // Space and the C1 code point 0x80 are kept as they are.
    QTest::newRow("space and c1 kept") << u({ 0x20, 0x80 }) << u({ 0x20, 0x80 });
    // "upload failed" written backwards behind a right-to-left override.
    QTest::newRow("rlo") << (QStringLiteral("QFT: ") + u({ 0x202e })
                             + QStringLiteral("deliaf daolpu"))
                         << QStringLiteral("QFT: \\u202edeliaf daolpu");
    QTest::newRow("embeddings") << u({ 0x202a, 0x202b, 0x202c, 0x202d })
                                << QStringLiteral("\\u202a\\u202b\\u202c\\u202d");
    QTest::newRow("isolates") << u({ 0x2066, 'x', 0x2067, 0x2068, 0x2069 })
                              << QStringLiteral("\\u2066x\\u2067\\u2068\\u2069");
    QTest::newRow("marks") << u({ 0x200e, 0x200f, 0x61c })
                           << QStringLiteral("\\u200e\\u200f\\u061c");
    // Each of these code points sits next to an escaped one (0x2029 before 0x202a, 0x202f after
    // 0x202e, 0x2065 before 0x2066, 0x206a after 0x2069, 0x200d before 0x200e), and each is kept.
    QTest::newRow("near misses") << u({ 0x2029, 0x202f, 0x2065, 0x206a, 0x200d })
                                 << u({ 0x2029, 0x202f, 0x2065, 0x206a, 0x200d });
}

void TstLogView::escapes()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(LogView::displayText(text), shown);

    // The view draws the escaped text (as a view given that text draws it); the line
    // itself, copied or saved, stays as sent.
    LogWindow sent, literal;
    // Both windows get the same size, so their grabs can be compared pixel for pixel.
    for (LogWindow *w : { &sent, &literal }) {
        w->resize(600, 100);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // The window named sent receives the raw text; the window named literal receives the
        // already escaped form.
        w->appendLine(w == &sent ? text : shown, 1);
        w->flushPending();
        w->textView()->refresh();
    }
    // The stored row keeps the raw text; only its drawing differs.
    QCOMPARE(sent.lines()->text(0), text);
    // Identical images mean the view drew displayText(text) and not the raw characters.
    QCOMPARE(sent.textView()->viewport()->grab().toImage(),
             literal.textView()->viewport()->grab().toImage());
}

void TstLogView::lineCap_data()
{
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("batch"); // lines between two turns of the event loop
    QTest::addColumn<int>("dropped");
    // 1 GiB, so only the line limit matters in the rows that use it.
    const qint64 plenty = qint64(1) << 30;
    QTest::newRow("at cap") << 10 << plenty << 10 << 3 << 0;
    QTest::newRow("one over") << 10 << plenty << 11 << 3 << 1;
    // 25 lines against a cap of 10 leave 15 dropped, whether they are published in batches of 3 or
    // all in one batch.
    QTest::newRow("over, small batches") << 10 << plenty << 25 << 3 << 15;
    QTest::newRow("over in one batch") << 10 << plenty << 25 << 25 << 15;
    // 40 lines in batches of 10: the first batch fills the cap, and the next three batches push
    // out 30 lines.
    QTest::newRow("first batch then over") << 10 << plenty << 40 << 10 << 30;
    // Lines are 8 bytes ("line 012"): 80 bytes keep ten.
    QTest::newRow("bytes") << 1000 << qint64(80) << 30 << 4 << 20;
}

void TstLogView::lineCap()
{
    QFETCH(int, maxLines);
    QFETCH(qint64, maxBytes);
    QFETCH(int, count);
    QFETCH(int, batch);
    QFETCH(int, dropped);
    LogLineModel model;
    model.setLimits(maxLines, maxBytes);
    for (int i = 0; i < count; ++i) {
        model.appendPending(1, QStringLiteral("line %1").arg(i, 3, 10, QLatin1Char('0')));
        // Publishes after each full batch; the publish after the loop covers any remainder.
        if ((i + 1) % batch == 0)
            model.publish();
    }
    model.publish();
    QCOMPARE(model.droppedLines(), qint64(dropped));
    const int kept = count - dropped;
    // One extra row for the marker when anything was dropped; for example, "one over" gives 10
    // kept lines plus 1 marker, which is 11 rows.
    QCOMPARE(model.rowCount(), kept + (dropped ? 1 : 0));
    int row = 0;
    if (dropped) {
        // One marker, first, saying how many went.
        QCOMPARE(model.text(0), QStringLiteral("=== %1 older lines discarded ===").arg(dropped));
        QCOMPARE(model.data(model.index(0), Qt::ForegroundRole).value<QBrush>().color(),
                 QColor(138, 198, 255));
        row = 1;
    }
    // The survivors are always the newest lines, dropped through count - 1, in order, after the
    // marker.
    for (int i = dropped; i < count; ++i, ++row)
        QCOMPARE(model.text(row), QStringLiteral("line %1").arg(i, 3, 10, QLatin1Char('0')));

    model.clear();
    QCOMPARE(model.rowCount(), 0);
    // clear also resets the count of dropped lines.
    QCOMPARE(model.droppedLines(), qint64(0));
}

void TstLogView::lineCapInTheView()
{
    // Rows that go from the top keep the selection and what the reader looks at on the
    // same lines; the view follows the end when it was there.
    LogWindow w;
    // A single argument limits the model to 100 lines.
    w.lines()->setLimits(100);
    w.resize(400, 300);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    LogView *view = w.textView();
    auto add = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            w.appendLine(QStringLiteral("line %1").arg(i), 1);
        w.flushPending();
        view->refresh();
    };
    add(0, 150);
    // 150 lines against a limit of 100 drop 50, leaving 100 lines plus the marker.
    QCOMPARE(w.lines()->rowCount(), 101);
    QVERIFY(view->atBottom());
    view->selectRows(61, 62); // lines 110 and 111
    QCOMPARE(view->selectedText(), QStringLiteral("line 110\nline 111"));
    view->verticalScrollBar()->setValue(41); // line 90 at the top
    // Twenty more lines make 70 dropped; every row shifts up by 20, yet the checks below find the
    // same lines selected and at the top.
    add(150, 170);
    QCOMPARE(w.lines()->text(0), QStringLiteral("=== 70 older lines discarded ==="));
    QCOMPARE(view->selectedText(), QStringLiteral("line 110\nline 111"));
    QCOMPARE(w.lines()->text(view->firstVisibleRow()), QStringLiteral("line 90"));
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    // 230 more lines bring the total to 400, so the 100 kept lines are 300 to 399.
    add(170, 400);
    QVERIFY(view->atBottom());
    // With the view at the bottom, the scroll maximum is the 101 rows minus the rows that fit on
    // screen.
    QCOMPARE(view->verticalScrollBar()->maximum(), 101 - view->visibleRowCount());
    QCOMPARE(w.lines()->text(100), QStringLiteral("line 399"));
    QCOMPARE(view->selectionStart(), 0); // its lines went; it stays within the rows
}

void TstLogView::floodHeldWithinCap()
{
    // A flood far beyond the cap holds about the cap's worth of memory, not the flood's.
    LogLineModel model;
    // A limit of 10,000 lines against a million appended gives 990,000 dropped and 10,001 rows
    // once the marker is counted.
    model.setLimits(10000);
    const QByteArray text(80, 'f');
    for (int i = 0; i < 1000000; ++i) {
        model.appendPending(2, text.constData(), text.size());
        // Publishes when i is 0, 5000, 10000 and so on, so up to 5,000 lines wait as pending
        // between publishes.
        if (i % 5000 == 0)
            model.publish();
    }
    model.publish();
    QCOMPARE(model.rowCount(), 10001);
    QCOMPARE(model.droppedLines(), qint64(990000));
    // 10,000 lines of 80 bytes are 0.8 MB; the flood was 80 MB.
    QVERIFY2(model.memoryUsed() < (12 << 20), qPrintable(QString::number(model.memoryUsed())));
}

// QTEST_MAIN creates the application object and runs every case; the moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TstLogView)
#include "tst_logview.moc"
