// SPDX-License-Identifier: Apache-2.0
#include "pack.h"

#include "boardcatalogue.h"
#include "boardtypes.h"
#include "datafiles.h"
#include "firmwarepack.h"
#include "imagecodec.h"
#include "imageinfo.h"
#include "qfwwriter.h"
#include "safesavefile.h"
#include "savefile.h"
#include "srecords.h"
#include "terminaltext.h"
#include "toolhelp.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <memory>
#include <vector>

namespace {

// Implements the pack command and parseCommand, the option parsing that every command shares. pack
// checks all options first, resolving board, version, code, image specs and flasher, and loads the
// S-record file before the output is opened. It then writes the header, an optional MCU part and
// the images through a QFWWriter into a SafeSaveFile. One status is carried from step to step, so
// the first failure skips the rest, and the file is committed only when every step succeeded.
// Report lines are collected while writing and printed only after the commit.
enum ExitCode { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

QTextStream &out()
{
    // Static stream shared by this file's functions. runPack flushes it after the command.
    static QTextStream s(stdout);
    return s;
}

QTextStream &err()
{
    static QTextStream s(stderr);
    return s;
}

// Paths, codes and the messages that quote them, as a terminal may be given them.
QString shown(const QString &text)
{
    return TerminalText::escaped(text);
}

QString tr(const char *text)
{
    // Looks text up in the Creator translation context, so these messages follow the translations
    // held for that context.
    return QCoreApplication::translate("Creator", text);
}

QString hex32(u32 v)
{
    return QStringLiteral("0x%1").arg(v, 8, 16, QLatin1Char('0')).toUpper().replace("0X", "0x");
}

// Printed as the description of pack. The spec grammar here is what parseImage reads.
const char *packHelp
    = "Write a firmware container as the creator dialog does: header, MCU part (S-record\n"
      "file, flasher program, info text) and images. Nothing is left behind on an error.\n"
      "\n"
      "--image takes the path of a ready image (*.img, *.rle), copied unchanged, or a\n"
      "binary to code into an image:\n"
      "  file=PATH,board-type=NAME|ID,image-type=NAME|ID,version=N[,compress]\n"
      "  [,validated][,slot-header][,key-id=N,key=HEX32][,load=HEX,entry=HEX]\n"
      "key-id and key make the image crypted; load and entry make it executable.";

// Reads a number given as decimal or as 0x hexadecimal.
bool parseNumber(const QString &text, qint64 max, u32 *value)
{
    bool ok = false;
    // Base 16 after a 0x or 0X prefix, otherwise base 10: "0x1F" and "31" both give 31. A bare
    // "0x", empty text, a negative value or anything above max fails and leaves value untouched.
    const qint64 v = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
        ? text.mid(2).toLongLong(&ok, 16)
        : text.toLongLong(&ok, 10);
    if (!ok || v < 0 || v > max)
        return false;
    *value = u32(v);
    return true;
}

// A path to pack, plus, for a binary to code, the image record built from its spec. The entry owns
// that record.
struct ImageEntry
{
    QString path;
    std::unique_ptr<ImageInfo> info; // null: a ready image
};

bool usageError(const QString &text)
{
    // Always returns false, so a parser can return it directly right after the message.
    err() << "qfwtool pack: " << shown(text) << "\n";
    return false;
}

QString invalidField(const QString &field)
{
    return FirmwarePack::invalidField(field);
}

// The image dialog's record from a key=value list; checks what the dialog checks, in its order.
bool parseImage(const QString &spec, ImageEntry *entry)
{
    // A spec that does not start with file= is taken whole as the path of a ready image. Its
    // existence is not checked here.
    if (!spec.startsWith(QLatin1String("file="))) {
        entry->path = spec;
        return true;
    }
    auto info = std::make_unique<ImageInfo>();
    QString boardText, typeText, versionText, keyIdText, keyText, loadText, entryText;
    // Parts are split at every comma, so no value can hold a comma. A later repeat of a key
    // overwrites the earlier value.
    for (const QString &part : spec.split(QLatin1Char(','))) {
        const int eq = part.indexOf(QLatin1Char('='));
        // A part without = becomes the key in full with an empty value. The flags compress,
        // validated and slot-header count only in that form, so compress=1 is an unknown option.
        const QString key = eq < 0 ? part : part.left(eq);
        const QString value = eq < 0 ? QString() : part.mid(eq + 1);
        if (key == QLatin1String("file"))
            info->filename = value;
        else if (key == QLatin1String("board-type"))
            boardText = value;
        else if (key == QLatin1String("image-type"))
            typeText = value;
        else if (key == QLatin1String("version"))
            versionText = value;
        else if (key == QLatin1String("compress") && eq < 0)
            info->flags |= ImageCodec::FlagCompress;
        else if (key == QLatin1String("validated") && eq < 0)
            info->validated = true;
        else if (key == QLatin1String("slot-header") && eq < 0)
            info->slotHeader = true;
        else if (key == QLatin1String("key-id"))
            keyIdText = value;
        else if (key == QLatin1String("key"))
            keyText = value;
        else if (key == QLatin1String("load"))
            loadText = value;
        else if (key == QLatin1String("entry"))
            entryText = value;
        else
            return usageError(QStringLiteral("unknown image option '%1'").arg(part));
    }

    // Board type by name or as family << 16 | model; image type by name or id.
    const int board = findBoardType(boardText);
    // A board type name from boardTypes wins. Otherwise the text must be a number up to
    // 0xFFFFFFFF, such as 0x00030002 for family 3, model 2.
    if (board >= 0) {
        info->boardType = boardTypes().at(board).boardType();
    } else if (boardText.isEmpty() || !parseNumber(boardText, 0xFFFFFFFFll, &info->boardType)) {
        return usageError(
            QStringLiteral("%1: unknown board type '%2'").arg(info->filename, boardText));
    }
    // Image type names can only be looked up when the board type was given by name. With a numeric
    // board type, the image type must be numeric too.
    const int type = board >= 0 ? findImageType(boardTypes().at(board), typeText) : -1;
    if (type >= 0) {
        info->imageType = u32(boardTypes().at(board).imageTypes.at(type).id);
    } else if (typeText.isEmpty() || !parseNumber(typeText, 0xFFFFFFFFll, &info->imageType)) {
        return usageError(
            QStringLiteral("%1: unknown image type '%2'").arg(info->filename, typeText));
    }

    // Checked after the types, so an unknown type is reported before a missing file. An empty or
    // absent file= fails here.
    if (!QFileInfo::exists(info->filename))
        return usageError(invalidField(QStringLiteral("filename")) + QStringLiteral(": ")
                          + info->filename);
    // version is required: an absent one leaves empty text, which parseNumber rejects.
    if (!parseNumber(versionText, 999999999, &info->version))
        return usageError(invalidField(QStringLiteral("version")));
    // Either key-id or key makes the image encrypted, and then both must be valid: key-id from 1
    // to 999999999, and key exactly 32 hex digits.
    if (!keyIdText.isEmpty() || !keyText.isEmpty()) {
        info->crypted = true;
        if (!parseNumber(keyIdText, 999999999, &info->keyId) || info->keyId < 1)
            return usageError(invalidField(QStringLiteral("encryption key id")));
        static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{32}$"));
        if (!hex.match(keyText).hasMatch())
            return usageError(invalidField(QStringLiteral("encryption key")));
        info->key = QByteArray::fromHex(keyText.toLatin1());
    }
    // Either address makes the image executable, and then both are required, since an empty one
    // becomes a bare 0x and fails. Addresses are hex with or without 0x: load=8000 reads as
    // 0x8000.
    if (!loadText.isEmpty() || !entryText.isEmpty()) {
        info->flags |= ImageCodec::FlagExecutable;
        if (!parseNumber(loadText.startsWith("0x") ? loadText : "0x" + loadText, 0xFFFFFFFFll,
                         &info->loadAddr))
            return usageError(QStringLiteral("%1: load address '%2' is not hexadecimal")
                                  .arg(info->filename, loadText));
        if (!parseNumber(entryText.startsWith("0x") ? entryText : "0x" + entryText, 0xFFFFFFFFll,
                         &info->entryAddr))
            return usageError(QStringLiteral("%1: entry address '%2' is not hexadecimal")
                                  .arg(info->filename, entryText));
    }
    // The entry is filled only after every check, so a rejected spec leaves it empty.
    entry->path = info->filename;
    entry->info = std::move(info);
    return true;
}

bool findBoard(const QString &text, BoardInfo *board)
{
    // A catalogue name must match exactly, case included. Only after that is the text tried as a
    // decimal id known to getBoard.
    for (const BoardInfo &b : boardCatalogue()) {
        if (b.name == text) {
            *board = b;
            return true;
        }
    }
    bool ok = false;
    const int id = text.toInt(&ok);
    if (ok && !getBoard(id).isEmpty()) {
        *board = getBoard(id);
        return true;
    }
    return false;
}

QString describe(const ImageEntry &e, qint64 size)
{
    if (!e.info)
        return QStringLiteral("image: %1, ready, %2 bytes copied").arg(e.path).arg(size);
    const ImageInfo &i = *e.info;
    QString board = hex32(i.boardType);
    // There is no break: when several board types share the value, the last name wins.
    for (const BoardInfo &b : boardTypes()) {
        if (b.boardType() == i.boardType)
            board = b.name + QStringLiteral(" (") + board + QLatin1Char(')');
    }
    QStringList options;
    if (i.flags & ImageCodec::FlagCompress)
        options << QStringLiteral("compressed");
    if (i.validated)
        options << QStringLiteral("validated");
    if (i.slotHeader)
        options << QStringLiteral("slot header");
    if (i.crypted)
        options << QStringLiteral("crypted with key id %1").arg(i.keyId);
    if (i.flags & ImageCodec::FlagExecutable)
        options << QStringLiteral("executable, load %1, entry %2")
                       .arg(hex32(i.loadAddr), hex32(i.entryAddr));
    // The option list is appended after a comma only when some option is set.
    return QStringLiteral("image: %1, %2 bytes, board type %3, image type %4, version %5%6")
        .arg(i.filename)
        .arg(size)
        .arg(board)
        .arg(i.imageType)
        .arg(i.version)
        .arg(options.isEmpty() ? QString()
                               : QStringLiteral(", ") + options.join(QStringLiteral(", ")));
}

} // namespace

// Shared by every command: adds the common options, parses, and answers help. It returns true only
// when the command should run. On false, exit holds 2 for a parse error, or 0 when help or version
// was answered.
bool parseCommand(QCommandLineParser &parser, const QStringList &args, const QString &command,
                  int *exit)
{
    const ToolHelp::Common common = ToolHelp::addCommon(parser);
    const QString usage = QStringLiteral("qfwtool ") + command;
    // pack's firmware version was once --version: a script that still gives it a value must
    // fail, not get the tool's version and exit 0 without a container.
    if (command == QLatin1String("pack")) {
        // Scans the raw arguments before parsing. --version=1.05 is rejected, and so is --version
        // followed by a word not starting with '-'. --version alone, or before another option,
        // still reaches the parser.
        for (int i = 0; i < args.size(); ++i) {
            const QString &a = args.at(i);
            if (a.startsWith(QLatin1String("--version="))
                || (a == QLatin1String("--version") && i + 1 < args.size()
                    && !args.at(i + 1).startsWith(QLatin1Char('-')))) {
                err() << usage
                      << ": the firmware's version is --firmware-version V; --version takes "
                         "no value and prints the tool's version\n";
                *exit = ExitUsage;
                return false;
            }
        }
    }
    // Unknown options and missing values end here with exit 2.
    if (!parser.parse(args)) {
        err() << usage << ": " << shown(parser.errorText()) << "\n";
        *exit = ExitUsage;
        return false;
    }
    const QString footer = QStringLiteral(
        "\nExit status: 0 success; 1 a container could not be read or written; 2 bad usage.\n");
    // When help or version is answered, the command stops with exit 0.
    if (ToolHelp::answer(parser, common, usage, footer)) {
        *exit = ExitOk;
        return false;
    }
    return true;
}

namespace {

int pack(const QStringList &args)
{
    QCommandLineParser p;
    p.setApplicationDescription(QString::fromLatin1(packHelp));
    p.addOption({ { "o", "output" },
                  "Container to write; a folder takes the creator's default name.",
                  "file" });
    p.addOption({ "board", "Board name or id of the board catalogue.", "board" });
    p.addOption({ "firmware-version",
                  "Firmware version MAJOR.MINOR (minor in hex digits, as in the dialog).",
                  "version" });
    p.addOption({ "code", "Firmware code, up to 4 characters (default VARN).", "code", "VARN" });
    p.addOption({ "required", "Minimum flash tool major version (default 2 with images, else 0).",
                  "major" });
    p.addOption({ "srec", "S-record file of the MCU firmware: adds the MCU part.", "file" });
    p.addOption({ "flasher",
                  "Flasher program (default: the board's, from boot/ here or as installed).",
                  "file" });
    p.addOption({ "info", "Info text of the MCU part.", "text" });
    p.addOption({ "info-file", "Info text of the MCU part, read from a file (Latin-1).", "file" });
    p.addOption({ "image", "Image (see above), repeatable, packed in the order given.", "spec" });
    // Hidden from help. It only sets the filler seed further down.
    QCommandLineOption seed("filler-seed", "Reproducible filler bytes (tests only).", "n");
    seed.setFlags(QCommandLineOption::HiddenFromHelp);
    p.addOption(seed);
    int exit = ExitOk;
    if (!parseCommand(p, args, QStringLiteral("pack"), &exit))
        return exit;

    // Prints the message when one is given, then the command's help, and yields exit 2 for the
    // caller to return.
    const auto usage = [&](const QString &text) {
        if (!text.isEmpty())
            err() << "qfwtool pack: " << shown(text) << "\n";
        err() << ToolHelp::text(p, QStringLiteral("qfwtool pack"));
        return int(ExitUsage);
    };
    if (!p.positionalArguments().isEmpty())
        return usage(
            QStringLiteral("unexpected argument '%1'").arg(p.positionalArguments().first()));
    // All three are required. Every other option has a default or is optional.
    if (!p.isSet("output") || !p.isSet("board") || !p.isSet("firmware-version"))
        return usage(QStringLiteral("--output, --board and --firmware-version are needed"));

    BoardInfo board;
    if (!findBoard(p.value("board"), &board))
        return usage(QStringLiteral("unknown board '%1'").arg(p.value("board")));
    const QString version = p.value("firmware-version");
    // Only the shape is checked here: "2", "2." and "2.0A" pass. FirmwarePack::checkVersion then
    // judges the numbers.
    static const QRegularExpression versionForm(QStringLiteral("^\\d+(\\.[0-9A-Fa-f]*)?$"));
    QString message;
    if (!versionForm.match(version).hasMatch())
        return usage(QStringLiteral("version '%1' is not MAJOR.MINOR").arg(version));
    if (!FirmwarePack::checkVersion(version, &message))
        return usage(message);
    const QString code = p.value("code");
    // Refused when longer than 4 characters, when its Latin-1 form differs in length, or when it
    // contains a NUL.
    if (code.size() > 4 || code.toLatin1().size() != code.size() || code.contains(QChar(0)))
        return usage(QStringLiteral("code '%1' is not up to 4 Latin-1 characters").arg(code));

    std::vector<ImageEntry> images;
    for (const QString &spec : p.values("image")) {
        ImageEntry e;
        // parseImage has already printed its reason, so no help text follows.
        if (!parseImage(spec, &e))
            return ExitUsage;
        images.push_back(std::move(e));
    }
    // The default minimum tool version depends only on whether any image is packed.
    QString required = FirmwarePack::requiredText(!images.empty());
    if (p.isSet("required")) {
        // "2" or "2.0" as in the dialog's field; only the major counts.
        static const QRegularExpression requiredForm(QStringLiteral("^\\d{1,3}(\\.\\d*)?$"));
        required = p.value("required");
        // The regex allows up to 3 digits before the dot, so 300 passes it and is then refused by
        // the 255 range check.
        if (!requiredForm.match(required).hasMatch() || FirmwarePack::requiredMajor(required) > 255)
            return usage(QStringLiteral("--required needs a major version 0-255"));
    }

    const bool mcu = p.isSet("srec");
    QString flasher, info;
    if (mcu) {
        // A board row without an MCU name cannot take an S-record file.
        if (board.mcuName.isEmpty())
            return usage(
                QStringLiteral("board %1 has no MCU: --srec is not allowed").arg(board.name));
        if (p.isSet("flasher")) {
            flasher = p.value("flasher");
        } else {
            // A "boot" folder where the command runs is the user's own choice; otherwise
            // the program of the board's row shipped with the tool.
            const QString own = QStringLiteral("boot/") + board.flasher;
            const QString shipped = DataFiles::locate(own);
            // boot/ relative to the current folder wins over the shipped copy. When neither
            // exists, flasher stays empty.
            flasher = QFileInfo::exists(own) ? own : shipped;
            if (flasher.isEmpty()) {
                // The message lists the local boot folder and a boot folder under each search path
                // entry.
                QStringList looked { QDir::current().filePath(QStringLiteral("boot")) };
                for (const QString &folder : DataFiles::searchPath())
                    looked << QDir(folder).filePath(QStringLiteral("boot"));
                err() << "qfwtool pack: "
                      << shown(
                             QStringLiteral("flasher program %1 of board %2 not found; looked "
                                            "in %3. Name one with --flasher FILE.")
                                 .arg(board.flasher, board.name, looked.join(QStringLiteral(", "))))
                      << "\n";
                return ExitFailed;
            }
        }
        info = p.value("info");
        if (p.isSet("info-file")) {
            QFile f(p.value("info-file"));
            if (!f.open(QIODevice::ReadOnly)) {
                err() << "qfwtool pack: " << shown(f.fileName()) << tr(" could not be opened!")
                      << "\n";
                return ExitFailed;
            }
            // The file's text replaces any --info text, and its bytes are read as Latin-1.
            info = QString::fromLatin1(f.readAll());
        }
    } else if (p.isSet("flasher") || p.isSet("info") || p.isSet("info-file")) {
        return usage(QStringLiteral("--flasher and --info need --srec"));
    }

    QString path = p.value("output");
    // An existing folder gets the creator's default file name inside it. Any other value is used
    // as the file path.
    if (QFileInfo(path).isDir())
        path = QDir(path).filePath(FirmwarePack::defaultFileName(board.name, version, code));

    // Everything that can fail on the inputs is read before the output is opened.
    SectorMap sectors;
    if (mcu && !loadSRecords(p.value("srec"), FirmwarePack::SectorSize, &sectors, &message)) {
        err() << "qfwtool pack: " << shown(message) << "\n";
        return ExitFailed;
    }
    // Set before any image is coded, so the filler bytes repeat from run to run.
    if (p.isSet("filler-seed"))
        ImageCodec::setFillerSeed(p.value("filler-seed").toUInt());

    SafeSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        err() << "qfwtool pack: " << shown(path) << tr(" could not be written!") << " ("
              << shown(file.errorString()) << ")\n";
        return ExitFailed;
    }
    QStringList report;
    const QFWHeader header = FirmwarePack::makeHeader(board.boardId, version, code, required);
    QFWWriter writer(&file);
    FirmwarePack::Status status = FirmwarePack::Ok;
    // A failed header write sets WriteError, which skips the MCU part and the images below.
    if (!writer.writeHeader(header)) {
        status = FirmwarePack::WriteError;
        message = writer.errorString();
    }
    // Report lines are gathered as parts are written and are printed only after a successful
    // commit.
    report << QStringLiteral(
                  "header: board %1 (%2), firmware %3.%4, code \"%5\", min. tool version %6")
                  .arg(header.boardId)
                  .arg(board.name)
                  .arg(header.fwMajor)
                  .arg(QString::number(header.fwMinor, 16)
                           .rightJustified(2, QLatin1Char('0'))
                           .toUpper())
                  .arg(QString::fromLatin1(header.codeText()))
                  .arg(header.minToolMajor);
    // The MCU part is written only after a good header, and only with --srec.
    if (status == FirmwarePack::Ok && mcu) {
        status = FirmwarePack::writeMcuPart(writer, sectors, flasher, info, &message);
        report
            << QStringLiteral("flasher: %1, %2 bytes").arg(flasher).arg(QFileInfo(flasher).size());
        report << QStringLiteral("sectors: %1 of %2 bytes from %3")
                      .arg(sectors.size())
                      .arg(FirmwarePack::SectorSize)
                      .arg(p.value("srec"));
        if (!info.isEmpty())
            report << QStringLiteral("info: %1 characters").arg(info.size());
    }
    for (const ImageEntry &e : images) {
        // Stops at the first part that does not return Ok.
        if (status != FirmwarePack::Ok)
            break;
        status = FirmwarePack::writeImage(writer, e.path, e.info.get(), &message);
        // The size reported is that of the input file, not of the coded image.
        report << describe(e, QFileInfo(e.path).size());
    }
    // Failed means a problem with an input and is reported by its message alone. WriteError,
    // below, names the output path.
    if (status == FirmwarePack::Failed) {
        SaveFile::discard(file);
        err() << "qfwtool pack: " << shown(message) << "\n";
        return ExitFailed;
    }
    // Commit runs only when every part was written, and a failed commit is treated like a write
    // error.
    if (status == FirmwarePack::Ok && !SaveFile::commit(file, &message))
        status = FirmwarePack::WriteError;
    if (status == FirmwarePack::WriteError) {
        // Nothing was renamed: a container that was there keeps its old content.
        SaveFile::discard(file);
        err() << "qfwtool pack: " << shown(path) << tr(" could not be written!") << " ("
              << shown(message) << ")\n";
        return ExitFailed;
    }
    for (const QString &line : report)
        out() << shown(line) << "\n";
    // The size is read back from the committed file.
    out() << "wrote " << shown(path) << " (" << QFileInfo(path).size() << " bytes)\n";
    return ExitOk;
}

} // namespace

int runPack(const QStringList &args)
{
    // Flushes both streams after pack, as main does after the other commands.
    const int rc = pack(args);
    out().flush();
    err().flush();
    return rc;
}
