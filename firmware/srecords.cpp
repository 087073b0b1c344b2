// SPDX-License-Identifier: Apache-2.0
#include "srecords.h"

#include "logcategories.h"

#include <QCoreApplication>
#include <QFile>
#include <QIODevice>

#include <cstring>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Creator", text);
}

inline int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

inline bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Decodes hex digits into `out`; returns the byte count. Lines with stray characters take
// the slow path with QByteArray::fromHex, which skips them.
int decodeHex(const char *s, int len, u8 *out)
{
    // An even count of hex digits decodes pair by pair; an odd count, or any stray character met
    // on the way, sends the whole line through fromHex instead.
    if ((len & 1) == 0) {
        int n = 0;
        for (int i = 0; i < len; i += 2) {
            const int hi = hexValue(s[i]);
            const int lo = hexValue(s[i + 1]);
            if (hi < 0 || lo < 0)
                goto slow;
            out[n++] = u8((hi << 4) | lo);
        }
        return n;
    }
slow:
    const QByteArray bytes = QByteArray::fromHex(QByteArray::fromRawData(s, len));
    std::memcpy(out, bytes.constData(), size_t(bytes.size()));
    return bytes.size();
}

enum class LineResult { Ok, Skip, Fail };

// Holds what lasts across lines: records counts the S1 to S3 data records for the S5 check, and
// bytes takes one decoded line.
struct Parser
{
    SectorMap *sectors;
    int sectorSize;
    int records = 0;
    QString error;
    u8 bytes[4096];

    LineResult line(const char *s, int len)
    {
        // Surrounding white space, including the carriage return of a CRLF line, is trimmed before
        // any check.
        while (len > 0 && isSpace(*s)) {
            ++s;
            --len;
        }
        while (len > 0 && isSpace(s[len - 1]))
            --len;
        if (len < 3 || s[0] == '#')
            return LineResult::Skip;
        if (s[0] != 'S') {
            error = tr("Firmware: [S] line expected");
            return LineResult::Fail;
        }
        // Any character after S gives a type; types other than 1 to 3 and 5 must still pass the
        // length and checksum checks, and are then ignored.
        const int type = s[1] - '0';
        // At most 8192 hex digits, so a decoded line always fits the 4096-byte buffer.
        if (len - 2 > int(sizeof(bytes)) * 2) {
            error = tr("Firmware: wrong line length");
            return LineResult::Fail;
        }
        const int n = decodeHex(s + 2, len - 2, bytes);
        if (n == 0)
            return LineResult::Skip;
        // The count byte covers address, data and checksum, so it is one less than the decoded
        // byte count. Example: an S1 line with count 0x13 decodes to 20 bytes.
        const int count = bytes[0];
        if (count + 1 != n) {
            error = tr("Firmware: wrong line length");
            return LineResult::Fail;
        }
        // The checksum is the ones' complement of the low byte of the sum over count, address and
        // data.
        unsigned sum = 0;
        for (int i = 0; i < n - 1; ++i)
            sum += bytes[i];
        if (u8(~sum) != bytes[n - 1]) {
            error = tr("Firmware: wrong checksum");
            return LineResult::Fail;
        }
        // Address width: 4 bytes for S3 and S7, 3 for S2 and S8, otherwise 2.
        int addrLen = 2;
        if (type == 3 || type == 7)
            addrLen = 4;
        else if (type == 2 || type == 8)
            addrLen = 3;
        // Count, address and checksum must fit; a shorter record would read past its bytes.
        const int dataLen = n - 2 - addrLen;
        if (dataLen < 0) {
            error = tr("Firmware: wrong line length");
            return LineResult::Fail;
        }
        // Example: an S1 line with count 3 gives n 4 and dataLen 0, an address with no data, which
        // storeRecord stores as nothing but records still counts.
        u32 address = 0;
        for (int i = 0; i < addrLen; ++i)
            address = (address << 8) | bytes[1 + i];

        if (type >= 1 && type <= 3) {
            // A record past the 32-bit address space would lose its end.
            if (quint64(address) + quint64(dataLen) > 0x100000000ull) {
                error = tr("Firmware: record runs past address 0xFFFFFFFF");
                return LineResult::Fail;
            }
            storeRecord(*sectors, bytes + 1 + addrLen, dataLen, address, sectorSize);
            ++records;
        } else if (type == 5) {
            // S5 carries, in its address field, the number of data records read before it.
            if (address != u32(records)) {
                error = tr("Firmware: wrong line count");
                return LineResult::Fail;
            }
        }
        return LineResult::Ok;
    }
};

} // namespace

