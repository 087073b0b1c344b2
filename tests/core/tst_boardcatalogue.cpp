// SPDX-License-Identifier: Apache-2.0
#include "boardcatalogue.h"

#include <QtTest>

class TstBoardCatalogue : public QObject
{
    Q_OBJECT
private slots:
    void table();
    void lookups_data();
    void lookups();
    void idFromName_data();
    void idFromName();
    void pages_data();
    void pages();
};

void TstBoardCatalogue::table()
{
    QCOMPARE(boardCatalogue().size(), 18);
    QSet<int> ids;
    for (const CPUInfo &c : boardCatalogue())
        ids.insert(c.boardId);
    QCOMPARE(ids.size(), 18);
    QVERIFY(!ids.contains(0));
    // Order fixes the creator's board box.
    QCOMPARE(boardCatalogue().first().name, QString("Wren"));
    QCOMPARE(boardCatalogue().last().name, QString("Tern"));
    const CPUInfo osprey = boardCatalogue().at(5);
    QCOMPARE(osprey.name, QString("Osprey"));
    QCOMPARE(osprey.mcuName, QString("MB91F353"));
    QCOMPARE(osprey.cpuType, 355);
    QCOMPARE(osprey.ramAddress, 0x3E400u);
    const CPUInfo mb465 = getBoard(10);
    QCOMPARE(mb465.name, QString("MB91F465"));
    QCOMPARE(mb465.flashEnd, 0x14FFFFu);
    QVERIFY(getBoard(13).mcuName.isEmpty());
    QCOMPARE(getBoard(13).cpuType, 0);
}

void TstBoardCatalogue::lookups_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("hw");
    QTest::addColumn<bool>("known");
    QTest::newRow("0") << 0 << "Unknown Board 0" << false;
    QTest::newRow("1") << 1 << "Wren" << true;
    QTest::newRow("7") << 7 << "Finch 273" << true;
    QTest::newRow("18") << 18 << "Tern" << true;
    QTest::newRow("19") << 19 << "Unknown Board 19" << false;
    QTest::newRow("42") << 42 << "Unknown Board 42" << false;
}

void TstBoardCatalogue::lookups()
{
    QFETCH(int, id);
    QFETCH(QString, hw);
    QFETCH(bool, known);
    QCOMPARE(getBoard(id).isEmpty(), !known);
    QCOMPARE(getBoardHWString(id), hw);
    // Inverse for catalogue boards and placeholders alike.
    QCOMPARE(getBoardIdFromName(hw), id);
}

void TstBoardCatalogue::idFromName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("id");
    QTest::newRow("board") << "Osprey V2" << 8;
    QTest::newRow("other case") << "wren" << 0;
    QTest::newRow("placeholder with letter") << "Unknown Board x" << 0;
    QTest::newRow("placeholder lower case") << "unknown Board 5" << 0;
    QTest::newRow("neither") << "Albatross" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TstBoardCatalogue::idFromName()
{
    QFETCH(QString, name);
    QFETCH(int, id);
    QCOMPARE(getBoardIdFromName(name), id);
}

void TstBoardCatalogue::pages_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("after");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("pictures");
    QTest::newRow("wren before") << 1 << false
                                 << QStringList { "1. Disconnect the Wren from power.\n2. Place "
                                                  "the program jumper on the shown pins.",
                                                  "3. Connect the power and the serial port.\n4. "
                                                  "Press \"Start!\" to begin the flash process." }
                                 << QStringList { ":icons/1-wren.jpg", ":icons/2-wren.jpg" };
    QTest::newRow("plover before")
        << 3 << false
        << QStringList { "1. Disconnect the Plover from power.\n2. Connect the serial port and "
                         "press \"Start!\".\n"
                         "3. Connect the power within 15 seconds to start flashing." }
        << QStringList { ":icons/1-plover.jpg" };
    QTest::newRow("heron before")
        << 5 << false
        << QStringList { "1. Disconnect the Heron from power.\n2. Place the program jumper on the "
                         "shown pins.\n"
                         "3. Connect the serial port and press \"Start!\".\n4. Connect the power "
                         "within 15 seconds to start flashing." }
        << QStringList { ":icons/1-heron.jpg" };
    QTest::newRow("finch 273 before")
        << 7 << false
        << QStringList { "1. Check for MCU Type 273\n2. Disconnect the Finch 273 from power.\n3. "
                         "Place the program jumper on the shown pins.",
                         "4. Connect the power and the serial port.\n5. Press \"Start!\" to begin "
                         "the flash process." }
        << QStringList { ":icons/1-finch.jpg", ":icons/2-finch.jpg" };
    QTest::newRow("harrier without picture")
        << 6 << false
        << QStringList { "1. Disconnect the Harrier from power.\n2. Connect the serial port and "
                         "press \"Start!\".\n"
                         "3. Connect the power within 15 seconds to start flashing." }
        << QStringList { "" };
    QTest::newRow("merlin before") << 13 << false << QStringList { "" } << QStringList { "" };
    QTest::newRow("wren after") << 1 << true
                                << QStringList { "Successfully flashed!\nDisconnect the Wren from "
                                                 "power.\nRemove the program jumper." }
                                << QStringList { ":icons/3-wren.jpg" };
    QTest::newRow("finch 273 after")
        << 7 << true
        << QStringList { "Successfully flashed!\nDisconnect the Finch 273 from power.\nRemove the "
                         "program jumper." }
        << QStringList { ":icons/3-finch.jpg" };
    QTest::newRow("plover after")
        << 3 << true << QStringList { "Successfully flashed!\nDisconnect the Plover from power.\n" }
        << QStringList { ":icons/1-plover.jpg" };
    QTest::newRow("tern after") << 18 << true << QStringList { "" } << QStringList { "" };
}

void TstBoardCatalogue::pages()
{
    QFETCH(int, id);
    QFETCH(bool, after);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, pictures);
    const QList<InstructionPage> pages = instructionPages(id, after);
    QStringList gotTexts, gotPictures;
    for (const InstructionPage &p : pages) {
        gotTexts << p.text;
        gotPictures << p.picture;
    }
    QCOMPARE(gotTexts, texts);
    QCOMPARE(gotPictures, pictures);
}

QTEST_GUILESS_MAIN(TstBoardCatalogue)
#include "tst_boardcatalogue.moc"
