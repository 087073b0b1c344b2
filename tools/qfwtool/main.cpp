// SPDX-License-Identifier: Apache-2.0
// qfwtool: inspect and unpack firmware containers (*.qfw) from the command line.
#include "boardcatalogue.h"
#include "buildversion.h"
#include "checksums.h"
#include "imagecodec.h"
#include "pack.h"
#include "qfwblocktype.h"
#include "qfwfile.h"
#include "qfwheader.h"
#include "qfwwriter.h"
#include "safesavefile.h"
#include "savefile.h"
#include "sectorlist.h"
#include "terminaltext.h"
#include "toolhelp.h"
#include "toollogging.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>
#include <QtEndian>

#include <cstdio>
#include <functional>

namespace {

// Runs the qfwtool command line: main picks a command by its first argument and passes the rest to
// that command's function, with pack going to runPack. info walks the raw bytes block by block and
// pairs each walked block with the one the reader decoded, so a damaged file still lists what
// comes before the damage. extract writes the decoded parts of a fully loaded container into a
// folder. All output goes through two static streams, for standard output and standard error,
// which are flushed once the command returns. imageFault is the single rule that info and extract
// both use to reject a decoded image.
enum ExitCode { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

QTextStream &out()
{
    // Created on first use and shared by every function here. main flushes it after a command,
    // since QTextStream buffers what it is given.
    static QTextStream s(stdout);
    return s;
}

QTextStream &err()
{
    // Errors go here and the block listing goes to standard output, so each can be redirected on
    // its own.
    static QTextStream s(stderr);
    return s;
}

// Text from a container or the command line (a code, an info text, a path) as a terminal may
// be given it.
QString shown(const QString &text, TerminalText::Lines lines = TerminalText::OneLine)
{
    return TerminalText::escaped(text, lines);
}

QString hex32(u32 v)
{
    // arg gives eight zero-padded hex digits, toUpper also turns the x into X, and replace puts
    // the lower-case x back: 171 becomes 0x000000AB.
    return QStringLiteral("0x%1").arg(v, 8, 16, QLatin1Char('0')).toUpper().replace("0X", "0x");
}
QString hex16(u16 v)
{
    // Four-digit form of hex32, used for block checksums: 31 becomes 0x001F.
    return QStringLiteral("0x%1").arg(v, 4, 16, QLatin1Char('0')).toUpper().replace("0X", "0x");
}
QString yesNo(bool b)
{
    return b ? QStringLiteral("yes") : QStringLiteral("no");
}
QString okBad(bool b)
{
    return b ? QStringLiteral("ok") : QStringLiteral("BAD");
}

QString typeName(int type)
{
    // Maps the type byte read from the container to a label. Any id outside the known types shows
    // as unknown, and the listing goes on.
    switch (type) {
    case BlockHeader:
        return QStringLiteral("header");
    case BlockFlasher:
        return QStringLiteral("flasher");
    case BlockSectors:
        return QStringLiteral("sectors");
    case BlockInfo:
        return QStringLiteral("info");
    case BlockRaw:
        return QStringLiteral("raw");
    case BlockImage:
        return QStringLiteral("image");
    default:
        return QStringLiteral("unknown");
    }
}

QString flagsText(u32 flags)
{
    QStringList names;
    if (flags & ImageCodec::FlagCompress)
        names << QStringLiteral("compress");
    if (flags & ImageCodec::FlagExecutable)
        names << QStringLiteral("executable");
    // Any bit outside KnownFlags is named as unknown bits. The hex part still shows every bit,
    // named or not.
    if (flags & ~ImageCodec::KnownFlags)
        names << QStringLiteral("unknown bits");
    return hex32(flags)
        + (names.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(names.join(", ")));
}

// A key option: exactly 32 hex digits. Empty key when not given.
bool parseKey(const QCommandLineParser &p, QByteArray *key)
{
    // Cleared first so the caller holds an empty key when --key is absent. An empty key later
    // means that no key was given.
    key->clear();
    if (!p.isSet("key"))
        return true;
    const QString text = p.value("key");
    // Anchored, so the whole value must be hex. Its 32 digits give a 16-byte key after fromHex.
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    if (!hex.match(text).hasMatch()) {
        err() << "qfwtool: --key needs exactly 32 hexadecimal digits\n";
        return false;
    }
    *key = QByteArray::fromHex(text.toLatin1());
    return true;
}

void printHeader(const QByteArray &data)
{
    QFWHeader h;
    // A payload that does not parse as a header prints nothing and does not count as a failure.
    if (!QFWHeader::fromBytes(data, &h))
        return;
    // The minor number prints as two upper-case hex digits: minor 5 shows as 05 and 0x1A shows as
    // 1A.
    out() << "    board id " << h.boardId << " (" << getBoardHWString(h.boardId) << ")"
          << ", firmware " << h.fwMajor << "."
          << QString::number(h.fwMinor, 16).rightJustified(2, '0').toUpper() << ", code \""
          << shown(QString::fromLatin1(h.codeText())) << "\""
          << ", min. tool version " << h.minToolMajor << "\n";
}

// Why a decoded image must not be trusted, empty when it may. A wrong key decrypts to noise:
// no slot magic, or a slot header whose CRC values fail.
QString imageFault(const ImageCodec::DecodedImage &img, bool allowMissingSlotHeader = false)
{
    const bool crypted = img.header.crypted;
    // With a slot header, both CRC checks must pass. Without one, the image passes when it is not
    // encrypted or when allowMissingSlotHeader is set, which extract's --unchecked does.
    if (img.hasSlotHeader ? img.headerCrcOk && img.dataCrcOk : !crypted || allowMissingSlotHeader)
        return QString();
    // An unencrypted image only gets here when it has a slot header, because one without a header
    // returned above. So one of its CRC checks failed.
    if (!crypted)
        return QStringLiteral("damaged image (slot header CRC)");
    // Without a slot header a right key cannot be told from a wrong one.
    return img.hasSlotHeader
        ? QStringLiteral("wrong key or damaged image")
        : QStringLiteral("wrong key or damaged image, or packed without a slot header (the key "
                         "cannot be checked)");
}

// False when the image fails its checks (reported on standard error as image n of path).
bool printImage(const QByteArray &data, const QByteArray &key, const QString &where)
{
    ImageCodec::ImageHeader h;
    // A payload that decodeImageHeader rejects prints nothing and counts as passed.
    if (!ImageCodec::decodeImageHeader(data.constData(), data.size(), &h))
        return true;
    // boardType holds two 16-bit halves, printed as high/low: 0x00030002 prints as 3/2.
    out() << "    image header: crypted " << yesNo(h.crypted) << ", key id " << h.keyId
          << ", image type " << h.imageType << ", board type " << (h.boardType >> 16) << "/"
          << (h.boardType & 0xFFFF) << ", version " << h.version << ", flags " << flagsText(h.flags)
          << ", validated " << yesNo(h.validated) << "\n";
    // An encrypted body cannot be checked without the key, so this case is reported and counts as
    // passed.
    if (h.crypted && key.isEmpty()) {
        out() << "    body crypted: give --key to check the slot header\n";
        return true;
    }
    ImageCodec::DecodedImage img;
    QString error;
    // A decode error goes both into the listing on standard output and, prefixed with where, to
    // standard error. It also fails the image.
    if (!ImageCodec::decodeImageData(data, key, &img, &error, QFWFile::decodeBudget())) {
        out() << "    body: " << error << "\n";
        err() << "qfwtool: " << where << ": " << error << "\n";
        return false;
    }
    // A fault is reported but printing goes on, so the slot header fields still appear. The return
    // value carries the failure.
    const QString fault = imageFault(img);
    if (!fault.isEmpty()) {
        out() << "    " << fault << "\n";
        err() << "qfwtool: " << where << ": " << fault << "\n";
    }
    // Without a slot header there is no stored data length, so the decoded size may include filler
    // after the data.
    if (!img.hasSlotHeader) {
        if (fault.isEmpty())
            out() << "    no slot header, " << img.data.size()
                  << " bytes decoded (file length unknown)\n";
        return fault.isEmpty();
    }
    const ImageCodec::SlotHeader &s = img.slot;
    out() << "    slot header (" << s.size() << " bytes): image type " << s.imageType
          << ", board type " << (s.boardType >> 16) << "/" << (s.boardType & 0xFFFF) << ", version "
          << s.version << ", flags " << flagsText(s.flags) << ", validated " << yesNo(s.validated)
          << "\n";
    out() << "      data length " << s.dataLength << ", data CRC " << hex32(s.dataCrc) << " "
          << okBad(img.dataCrcOk) << ", header CRC " << hex32(s.headerCrc) << " "
          << okBad(img.headerCrcOk) << "\n";
    // Load and entry addresses are printed only for executable images.
    if (s.flags & ImageCodec::FlagExecutable)
        out() << "      load address " << hex32(s.loadAddr) << ", entry address "
              << hex32(s.entryAddr) << "\n";
    return fault.isEmpty();
}

// False when an image fails its checks.
bool printDecoded(const QFWBlock &b, const QByteArray &key, const QString &where)
{
    // Only image blocks can return false. A sector list that fails to decode is printed but does
    // not fail the check.
    switch (b.type) {
    case BlockHeader:
        printHeader(b.data);
        break;
    case BlockFlasher:
        out() << "    flasher program, " << b.data.size() << " bytes\n";
        break;
    case BlockSectors: {
        QMap<u32, QByteArray> sectors;
        QString error;
        if (!SectorList::decode(b.data, &sectors, &error)) {
            out() << "    " << error << "\n";
        } else if (sectors.isEmpty()) {
            out() << "    no sectors\n";
        } else {
            // The last address is the last sector's start plus its size minus one, and qMax keeps
            // an empty last sector from ending one byte below its start. A last sector at
            // 0x08010000 holding 0x800 bytes ends at 0x080107FF.
            const u32 last = sectors.lastKey() + u32(qMax(sectors.last().size(), 1)) - 1;
            out() << "    " << sectors.size() << " sectors, " << hex32(sectors.firstKey()) << " to "
                  << hex32(last) << "\n";
        }
        break;
    }
    case BlockInfo:
        out() << "    info text: \"" << shown(QString::fromLatin1(b.data), TerminalText::MultiLine)
              << "\"\n";
        break;
    case BlockImage:
        return printImage(b.data, key, where);
    default:
        break;
    }
    return true;
}

// The block walk is done here as well as in the reader so that a damaged file still shows
// every block up to the damage.
int cmdInfo(const QStringList &args)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Show the blocks of a firmware container."));
    p.addOption({ "key", "Image key (32 hex digits) to check encrypted slot headers.", "hex" });
    p.addPositionalArgument("file", "Container file (.qfw).");
    int exit = ExitOk;
    // parseCommand returns false when help was answered or parsing failed, with exit already set
    // to 0 or 2.
    if (!parseCommand(p, args, QStringLiteral("info"), &exit))
        return exit;
    QByteArray key;
    // parseKey runs only when exactly one file is given. Either failure prints the command's help
    // and exits with 2.
    if (p.positionalArguments().size() != 1 || !parseKey(p, &key)) {
        err() << ToolHelp::text(p, QStringLiteral("qfwtool info"));
        return ExitUsage;
    }
    const QString path = p.positionalArguments().first();
    QFWFile reader;
    const int result = reader.load(path);
    // Only a file that cannot be opened or is too big stops here. Other load errors still leave
    // raw bytes to walk and are reported after the listing.
    if (result == QFWFile::CouldNotOpenFile || result == QFWFile::ImageTooBig) {
        err() << "qfwtool: " << shown(path) << ": " << QFWFile::errorString(result) << " ("
              << result << ")\n";
        return ExitFailed;
    }
    const QByteArray raw = reader.rawData();
    out() << shown(path) << ": " << raw.size() << " bytes\n";