void storeRecord(SectorMap &sectors, const u8 *data, int length, u32 address, int sectorSize)
{
    if (length <= 0 || sectorSize <= 0)
        return;
    const quint64 s = quint64(sectorSize);
    quint64 a = address;
    const quint64 end = quint64(address) + quint64(length);
    // Walks every sector the record touches (at most two for 512-byte sectors).
    while (a < end && a <= 0xFFFFFFFFull) {
        // Masking gives the sector start only when sectorSize is a power of two.
        const quint64 base = a & ~(s - 1);
        // Example with 512-byte sectors: 32 bytes at 0x1F0 put 16 into sector 0x000 at offset
        // 0x1F0, then 16 into sector 0x200 at offset 0.
        const quint64 n = qMin(end - a, base + s - a);
        auto it = sectors.find(u32(base));
        // A new sector starts as all 0xFF, so bytes no record writes read as erased.
        if (it == sectors.end())
            it = sectors.insert(u32(base), QByteArray(sectorSize, char(0xFF)));
        std::memcpy(it.value().data() + (a - base), data + (a - address), size_t(n));
        a += n;
    }
}

void storeRecord(SectorMap &sectors, const QByteArray &data, u32 address, int sectorSize)
{
    storeRecord(sectors, reinterpret_cast<const u8 *>(data.constData()), data.size(), address,
                sectorSize);
}

bool loadSRecords(const QString &path, int sectorSize, SectorMap *sectors, QString *error,
                  const QString &displayName)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = (displayName.isEmpty() ? path : displayName) + tr(" could not be opened!");
        return false;
    }
    return readSRecords(file, sectorSize, sectors, error,
                        displayName.isEmpty() ? path : displayName);
}

bool readSRecords(QIODevice &file, int sectorSize, SectorMap *sectors, QString *error,
                  const QString &name)
{
    sectors->clear();

    Parser parser;
    parser.sectors = sectors;
    parser.sectorSize = sectorSize;

    // Streams the file in large chunks and splits lines in place.
    constexpr qint64 ChunkSize = 1 << 16;
    QByteArray buffer;
    // buffer holds one chunk plus the unfinished line carried over from the one before.
    buffer.reserve(int(ChunkSize) + 4096);
    QByteArray chunk(int(ChunkSize), Qt::Uninitialized);
    bool atEnd = false;
    int lineNumber = 0;
    while (!atEnd) {
        // A read error ends the loop the same way as the end of the data: what is already buffered
        // is still parsed.
        const qint64 got = file.read(chunk.data(), ChunkSize);
        if (got <= 0)
            atEnd = true;
        else
            buffer.append(chunk.constData(), int(got));

        const char *p = buffer.constData();
        const char *stop = p + buffer.size();
        const char *lineStart = p;
        for (;;) {
            const char *nl
                = static_cast<const char *>(std::memchr(lineStart, '\n', size_t(stop - lineStart)));
            if (!nl) {
                // Only at the end is the text after the last newline taken as a line; before that
                // it waits for the next chunk.
                if (atEnd && lineStart < stop)
                    nl = stop; // last line without a line break
                else
                    break;
            }
            ++lineNumber;
            if (parser.line(lineStart, int(nl - lineStart)) == LineResult::Fail) {
                // Which file and line, so the record can be found.
                if (error && name.isEmpty())
                    *error = tr("%1 (line %2)").arg(parser.error).arg(lineNumber);
                else if (error)
                    *error = tr("%1 (%2, line %3)").arg(parser.error, name).arg(lineNumber);
                return false;
            }
            lineStart = (nl == stop) ? stop : nl + 1;
            if (lineStart >= stop)
                break;
        }
        // Drops the lines already parsed and keeps the partial one at the front for the next
        // chunk.
        buffer.remove(0, int(lineStart - buffer.constData()));
    }

    qCDebug(lcStore, "CFW: firmware loaded: %d sectors (%d)", int(sectors->size()), sectorSize);
    return true;
}
