// SPDX-License-Identifier: Apache-2.0
#include "boardcatalogue.h"

#include <QCoreApplication>

namespace {

CPUInfo board(const char *name, const char *mcu, int cpuType, int id, int hw, u32 ram, u32 start,
              u32 end)
{
    CPUInfo c;
    c.name = QString::fromLatin1(name);
    c.mcuName = QString::fromLatin1(mcu);
    c.cpuType = cpuType;
    c.boardId = id;
    c.hwCode = hw;
    c.ramAddress = ram;
    c.flashStart = start;
    c.flashEnd = end;
    return c;
}

QString tr(const char *text)
{
    return QCoreApplication::translate("QuorFlash", text);
}

} // namespace

const QList<CPUInfo> &boardCatalogue()
{
    static const QList<CPUInfo> boards = {
        board("Wren", "MB91F272", 272, 1, 0, 0x3E000, 0xC0000, 0xFFFFF),
        board("Heron", "MB91F273", 273, 5, 1, 0x3E000, 0x80000, 0xFFFFF),
        board("Finch 272", "MB91F272", 272, 2, 0, 0x3E000, 0xC0000, 0xFFFFF),
        board("Finch 273", "MB91F273", 273, 7, 0, 0x3E000, 0x80000, 0xFFFFF),
        board("Plover", "MB91F467", 467, 3, 4, 0x30000, 0x40000, 0x14FFFF),
        board("Osprey", "MB91F353", 355, 4, 0, 0x3E400, 0x80000, 0xFFFFF),
        board("Harrier", "MB91F467", 467, 6, 2, 0x30000, 0x40000, 0x14FFFF),
        board("Kestrel", "MB91F467", 467, 11, 6, 0x30000, 0x40000, 0x14FFFF),
        board("Osprey V2", "MB91F467", 467, 8, 5, 0x30000, 0x40000, 0x14FFFF),
        board("Puffin", "MB91F662", 662, 9, 0, 0x34000, 0x80000, 0xFFFFF),
        board("MB91F465", "MB91F465", 465, 10, 0, 0x34000, 0x80000, 0x14FFFF),
        board("Egret", "MB91F467", 467, 12, 7, 0x30000, 0x40000, 0x14FFFF),
        board("Merlin", "", 0, 13, 0, 0, 0, 0),
        board("Wren V5", "MB91F467", 467, 14, 8, 0x30000, 0x40000, 0x14FFFF),
        board("Wren V4", "MB91F467", 467, 15, 11, 0x30000, 0x40000, 0x14FFFF),
        board("Auk", "MB91F662", 662, 16, 0, 0x34000, 0x80000, 0xFFFFF),
        board("Finch V2", "MB91F467", 467, 17, 12, 0x30000, 0x40000, 0x14FFFF),
        board("Tern", "MB91F467", 467, 18, 3, 0x30000, 0x40000, 0x14FFFF),
    };
    return boards;
}

CPUInfo getBoard(const QList<CPUInfo> &boards, int id)
{
    for (const CPUInfo &c : boards) {
        if (c.boardId == id)
            return c;
    }
    return CPUInfo();
}

QString getBoardHWString(const QList<CPUInfo> &boards, int id)
{
    for (const CPUInfo &c : boards) {
        if (c.boardId == id)
            return c.name;
    }
    return QStringLiteral("Unknown Board %1").arg(id);
}

int getBoardIdFromName(const QList<CPUInfo> &boards, const QString &name)
{
    for (const CPUInfo &c : boards) {
        if (c.name == name)
            return c.boardId;
    }
    static const QString prefix = QStringLiteral("Unknown Board ");
    if (name.startsWith(prefix))
        return name.mid(prefix.size()).toInt(); // 0 when not a number
    return 0;
}

QList<InstructionPage> instructionPages(const QList<CPUInfo> &boards, int boardId, bool after)
{
    const QString name = getBoard(boards, boardId).name;
    const QString S = tr("Successfully flashed!\n");
    const QString D = tr("Disconnect the ") + name + tr(" from power.\n");
    const QString R = tr("Remove the program jumper.");
    const QString P = tr("Place the program jumper on the shown pins.");
    const QString C = tr("Connect the power and the serial port.\n");
    const QString G = tr("Press \"Start!\" to begin the flash process.");
    const QString T3 = tr("2. Connect the serial port and press \"Start!\".\n3. Connect the power "
                          "within 15 seconds to start flashing.");
    const QString T4 = tr("\n3. Connect the serial port and press \"Start!\".\n4. Connect the "
                          "power within 15 seconds to start flashing.");

    QList<InstructionPage> pages;
    if (after) {
        switch (boardId) {
        case 1:
            pages << InstructionPage { S + D + R, QStringLiteral(":icons/3-wren.jpg") };
            break;
        case 2:
        case 7:
            pages << InstructionPage { S + D + R, QStringLiteral(":icons/3-finch.jpg") };
            break;
        case 3:
            pages << InstructionPage { S + D, QStringLiteral(":icons/1-plover.jpg") };
            break;
        case 4:
            pages << InstructionPage { S + D + R, QStringLiteral(":icons/3-osprey.jpg") };
            break;
        case 5:
            pages << InstructionPage { S + D + R, QStringLiteral(":icons/3-heron.jpg") };
            break;
        case 6:
            pages << InstructionPage { S + D, QString() };
            break;
        case 16:
            pages << InstructionPage { S + D + R, QStringLiteral(":icons/3-auk.jpg") };
            break;
        default:
            pages << InstructionPage();
            break;
        }
        return pages;
    }

    const QString n1 = QStringLiteral("1. "), n2 = QStringLiteral("2. "),
                  n3 = QStringLiteral("3. "), n4 = QStringLiteral("4. "),
                  n5 = QStringLiteral("5. ");
    switch (boardId) {
    case 1:
        pages << InstructionPage { n1 + D + n2 + P, QStringLiteral(":icons/1-wren.jpg") }
              << InstructionPage { n3 + C + n4 + G, QStringLiteral(":icons/2-wren.jpg") };
        break;
    case 2:
        pages << InstructionPage { n1 + D + n2 + P, QStringLiteral(":icons/1-finch.jpg") }
              << InstructionPage { n3 + C + n4 + G, QStringLiteral(":icons/2-finch.jpg") };
        break;
    case 3:
        pages << InstructionPage { n1 + D + T3, QStringLiteral(":icons/1-plover.jpg") };
        break;
    case 4:
        pages << InstructionPage { n1 + D + n2 + P, QStringLiteral(":icons/1-osprey.jpg") }
              << InstructionPage { n3 + C + n4 + G, QStringLiteral(":icons/2-osprey.jpg") };
        break;
    case 5:
        pages << InstructionPage { n1 + D + n2 + P + T4, QStringLiteral(":icons/1-heron.jpg") };
        break;
    case 6:
        pages << InstructionPage { n1 + D + T3, QString() };
        break;
    case 7:
        pages << InstructionPage { QStringLiteral("1. Check for MCU Type 273\n2. ") + D + n3 + P,
                                   QStringLiteral(":icons/1-finch.jpg") }
              << InstructionPage { n4 + C + n5 + G, QStringLiteral(":icons/2-finch.jpg") };
        break;
    case 16:
        pages << InstructionPage { n1 + D + n2 + P, QStringLiteral(":icons/1-auk.jpg") }
              << InstructionPage { n3 + C + n4 + G, QStringLiteral(":icons/2-auk.jpg") };
        break;
    default:
        pages << InstructionPage();
        break;
    }
    return pages;
}