    const u8 *d = reinterpret_cast<const u8 *>(raw.constData());
    int pos = 0, index = 0, decoded = 0, images = 0;
    bool imagesOk = true;
    // Each block starts with an 8-byte big-endian head: a 2-byte magic, a 2-byte checksum, and a
    // word holding the type in its top byte and the payload length in its low 24 bits. Word
    // 0x05000100 gives type 5 and 256 bytes. The walk ends where the magic is missing or fewer
    // than 8 bytes remain.
    while (pos + 8 <= raw.size() && qFromBigEndian<u16>(d + pos) == BlockMagic) {
        const u16 stored = qFromBigEndian<u16>(d + pos + 2);
        const u32 word = qFromBigEndian<u32>(d + pos + 4);
        const int type = int(word >> 24);
        const int length = int(word & 0xFFFFFF);
        out() << "block " << index << " at offset " << pos << ": type " << type << " ("
              << typeName(type) << "), payload " << length << " bytes";
        // The bytes left after the head are compared with the length, so a payload running past
        // the end is reported and the walk stops there.
        if (raw.size() - pos - 8 < length) {
            out() << ", cut short by the end of the file\n";
            break;
        }
        const QByteArray payload = raw.mid(pos + 8, length);
        // The checksum is recomputed with the writer's own function over type and payload. A
        // mismatch shows as BAD without stopping the walk.
        const u16 sum = QFWWriter::blockChecksum(type, payload);
        out() << ", checksum " << hex16(stored) << " " << okBad(sum == stored) << "\n";
        // Decoded blocks are used only when the reader loaded the whole file. They are paired with
        // walked blocks by position through the separate decoded counter.
        if (result == QFWFile::Ok && reader.block(decoded)) {
            const QFWBlock &b = *reader.block(decoded);
            // Built before images is incremented, so the first image is reported as image 0.
            const QString where = QStringLiteral("%1: image %2").arg(shown(path)).arg(images);
            if (b.type == BlockImage)
                ++images;
            imagesOk &= printDecoded(b, key, where);
            ++decoded;
        }
        pos += 8 + length;
        ++index;
    }
    // Load errors are returned only after the walk, so the listing above still shows every block
    // the walk reached.
    if (result != QFWFile::Ok) {
        err() << "qfwtool: " << shown(path) << ": " << QFWFile::errorString(result) << " ("
              << result << ")"
              << (reader.errorText().isEmpty() ? QString() : ": " + shown(reader.errorText()))
              << "\n";
        return ExitFailed;
    }
    // A file that loads without error yet holds no blocks is not taken as a container.
    if (reader.count() == 0) {
        err() << "qfwtool: " << shown(path) << ": no blocks, not a firmware container\n";
        return ExitFailed;
    }
    // A failed image check still exits with 1, after the block count is printed.
    if (!imagesOk) {
        out() << reader.count() << " blocks, image check failed\n";
        return ExitFailed;
    }
    out() << reader.count() << " blocks, OK\n";
    return ExitOk;
}

// Whole or not at all: a file that was there keeps its content when the write fails.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    // Each of three steps sets error on failure: opening, writing the bytes (after which the
    // partial file is discarded), or committing. All three end in the single message below.
    SafeSaveFile f(path);
    QString error;
    if (!f.open(QIODevice::WriteOnly)) {
        error = f.errorString();
    } else if (!SaveFile::writeAll(f, bytes, &error)) {
        SaveFile::discard(f);
    } else if (SaveFile::commit(f, &error)) {
        // Only a successful commit reports the write on standard output.
        out() << "wrote " << shown(path) << " (" << bytes.size() << " bytes)\n";
        return true;
    }
    err() << "qfwtool: cannot write " << shown(path) << ": " << shown(error) << "\n";
    return false;
}

