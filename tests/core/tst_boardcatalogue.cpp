// SPDX-License-Identifier: Apache-2.0
#include "boardcatalogue.h"
#include "boardfile.h"

#include <QtTest>

// Runs the shipped boards file through BoardCatalogue, and small inline board files through
// BoardFile::parse and BoardFile::read, checking loaded rows, refused rows, clashes, lookups,
// instruction pages and translated steps.
class TstBoardCatalogue : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void table();
    void shippedRowsComplete();
    void brokenRows_data();
    void brokenRows();
    void clashes();
    void unreadableFiles_data();
    void unreadableFiles();
    void lookups_data();
    void lookups();
    void idFromName_data();
    void idFromName();
    void pages_data();
    void pages();
    void germanSteps();
};

void TstBoardCatalogue::initTestCase()
{
    // No user's boards.d: the shipped file alone.
    QStandardPaths::setTestModeEnabled(true);
    // Unsetting this keeps a folder named in the shell from adding rows, which would change the
    // counts that table() checks.
    qunsetenv("QUORFLASH_BOARDS_DIR");
}

void TstBoardCatalogue::table()
{
    // An empty list proves that every shipped row parsed, so a broken row in the shipped file
    // fails here before the counts are compared.
    QCOMPARE(BoardCatalogue::problems(), QStringList());
    QCOMPARE(boardCatalogue().size(), 18);
    QSet<int> ids;
    for (const BoardInfo &c : boardCatalogue())
        ids.insert(c.boardId);
    // Comparing the set size with 18 catches duplicate ids. Id 0 must stay free because lookups()
    // expects getBoard(0) to be empty, with the placeholder name "Unknown Board 0".
    QCOMPARE(ids.size(), 18);
    QVERIFY(!ids.contains(0));
    // Order fixes the creator's board box.
    QCOMPARE(boardCatalogue().first().name, QString("Wren"));
    QCOMPARE(boardCatalogue().last().name, QString("Tern"));
    // at() indexes by position in file order, while getBoard() looks up by board id, so the two
    // keys differ.
    const BoardInfo osprey = boardCatalogue().at(5);
    QCOMPARE(osprey.name, QString("Osprey"));
    QCOMPARE(osprey.mcuName, QString("MB91F353"));
    QCOMPARE(osprey.cpuType, 355);
    // The u suffix makes the literal unsigned to match the field, since QCOMPARE needs both sides
    // to have the same type.
    QCOMPARE(osprey.ramAddress, 0x3E400u);
    QCOMPARE(osprey.flasher, QString("flasher-355.bin"));
    const BoardInfo mb465 = getBoard(10);
    QCOMPARE(mb465.name, QString("MB91F465"));
    QCOMPARE(mb465.flashEnd, 0x14FFFFu);
    QCOMPARE(mb465.flasher, QString("flasher-465.bin"));
    QCOMPARE(getBoard(9).flasher, QString("flasher-662.bin")); // Puffin: its own MCU's
    // Board 13 is Merlin, which has instruction pages but no MCU, so cpuType stays 0.
    QVERIFY(getBoard(13).mcuName.isEmpty());
    QCOMPARE(getBoard(13).cpuType, 0);
    // The image board types are rows of the same file, some without a board id.
    QStringList imageBoards;
    // rows() is used rather than boardCatalogue() because some image board rows have no board id
    // and would be missing from the catalogue.
    for (const BoardInfo &b : BoardCatalogue::rows()) {
        if (b.hasImageBoard())
            imageBoards << QStringLiteral("%1=%2").arg(b.name).arg(b.boardType(), 0, 16);
    }
    // The order follows the rows in the file, and boardType() is printed in hex, so "Heron=10001"
    // means a boardType() of 0x10001.
    QCOMPARE(imageBoards,
             QStringList({ "Heron=10001", "Plover=40004", "Harrier=20002", "Merlin=70001",
                           "Wren V5=10006", "Wren V4=10007", "Finch V2=4000d", "Tern=30003",
                           "Godwit=20003", "Finch=4000c", "Lapwing=40005" }));
}

