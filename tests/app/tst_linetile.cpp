// SPDX-License-Identifier: Apache-2.0
// The line view's tile (what a port shows from two metres) and the grid that lays tiles out.

#include "linegrid.h"
#include "linetile.h"
#include "soundplayer.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

class TestLineTile : public QObject
{
    Q_OBJECT
private slots:
    void waitTexts_data();
    void waitTexts();
    void failureKeepsReasonAndSoundsOnce();
    void endsAndStop();
    void columns_data();
    void columns();
    void gridFillsOrScrolls_data();
    void gridFillsOrScrolls();
};

void TestLineTile::waitTexts_data()
{
    QTest::addColumn<int>("wait");
    QTest::addColumn<QString>("state");
    QTest::newRow("board") << int(LineTile::Wait::Board) << "Waiting for a board";
    QTest::newRow("reset") << int(LineTile::Wait::Reset) << "Reset the MCU";
    QTest::newRow("removal") << int(LineTile::Wait::Removal) << "Remove the board";
}

void TestLineTile::waitTexts()
{
    QFETCH(int, wait);
    QFETCH(QString, state);
    LineTile tile(QStringLiteral("/dev/rig/links/s1"), QStringLiteral("FT232R"), nullptr);
    tile.boardStarted();
    QCOMPARE(tile.stateText(), QStringLiteral("Flashing"));
    tile.setWait(LineTile::Wait(wait));
    QCOMPARE(tile.stateText(), state);
    // After a board the end stays in large letters; what the port waits for reads below it.
    tile.setEnd(LineTile::End::Ok);
    tile.setWait(LineTile::Wait(wait));
    QCOMPARE(tile.stateText(), QStringLiteral("Passed"));
    QCOMPARE(tile.stepText(), state);
}

void TestLineTile::failureKeepsReasonAndSoundsOnce()
{
    qputenv("QUORFLASH_NO_SOUND", "1");
    SoundPlayer sounds;
    QSignalSpy played(&sounds, &SoundPlayer::requested);
    LineTile tile(QStringLiteral("s1"), QString(), &sounds);
    const QString reason = QStringLiteral("Upload failed: slot 2 did not confirm its erase");

    tile.boardStarted();
    tile.setProgress(0, 100);
    tile.setProgress(2, 40);
    tile.setEnd(LineTile::End::Failed, reason);
    // The same end told again (the port's state, the board leaving) sounds no second time.
    tile.setEnd(LineTile::End::Failed, reason);
    tile.setWait(LineTile::Wait::Removal);
    tile.setWait(LineTile::Wait::Board);
    QCOMPARE(played.count(), 1);
    QCOMPARE(played.at(0).at(0).toString(), QStringLiteral("sounds/error.wav"));
    QCOMPARE(tile.stateText(), QStringLiteral("Failed"));
    QCOMPARE(tile.reasonText(), reason);
    QCOMPARE(tile.palette().color(QPalette::Window), QColor(0xc6, 0x28, 0x28));

    // The next board clears it all, and its own failure sounds again.
    tile.boardStarted();
    QVERIFY(tile.reasonText().isEmpty());
    QCOMPARE(tile.stateText(), QStringLiteral("Flashing"));
    QCOMPARE(tile.mcuPercent(), 0);
    QCOMPARE(tile.slotPercent(), -1);
    QVERIFY(tile.palette().color(QPalette::Window) != QColor(0xc6, 0x28, 0x28));
    tile.setEnd(LineTile::End::Failed, QStringLiteral("No answer"));
    QCOMPARE(played.count(), 2);
    // A passed board plays nothing and shows no reason.
    tile.boardStarted();
    tile.setEnd(LineTile::End::Ok, QStringLiteral("ignored"));
    QCOMPARE(played.count(), 2);
    QVERIFY(tile.reasonText().isEmpty());
}