int cmdExtract(const QStringList &args)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Unpack a firmware container: decoded images, the MCU sectors as one binary (gaps 0xFF),\n"
        "the flasher program and the info text."));
    p.addOption({ "key", "Image key (32 hex digits) for encrypted images.", "hex" });
    p.addOption({ "unchecked",
                  "Also write encrypted images without a slot header, whose key cannot be "
                  "checked." });
    p.addOption({ { "o", "output" }, "Output folder (created if missing).", "dir" });
    p.addPositionalArgument("file", "Container file (.qfw).");
    int exit = ExitOk;
    if (!parseCommand(p, args, QStringLiteral("extract"), &exit))
        return exit;
    QByteArray key;
    // Unlike info, this command requires an output folder.
    if (p.positionalArguments().size() != 1 || !p.isSet("output") || !parseKey(p, &key)) {
        err() << ToolHelp::text(p, QStringLiteral("qfwtool extract"));
        return ExitUsage;
    }
    const QString path = p.positionalArguments().first();
    QFWFile reader;
    const int result = reader.load(path);
    // Any load error stops extraction before the folder is created, so a damaged container writes
    // nothing.
    if (result != QFWFile::Ok) {
        err() << "qfwtool: " << shown(path) << ": " << QFWFile::errorString(result) << " ("
              << result << ")"
              << (reader.errorText().isEmpty() ? QString() : ": " + shown(reader.errorText()))
              << "\n";
        return ExitFailed;
    }
    if (reader.count() == 0) {
        err() << "qfwtool: " << shown(path) << ": no blocks, not a firmware container\n";
        return ExitFailed;
    }
    QDir dir(p.value("output"));
    // mkpath creates the folder together with any missing parents. An existing folder passes.
    if (!dir.mkpath(".")) {
        err() << "qfwtool: cannot create " << shown(dir.path()) << "\n";
        return ExitFailed;
    }

    bool ok = true;
    int imageIndex = 0;
    // Blocks are handled in file order, and a failed block does not stop the loop. ok collects
    // every failure for the exit code.
    for (int i = 0; i < reader.count(); ++i) {
        const QFWBlock &b = *reader.block(i);
        switch (b.type) {
        case BlockFlasher:
            // The names are fixed, so a second flasher or info block writes to the same file
            // again.
            ok &= writeFile(dir.filePath("flasher.bin"), b.data);
            break;
        case BlockInfo:
            ok &= writeFile(dir.filePath("info.txt"), b.data);
            break;
        case BlockSectors: {
            QMap<u32, QByteArray> sectors;
            QByteArray image;
            u32 start = 0;
            QString error;
            // flatten runs only for a non-empty list, with a cap of 256 << 20 = 268435456 bytes.
            // An empty list writes no file and is not an error.
            if (!SectorList::decode(b.data, &sectors, &error)
                || (!sectors.isEmpty()
                    && !SectorList::flatten(sectors, &image, &start, qint64(256) << 20, &error))) {
                err() << "qfwtool: block " << i << ": " << error << "\n";
                ok = false;
            } else if (!sectors.isEmpty()) {
                // The file is named after the start address that flatten returns, for example
                // mcu_0x08000000.bin.
                ok &= writeFile(dir.filePath(QStringLiteral("mcu_%1.bin").arg(hex32(start))),
                                image);
            }
            break;
        }
        case BlockImage: {
            // Counted before any skip, so image numbers follow the order of image blocks in the
            // container even when some are skipped.
            const int n = imageIndex++;
            ImageCodec::ImageHeader h;
            ImageCodec::decodeImageHeader(b.data.constData(), b.data.size(), &h);
            // An encrypted image without a key is skipped and makes the run fail, while the other
            // blocks are still written.
            if (h.crypted && key.isEmpty()) {
                err() << "qfwtool: image " << n
                      << " is encrypted: give --key (32 hex digits) to extract it; skipped\n";
                ok = false;
                break;
            }
            ImageCodec::DecodedImage img;
            QString error;
            if (!ImageCodec::decodeImageData(b.data, key, &img, &error, QFWFile::decodeBudget())) {
                err() << "qfwtool: image " << n << ": " << error << "\n";
                ok = false;
                break;
            }
            // --unchecked only lets through an encrypted image that has no slot header. A slot
            // header with bad CRCs is still skipped.
            const QString fault = imageFault(img, p.isSet("unchecked"));
            if (!fault.isEmpty()) {
                err() << "qfwtool: image " << n << ": " << fault << "; skipped"
                      << (img.hasSlotHeader ? "" : "; --unchecked writes it as decrypted") << "\n";
                ok = false;
                break;
            }
            // The image is written anyway, with a warning on standard error.
            if (!img.hasSlotHeader)
                err() << "qfwtool: image " << n
                      << " has no slot header: its data ends with filler bytes"
                      << (h.crypted ? " and the key was not checked" : "") << "\n";
            // Named by image number and header image type, for example image0_type3.bin.
            ok &= writeFile(
                dir.filePath(QStringLiteral("image%1_type%2.bin").arg(n).arg(h.imageType)),
                img.data);
            break;
        }
        default:
            break;
        }
    }
    return ok ? ExitOk : ExitFailed;
}

