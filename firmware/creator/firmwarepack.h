// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "qfwheader.h"
#include "quortypes.h"
#include "srecords.h"

#include <QString>

class ImageInfo;
class QFWWriter;

// The packing steps of a firmware container, shared by the creator dialog and the command
// line so that both write the same bytes. Texts are the creator's own (context "Creator").
namespace FirmwarePack {

const int SectorSize = 512;

// "major.minor": major read as decimal; minor as decimal for the file name and as hexadecimal
// for the header. A part that is not a number counts as 0; without a "." the minor is 0.
struct Version
{
    uint major = 0;
    uint minorDec = 0;
    uint minorHex = 0;
};
Version parseVersion(const QString &text);
// False (with a message) when the version does not fit the header's two bytes.
bool checkVersion(const QString &text, QString *message);

// The part of the required tool version before its first ".", 0 when empty.
uint requiredMajor(const QString &text);
// What the creator proposes for the required tool version: images need tool version 2.
QString requiredText(bool hasImages);

// The code in Latin-1 up to its first zero byte.
QByteArray codeBytes(const QString &text);

QFWHeader makeHeader(int boardId, const QString &version, const QString &code,
                     const QString &required);

// Board name, then ".v<major>.<minor>.<code>.qfw", with characters unsafe in file names replaced
// as in store names.
QString defaultFileName(const QString &boardName, const QString &version, const QString &code);

// The message for a field of an image's settings that holds no valid value ("filename",
// "version", "encryption key id", "encryption key", "load address", "entry address"): the
// field and what it takes.
QString invalidField(const QString &field);

enum Status {
    Ok,
    Failed, // reported in message; the container goes on without this part
    WriteError // the output device failed; the container is lost
};

// The MCU part from sectors already read: flasher program (the file at flasherPath), sector
// list, and the info text when not empty. Nothing is written when the flasher is missing.
Status writeMcuPart(QFWWriter &writer, const SectorMap &sectors, const QString &flasherPath,
                    const QString &info, QString *message);

// One entry of the image list: with a record the file is a binary coded into a type-5 block;
// without one it already consists of container blocks and is copied unchanged.
Status writeImage(QFWWriter &writer, const QString &path, const ImageInfo *info, QString *message);

} // namespace FirmwarePack