// Every shipped board has what a run needs: steps before and after in the translation
// catalogue, and for an MCU a loader type, a flasher program and sane addresses. (That each
// one flashes onto quorsim is tst_mcu_e2e's.)
void TstBoardCatalogue::shippedRowsComplete()
{
    // Each step must be one of these strings so that germanSteps() can find a translation for it.
    const QStringList known = BoardCatalogue::translatedSteps();
    for (const BoardInfo &b : boardCatalogue()) {
        // origin is "file:line", as brokenRows() shows with "my.conf:4", so a failure names the
        // row at fault.
        QVERIFY2(!b.before.isEmpty() && !b.after.isEmpty(), qPrintable(b.origin));
        // Walks the before pages and the after pages through pointers, so both lists are checked
        // by the same loop.
        for (const QList<StepPage> *pages : { &b.before, &b.after }) {
            for (const StepPage &page : *pages) {
                for (const QString &step : page.steps)
                    QVERIFY2(known.contains(step), qPrintable(b.origin + ": " + step));
                QVERIFY2(page.picture.isEmpty() || page.picture.startsWith(":icons/"),
                         qPrintable(b.origin));
            }
        }
        // Rows without an MCU only need steps, so the loader, flasher and address checks apply to
        // MCU rows alone.
        if (b.mcuName.isEmpty())
            continue;
        QVERIFY2(BoardFile::knownCpuType(b.cpuType), qPrintable(b.origin));
        // The flasher name follows cpuType. For example, Osprey's 355 gives "flasher-355.bin", and
        // type 273 is the one exception, using "flasher-272.bin".
        QCOMPARE(b.flasher,
                 QStringLiteral("flasher-%1.bin").arg(b.cpuType == 273 ? 272 : b.cpuType));
        // The end must have its low nine bits all set. For example, 0x14FFFF & 0x1FF = 0x1FF.
        QVERIFY2(b.flashStart < b.flashEnd && (b.flashEnd & 0x1FF) == 0x1FF, qPrintable(b.origin));
    }
}

// Each broken row is refused by its own line; the sound rows around it still load.
void TstBoardCatalogue::brokenRows_data()
{
    // Each case holds the broken row's text and a substring that the single reported problem must
    // contain.
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("reason");
    // These fragments are valid on their own and end in a space, so each case breaks exactly one
    // rule by adding or changing one part.
    const QString mcu = "mcu=MB91F467 type=467 ram=0x30000 flash=0x40000-0x14FFFF "
                        "flasher=flasher-467.bin ";
    const QString steps = "before=\"Step one.\" after=\"Done.\" ";
    QTest::newRow("no id") << "name=A " + mcu + steps << "id is missing";
    QTest::newRow("id zero") << "id=0 name=A " + mcu + steps << "id '0' is not a number";
    QTest::newRow("id too big") << "id=70000 name=A " + mcu + steps << "id '70000'";
    QTest::newRow("no name") << "id=50 " + mcu + steps << "name is missing";
    // "Unknown Board N" is what getBoardHWString returns for ids without a row, and
    // getBoardIdFromName maps it back, so a real row with that name would make the round trip
    // ambiguous.
    QTest::newRow("reserved name")
        << "id=50 name=\"Unknown Board 50\" " + mcu + steps << "is reserved";
    QTest::newRow("unknown key") << "id=50 name=A colour=red " + mcu + steps
                                 << "unknown key 'colour'";
    QTest::newRow("twice") << "id=50 name=A name=B " + mcu + steps << "name is given twice";
    QTest::newRow("not key=value")
        << "id=50 name=A jumper " + mcu + steps << "'jumper' is not key=value";
    // The quote opens at the end of the line and is never closed before the row ends.
    QTest::newRow("open quote") << "id=50 name=A " + mcu + steps + "hw=\"3"
                                << "the quote of hw is not closed";
    QTest::newRow("unknown type")
        << "id=50 name=A mcu=MB91F999 type=999 ram=0x30000 flash=0x40000-0x14FFFF "
           "flasher=f.bin "
            + steps
        << "type '999' is no MCU type";
    QTest::newRow("flash backwards")
        << "id=50 name=A mcu=MB91F467 type=467 ram=0x30000 flash=0x14FFFF-0x40000 "
           "flasher=f.bin "
            + steps
        << "flash '0x14FFFF-0x40000'";
    // 0x50000 falls between 0x40000 and 0x14FFFF.
    QTest::newRow("ram in flash")
        << "id=50 name=A mcu=MB91F467 type=467 ram=0x50000 flash=0x40000-0x14FFFF "
           "flasher=f.bin "
            + steps
        << "ram lies inside the flash range";
    QTest::newRow("no flasher")
        << "id=50 name=A mcu=MB91F467 type=467 ram=0x30000 flash=0x40000-0x14FFFF " + steps
        << "flasher is missing";
    // The copy is needed because replace() changes its string in place and mcu is const.
    QTest::newRow("flasher path") << "id=50 name=A "
            + QString(mcu).replace("flasher-467.bin", "../x.bin")
            + steps << "flasher '../x.bin' is not a plain file name";
    QTest::newRow("mcu part without mcu")
        << "id=50 name=A type=467 " + steps << "type needs an mcu";
    QTest::newRow("no before") << "id=50 name=A after=\"Done.\""
                               << "before is missing";
    QTest::newRow("no after") << "id=50 name=A before=\"Go.\""
                              << "after is missing";
    // Pages are split at '|', so " | " gives a first page holding only blanks.
    QTest::newRow("empty page") << "id=50 name=A before=\" | \" after=\"Done.\""
                                << "before page without a step";
    QTest::newRow("stray picture")
        << "id=50 name=A picture=:icons/x.jpg " + steps << "picture ':icons/x.jpg' follows no";
    QTest::newRow("image board alone")
        << "id=50 name=A image-board=9.1 " + steps << "image-board and image-types go together";
    QTest::newRow("image type twice") << "id=50 name=A image-board=9.1 image-types=\"1 A | 1 B\" "
            + steps << "image type id 1 is given twice";
    // Without an id, a row may carry only its name and image board data, so the hw key is what
    // makes it fail.
    QTest::newRow("image-only row with more") << "name=A hw=3 image-board=9.1 image-types=\"1 A\""
                                              << "a row without id holds only";
}

