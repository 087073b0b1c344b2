// SPDX-License-Identifier: Apache-2.0
#include "boardtypes.h"

BoardInfo::BoardInfo(const QString &name, int family, int model,
                     const QList<ImageTypeEntry> &imageTypes)
    : name(name)
    , family(family)
    , model(model)
    , imageTypes(imageTypes)
{
}

BoardInfo::~BoardInfo() = default;

const QList<BoardInfo> &boardTypes()
{
    static const QList<BoardInfo> types = {
        { QStringLiteral("Heron"),
          1,
          1,
          { { 0, QStringLiteral("DVB-T") },
            { 1, QStringLiteral("DVB-T2") },
            { 2, QStringLiteral("DVB-C") },
            { 3, QStringLiteral("DVB-C2") },
            { 4, QStringLiteral("DVB-S") },
            { 5, QStringLiteral("DVB-S2") },
            { 6, QStringLiteral("ATSC") },
            { 7, QStringLiteral("Encoder") },
            { 10, QStringLiteral("AWGN") },
            { 11, QStringLiteral("DVB-C X2") },
            { 12, QStringLiteral("DVB-T X2") },
            { 13, QStringLiteral("DVB-S2 BB") } } },
        { QStringLiteral("Wren V4"),
          1,
          7,
          { { 0, QStringLiteral("Encoder") },
            { 7, QStringLiteral("DVB-S") },
            { 8, QStringLiteral("DVB-S/S2") } } },
        { QStringLiteral("Wren V5"),
          1,
          6,
          { { 0, QStringLiteral("Encoder") },
            { 2, QStringLiteral("AWGN") },
            { 3, QStringLiteral("DVB-T") },
            { 4, QStringLiteral("DVB-T2") },
            { 5, QStringLiteral("DVB-C") },
            { 6, QStringLiteral("DVB-C2") },
            { 9, QStringLiteral("ATSC") },
            { 10, QStringLiteral("QAM") },
            { 11, QStringLiteral("ISDB-T") },
            { 12, QStringLiteral("DVB-S2 BB") } } },
        { QStringLiteral("Harrier"), 2, 2, { { 0, QStringLiteral("Encoder") } } },
        { QStringLiteral("Godwit"), 2, 3, { { 0, QStringLiteral("Encoder") } } },
        { QStringLiteral("Plover"),
          4,
          4,
          { { 0, QStringLiteral("FPGA") }, { 1, QStringLiteral("Encoder") } } },
        { QStringLiteral("Finch"),
          4,
          12,
          { { 0, QStringLiteral("FPGA") }, { 6, QStringLiteral("Encoder") } } },
        { QStringLiteral("Lapwing"),
          4,
          5,
          { { 0, QStringLiteral("FPGA") }, { 1, QStringLiteral("Encoder") } } },
        { QStringLiteral("Merlin"),
          7,
          1,
          { { 0, QStringLiteral("Bootloader") }, { 1, QStringLiteral("Application") } } },
        { QStringLiteral("Finch V2"),
          4,
          13,
          { { 0, QStringLiteral("FPGA") }, { 1, QStringLiteral("Encoder") } } },
        { QStringLiteral("Tern"),
          3,
          3,
          { { 0, QStringLiteral("FPGA") }, { 1, QStringLiteral("Encoder") } } },
    };
    return types;
}

int findBoardType(const QString &name)
{
    const QList<BoardInfo> &types = boardTypes();
    for (int i = 0; i < types.size(); ++i) {
        if (types.at(i).name == name)
            return i;
    }
    // Scripts written for the names without a blank ("FinchV2") keep working.
    const QString squeezed = QString(name).remove(QLatin1Char(' '));
    for (int i = 0; i < types.size(); ++i) {
        if (QString(types.at(i).name)
                .remove(QLatin1Char(' '))
                .compare(squeezed, Qt::CaseInsensitive)
            == 0)
            return i;
    }
    return -1;
}

int findImageType(const BoardInfo &board, const QString &name)
{
    for (int i = 0; i < board.imageTypes.size(); ++i) {
        if (board.imageTypes.at(i).name == name)
            return i;
    }
    return -1;
}