void TestLineTile::endsAndStop()
{
    LineTile tile(QStringLiteral("/tmp/rig/s3"), QString(), nullptr);
    QSignalSpy stop(&tile, &LineTile::stopRequested);
    auto *button = tile.findChild<QPushButton *>(QStringLiteral("stop"));
    QVERIFY(button);
    button->click();
    QCOMPARE(stop.count(), 1);
    QCOMPARE(stop.at(0).at(0).toString(), QStringLiteral("/tmp/rig/s3"));

    // A port that ends while waiting reads "Stopped"; one whose last board failed keeps it.
    tile.setWait(LineTile::Wait::Board);
    tile.setPortEnded();
    QCOMPARE(tile.stateText(), QStringLiteral("Stopped"));
    QVERIFY(!button->isEnabled());
    LineTile failed(QStringLiteral("s4"), QString(), nullptr);
    failed.boardStarted();
    failed.setEnd(LineTile::End::Failed, QStringLiteral("No answer"));
    failed.setPortEnded();
    QCOMPARE(failed.stateText(), QStringLiteral("Failed"));
    QCOMPARE(failed.reasonText(), QStringLiteral("No answer"));
}

void TestLineTile::columns_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QSize>("area");
    QTest::addColumn<int>("columns");
    // Tiles of at least 240×135. 1366×768 less the window's head: 16 fit four by four.
    QTest::newRow("16 on 1366") << 16 << QSize(1346, 640) << 4;
    QTest::newRow("4 on 1366: large") << 4 << QSize(1346, 640) << 2;
    QTest::newRow("one") << 1 << QSize(1346, 640) << 1;
    QTest::newRow("3 in a wide strip") << 3 << QSize(1346, 200) << 3;
    // No count fits: as many minimum tiles across as there is room for, rows scroll.
    QTest::newRow("32 on 1366: scroll") << 32 << QSize(1346, 640) << 5;
    QTest::newRow("narrower than a tile") << 5 << QSize(100, 100) << 1;
    QTest::newRow("scale 2 (683 wide)") << 16 << QSize(663, 280) << 2;
}

void TestLineTile::columns()
{
    QFETCH(int, count);
    QFETCH(QSize, area);
    QFETCH(int, columns);
    QCOMPARE(LineGrid::columnsFor(count, area, QSize(240, 135)), columns);
}

void TestLineTile::gridFillsOrScrolls_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("scrolls");
    QTest::newRow("4") << 4 << false;
    QTest::newRow("16") << 16 << false;
    QTest::newRow("32") << 32 << true;
}

void TestLineTile::gridFillsOrScrolls()
{
    QFETCH(int, count);
    QFETCH(bool, scrolls);
    LineGrid grid;
    QList<LineTile *> tiles;
    for (int i = 0; i < count; ++i)
        tiles << new LineTile(QStringLiteral("/dev/rig/s%1").arg(i), QString(), nullptr);
    grid.setTiles(tiles);
    const QSize area(1346, 640);
    grid.setArea(area);
    const QSize min = grid.minimumTileSize();
    QVERIFY2(min.width() * 4 <= area.width() && min.height() * 4 <= area.height(),
             "16 minimum tiles must fit the view at 1366×768");
    QCOMPARE(grid.height() > area.height(), scrolls);
    QRect all;
    for (const LineTile *t : grid.tiles()) {
        QVERIFY(t->width() >= min.width() - 6 && t->height() >= min.height() - 6);
        all |= t->geometry();
        QVERIFY(grid.rect().contains(t->geometry()));
    }
    // Tiles never overlap.
    for (int i = 0; i < count; ++i)
        for (int j = i + 1; j < count; ++j)
            QVERIFY(!grid.tiles()[i]->geometry().intersects(grid.tiles()[j]->geometry()));
    if (!scrolls)
        QVERIFY(QRect(QPoint(0, 0), area).contains(all));
}

QTEST_MAIN(TestLineTile)
#include "tst_linetile.moc"