void TstBoardCatalogue::brokenRows()
{
    QFETCH(QString, row);
    QFETCH(QString, reason);
    const QByteArray text = "# a user's boards\n"
                            "id=60 name=Good before=\"Go.\" after=\"Done.\"\n"
        + row.toUtf8()
        + "\n"
          "id=61 name=Also \\\n"
          "    before=\"Go.\" after=\"Done.\"\n";
    QList<BoardInfo> boards;
    QStringList problems;
    BoardFile::parse(text, "my.conf", &boards, &problems);
    // Exactly one problem shows that the broken row does not spill into the rows around it.
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems.first().startsWith("my.conf:3: ") && problems.first().contains(reason),
             qPrintable(problems.first()));
    QCOMPARE(boards.size(), 2);
    QCOMPARE(boards.at(1).name, QString("Also"));
    // A continued row takes the line where it starts as its origin, not the line of the
    // continuation.
    QCOMPARE(boards.at(1).origin, QString("my.conf:4"));
}

// A user's row may not take a shipped board's id, name or image board type.
void TstBoardCatalogue::clashes()
{
    // Parsing appends to the shipped rows, so each new row is checked against them.
    QList<BoardInfo> boards = BoardCatalogue::rows();
    QStringList problems;
    // Row 1 takes Plover's id 3 and row 2 its name in lower case, and row 3 claims Plover's image
    // board. Row 4 reuses the name Gannet, which is still free because row 1 was refused.
    BoardFile::parse("id=3 name=Gannet before=\"Go.\" after=\"Done.\"\n"
                     "id=41 name=plover before=\"Go.\" after=\"Done.\"\n"
                     "id=42 name=Gull image-board=4.4 image-types=\"1 A\" before=\"Go.\" "
                     "after=\"Done.\"\n"
                     "id=43 name=Gannet before=\"Go.\" after=\"Done.\"\n",
                     "u.conf", &boards, &problems);
    QCOMPARE(problems.size(), 3);
    QVERIFY2(problems.at(0).startsWith("u.conf:1: id 3 is Plover already (")
                 && problems.at(0).contains("boards.conf:"),
             qPrintable(problems.at(0)));
    // The name clash ignores case, unlike getBoardIdFromName, which maps "wren" to 0.
    QVERIFY2(problems.at(1).startsWith("u.conf:2: name Plover is taken"),
             qPrintable(problems.at(1)));
    QVERIFY2(problems.at(2).startsWith("u.conf:3: image-board 4.4 is Plover's"),
             qPrintable(problems.at(2)));
    // Only the fourth row is accepted, so it ends the list with its own id, 43.
    QCOMPARE(boards.last().name, QString("Gannet"));
    QCOMPARE(boards.last().boardId, 43);
}

// What is no board file is one problem, at once: a pipe or a device is never read.
void TstBoardCatalogue::unreadableFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "missing"
                             << "cannot be read (";
    // The limit is checked before reading, so the file's content never matters.
    QTest::newRow("over 1 MiB") << "big"
                                << "cannot be read (over 1 MiB)";
    QTest::newRow("a device") << "device"
                              << "cannot be read (not a plain file)";
#ifdef Q_OS_UNIX
    QTest::newRow("a pipe") << "pipe"
                            << "cannot be read (not a plain file)";
#endif
}

void TstBoardCatalogue::unreadableFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    // For "missing", nothing is created, so b.conf does not exist inside the new folder.
    QTemporaryDir dir;
    QString path = dir.filePath("b.conf");
    if (kind == "big") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 1048577 bytes is one byte over the 1 MiB limit.
        QVERIFY(f.write(QByteArray(1024 * 1024 + 1, '#')) > 0);
    } else if (kind == "device") {
        // Reading /dev/zero would never reach an end, so it must be refused by kind and not by its
        // size.
        path = "/dev/zero";
        if (!QFileInfo::exists(path))
            QSKIP("no /dev/zero here");
    } else if (kind == "pipe") {
        // Opening a FIFO for reading blocks until a writer appears, so this case hangs unless
        // read() refuses the path before opening it.
        QCOMPARE(QProcess::execute("mkfifo", { path }), 0);
    }
    QList<BoardInfo> boards;
    QStringList problems;
    BoardFile::read(path, &boards, &problems);
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems.first().startsWith(path + ":0: " + reason), qPrintable(problems.first()));
    // A refused file adds no rows at all.
    QVERIFY(boards.isEmpty());
}

