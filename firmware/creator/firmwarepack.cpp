// SPDX-License-Identifier: Apache-2.0
#include "firmwarepack.h"

#include "imageinfo.h"
#include "logcategories.h"
#include "qfwblocktype.h"
#include "qfwfile.h"
#include "qfwname.h"
#include "qfwwriter.h"

#include <QCoreApplication>
#include <QFile>

namespace FirmwarePack {

namespace {

    // Uses the context "Creator", so these texts share translations with the dialog.
    QString tr(const char *text)
    {
        return QCoreApplication::translate("Creator", text);
    }

    // Takes the writer's own error text. The caller treats WriteError as the loss of the whole
    // container.
    Status writeFailed(const QFWWriter &writer, QString *message)
    {
        if (message)
            *message = writer.errorString();
        return WriteError;
    }

} // namespace

Version parseVersion(const QString &text)
{
    // A character outside Latin-1 becomes '?', so that part fails to parse and counts as 0.
    const QByteArray v = text.toLatin1();
    const int d = v.indexOf('.');
    Version r;
    r.major = (d < 0 ? v : v.left(d)).toUInt();
    if (d >= 0) {
        const QByteArray minor = v.mid(d + 1);
        // For example, "1.10" gives minorDec 10 and minorHex 0x10 (16). "1.a" gives minorDec 0 and
        // minorHex 10.
        r.minorDec = minor.toUInt();
        r.minorHex = minor.toUInt(nullptr, 16);
    }
    return r;
}

bool checkVersion(const QString &text, QString *message)
{
    const Version v = parseVersion(text);
    // Each part must fit one byte: "255.FF" passes, while "256.0" and "1.100" fail.
    if (v.major <= 0xFF && v.minorHex <= 0xFF)
        return true;
    if (message)
        *message = tr("Version %1 does not fit the firmware header (major 0-255, minor 00-FF)")
                       .arg(text);
    return false;
}

uint requiredMajor(const QString &text)
{
    const int d = text.indexOf(QLatin1Char('.'));
    // For example, "2.0" gives 2. ".0" leaves an empty part and so gives 0, and so does an empty
    // text.
    return (d < 0 ? text : text.left(d)).toUInt();
}

QString requiredText(bool hasImages)
{
    // ".0" makes requiredMajor() 0, so without images the header asks for tool major 0.
    return hasImages ? QStringLiteral("2.0") : QStringLiteral(".0");
}

QByteArray codeBytes(const QString &text)
{
    QByteArray code = text.toLatin1();
    // Cut at the first zero byte, so neither the header nor the file name carries it or anything
    // after it.
    const int zero = code.indexOf('\0');
    if (zero >= 0)
        code.truncate(zero);
    return code;
}

QFWHeader makeHeader(int boardId, const QString &version, const QString &code,
                     const QString &required)
{
    const Version v = parseVersion(version);
    QFWHeader h;
    // Each value is cut to one byte. The dialog has already checked the version with
    // checkVersion(), but a larger board id or required major would wrap.
    h.boardId = u8(boardId);
    h.minToolMajor = u8(requiredMajor(required));
    h.fwMajor = u8(v.major);
    h.fwMinor = u8(v.minorHex);
    // The header keeps at most four code bytes, while defaultFileName() uses the whole code.
    h.code = codeBytes(code).left(4);
    return h;
}

QString defaultFileName(const QString &boardName, const QString &version, const QString &code)
{
    // The code is typed freely: "A/BC" must not turn into a folder and a file "BC...".
    const Version v = parseVersion(version);
    return QFWName::sanitize(boardName
                             + QStringLiteral(".v%1.%2.%3.qfw")
                                   .arg(v.major)
                                   .arg(v.minorHex, 2, 16, QLatin1Char('0'))
                                   .arg(QString::fromLatin1(codeBytes(code))));
}

QString invalidField(const QString &field)
{
    QString valid;
    if (field == QLatin1String("filename"))
        valid = tr("the name of an existing file");
    else if (field == QLatin1String("version"))
        valid = tr("a whole number from 0 to 999999999");
    else if (field == QLatin1String("encryption key id"))
        valid = tr("a whole number from 1 to 999999999");
    else if (field == QLatin1String("encryption key"))
        valid = tr("32 hexadecimal digits (16 bytes)");
    else if (field.endsWith(QLatin1String(" address")))
        valid = tr("a hexadecimal number of 1 to 8 digits");
    const QString text = tr("Invalid data in field <%1>").arg(field);
    return valid.isEmpty() ? text : tr("%1: expected %2").arg(text, valid);
}

Status writeMcuPart(QFWWriter &writer, const SectorMap &sectors, const QString &flasherPath,
                    const QString &info, QString *message)
{
    QFile flasher(flasherPath);
    if (!flasher.exists() || !flasher.open(QIODevice::ReadOnly)) {
        if (message)
            *message = flasherPath + tr(" not found!");
        return Failed;
    }
    const QByteArray program = flasher.readAll();
    flasher.close();
    // The order is flasher, then sectors, then info. A failed flasher write skips the sectors, and
    // the writer's error describes the first failure.
    if (!writer.writeFlasher(program) || !writer.writeSectors(sectors))
        return writeFailed(writer, message);
    if (!info.isEmpty() && !writer.writeInfo(info))
        return writeFailed(writer, message);
    return Ok;
}

Status writeImage(QFWWriter &writer, const QString &path, const ImageInfo *info, QString *message)
{
    QFile file(path);
    if (!file.exists()) {
        if (message)
            *message = path + tr(" not found!");
        return Failed;
    }
    // An image that is there but unreadable must not vanish from the container unnoticed.
    if (!file.open(QIODevice::ReadOnly)) {
        if (message)
            *message = path + tr(" could not be opened!");
        return Failed;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    if (!info) {
        qCDebug(lcStore, "file is already an image => just append");
        // Copied unchanged, so anything but whole blocks would spoil the entire container.
        QFWFile blocks;
        // The whole file must parse as container blocks before any byte of it is copied.
        const int rc = blocks.parse(bytes);
        if (rc != QFWFile::Ok) {
            if (message)
                *message = path + tr(" is not an image file (%1)").arg(QFWFile::errorString(rc));
            return Failed;
        }
        return writer.writeRaw(bytes) ? Ok : writeFailed(writer, message);
    }
    qCDebug(lcStore, "file is a binary => create image and append");
    QByteArray payload;
    QString error;
    // The file is coded with the record's settings. On failure the coder's text follows the path
    // in the message.
    if (!ImageCodec::encodeImagePayload(info->toSpec(), bytes, &payload, &error)) {
        // A record the coder refuses (bad key, file too large): this image only is skipped.
        if (message)
            *message = path + QStringLiteral(": ") + error;
        return Failed;
    }
    return writer.writeBlock(BlockImage, payload) ? Ok : writeFailed(writer, message);
}

} // namespace FirmwarePack