// One row of the command table: name is matched against the first argument, summary is the
// command's line in usage, and run receives the command's arguments.
struct Command
{
    const char *name;
    const char *summary;
    std::function<int(const QStringList &)> run;
};

const QList<Command> &commands()
{
    // The order here is both the order of the usage lines and the order in which main matches
    // names.
    static const QList<Command> list = {
        { "info",
          "info FILE.qfw [--key HEX32]          show blocks, header, images and slot headers",
          cmdInfo },
        { "extract",
          "extract FILE.qfw [--key HEX32] -o DIR  write images, MCU binary, flasher and info",
          cmdExtract },
        // Too long for the column: the text goes on the next line, under the others'.
        { "pack",
          "pack -o FILE --board B --firmware-version V\n"
          "                                       write a container as the creator does",
          runPack },
    };
    return list;
}

void usage(QTextStream &s)
{
    // Writes to the given stream, so main can send it to standard error on bad usage and to
    // standard output on help.
    s << "Usage: qfwtool COMMAND [options]\n\nCommands:\n";
    for (const Command &c : commands())
        s << "  " << c.summary << "\n";
    s << "\nOptions of every command:\n"
         "  -h, --help     Displays this help (after a command: the command's options).\n"
         "  --version      Displays version information.\n"
         "  -v, --verbose  Prints the container code's trace lines on standard error.\n"
         "\n'qfwtool COMMAND --help' describes a command's options.\n"
         "\nExit status: 0 success; 1 a container could not be read or written; 2 bad usage.\n";
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qfwtool"));
    QCoreApplication::setApplicationVersion(BuildVersion::text());
    QStringList args = app.arguments();
    // The shared container code traces its steps as debug lines; a tool prints them only with -v.
    bool verbose = false;
    // Both verbose flags are removed wherever they appear, including after the command, so the
    // command parsers never see them.
    for (const QString flag : { QStringLiteral("-v"), QStringLiteral("--verbose") })
        verbose |= args.removeAll(flag) > 0;
    QString logError;
    ToolLogging::setUp(verbose, QString(), &logError); // no file, so it cannot fail
    // Checked only as the very first argument. After a command, --version goes to that command's
    // parser.
    if (args.value(1) == QLatin1String("--version")) {
        out() << "qfwtool " << BuildVersion::text() << "\n";
        return ExitOk;
    }
    // No arguments at all prints usage on standard error with exit 2. An explicit help request
    // prints it on standard output with exit 0.
    if (args.size() < 2 || args.at(1) == "--help" || args.at(1) == "-h" || args.at(1) == "help") {
        usage(args.size() < 2 ? err() : out());
        return args.size() < 2 ? ExitUsage : ExitOk;
    }
    for (const Command &c : commands()) {
        if (args.at(1) == QLatin1String(c.name)) {
            // The sub-parser sees "qfwtool COMMAND" as its program name.
            QStringList sub = args.mid(2);
            // For "qfwtool info a.qfw", sub becomes the program path plus " info", followed by
            // "a.qfw".
            sub.prepend(args.at(0) + " " + c.name);
            const int rc = c.run(sub);
            // Flushed before returning, so everything the command wrote leaves the stream buffers.
            out().flush();
            err().flush();
            return rc;
        }
    }
    // An unknown command is reported, then usage follows on standard error with exit 2.
    err() << "qfwtool: unknown command '" << shown(args.at(1)) << "'\n";
    usage(err());
    return ExitUsage;
}