void TstBoardCatalogue::lookups_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("hw");
    QTest::addColumn<bool>("known");
    // Ids without a row, at 0 and beyond the last id 18, get a placeholder name with the id in it.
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
    // For an unknown id, getBoard returns an empty BoardInfo rather than failing.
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
    // The lookup by name is case-sensitive.
    QTest::newRow("other case") << "wren" << 0;
    // A placeholder maps back to an id only when a number follows "Unknown Board ".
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

// The pictures list has one entry per page, and the entry is an empty string when the page shows
// no picture.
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
    // Step numbers run on across pages, so the second page starts at 4 after the extra check step.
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
    QTest::newRow("merlin before")
        << 13 << false
        << QStringList { "1. Connect the power and the serial port.\n2. Press \"Start!\" to begin "
                         "the flash process." }
        << QStringList { "" };
    // An unknown board still yields one page, with empty text and picture, rather than no pages.
    QTest::newRow("unknown board before")
        << 42 << false << QStringList { "" } << QStringList { "" };
    QTest::newRow("wren after") << 1 << true
                                << QStringList { "Successfully flashed!\nDisconnect the Wren from "
                                                 "power.\nRemove the program jumper." }
                                << QStringList { ":icons/3-wren.jpg" };
    QTest::newRow("finch 273 after")
        << 7 << true
        << QStringList { "Successfully flashed!\nDisconnect the Finch 273 from power.\nRemove the "
                         "program jumper." }
        << QStringList { ":icons/3-finch.jpg" };
    // Plover's after page reuses the picture from its before page.
    QTest::newRow("plover after")
        << 3 << true << QStringList { "Successfully flashed!\nDisconnect the Plover from power." }
        << QStringList { ":icons/1-plover.jpg" };
    QTest::newRow("tern after") << 18 << true
                                << QStringList { "Successfully flashed!\nDisconnect the Tern from "
                                                 "power." }
                                << QStringList { "" };
}

void TstBoardCatalogue::pages()
{
    QFETCH(int, id);
    QFETCH(bool, after);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, pictures);
    // The after flag selects between the after pages and the before pages of the board with this
    // id.
    const QList<InstructionPage> pages = instructionPages(id, after);
    QStringList gotTexts, gotPictures;
    for (const InstructionPage &p : pages) {
        gotTexts << p.text;
        gotPictures << p.picture;
    }
    QCOMPARE(gotTexts, texts);
    QCOMPARE(gotPictures, pictures);
}

// The shipped steps read from the file are shown in German through the catalogue.
void TstBoardCatalogue::germanSteps()
{
    QTranslator german;
    // QUOR_BINARY_DIR points at the build tree, where the compiled German catalogue is expected.
    QVERIFY(german.load(qEnvironmentVariable("QUOR_BINARY_DIR")
                        + "/share/quorflash/translations/quorflash_de.qm"));
    QCoreApplication::installTranslator(&german);
    // The guard removes the translator even when a QVERIFY below returns early, so the German text
    // does not stay installed.
    const auto remove = qScopeGuard([&] { QCoreApplication::removeTranslator(&german); });
    // QTranslator::translate returns an empty string when there is no entry, so each shipped step
    // must be present under the "QuorFlash" context.
    for (const QString &step : BoardCatalogue::translatedSteps())
        QVERIFY2(!german.translate("QuorFlash", step.toUtf8().constData()).isEmpty(),
                 qPrintable(step));
    const QList<InstructionPage> pages = instructionPages(5, false);
    QCOMPARE(pages.size(), 1);
    // Numbered across the translated steps, the board's name in place.
    const QString text = pages.first().text;
    // The numbers are added outside the translated strings and the board name is put into the
    // German text. The last step is compared with the translator's own output, so that step's
    // wording can change without breaking the test.
    QVERIFY2(text.startsWith("1. ") && text.contains(" das Heron von der Stromversorgung.\n2. ")
                 && text.contains("Programmier-Jumper auf die gezeigten Pins.\n3. ")
                 && text.endsWith(
                     "\n4. "
                     + german.translate("QuorFlash",
                                        "Connect the power within 15 seconds to start flashing.")),
             qPrintable(text));
}

// A QCoreApplication is enough here, because no widget is created.
QTEST_GUILESS_MAIN(TstBoardCatalogue)
#include "tst_boardcatalogue.moc"
