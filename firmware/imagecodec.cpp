// SPDX-License-Identifier: Apache-2.0
#include "imagecodec.h"

#include "checksums.h"

#include <QRandomGenerator>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace ImageCodec {

namespace {

    inline void appendU32(QByteArray &a, u32 v)
    {
        char b[4];
        qToBigEndian(v, b);
        a.append(b, 4);
    }

    void setError(QString *error, const QString &text)
    {
        if (error)
            *error = text;
    }

    std::unique_ptr<QRandomGenerator> &seededFiller()
    {
        static std::unique_ptr<QRandomGenerator> gen;
        return gen;
    }

    // Number of bytes equal to x from p on, compared a word at a time.
    inline std::size_t runLength(const u8 *p, const u8 *end, u8 x)
    {
        const u8 *q = p;
        const quint64 pattern = quint64(x) * 0x0101010101010101ull;
        while (end - q >= 8) {
            quint64 w;
            std::memcpy(&w, q, 8);
            const quint64 diff = w ^ pattern;
            if (diff) {
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
                return std::size_t(q - p) + std::size_t(__builtin_ctzll(diff) >> 3);
#else
                return std::size_t(q - p) + std::size_t(__builtin_clzll(diff) >> 3);
#endif
            }
            q += 8;
        }
        while (q != end && *q == x)
            ++q;
        return std::size_t(q - p);
    }

    // A large buffer about to be written: faulting it in page by page costs more than coding
    // its bytes, so it asks for huge pages where the system gives them on request.
    void adviseLarge(QByteArray &buf)
    {
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
        const quintptr huge = 2 * 1024 * 1024;
        if (quintptr(buf.size()) < 2 * huge)
            return;
        const quintptr from = (quintptr(buf.data()) + huge - 1) & ~(huge - 1);
        const quintptr to = (quintptr(buf.data()) + quintptr(buf.size())) & ~(huge - 1);
        if (to > from)
            ::madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
        Q_UNUSED(buf)
#endif
    }

    // n plain bytes from p to o, unscrambled; the two ranges do not overlap.
    inline void xorCopy(u8 *__restrict o, const u8 *__restrict p, std::size_t n)
    {
        std::size_t i = 0;
#ifdef __SSE2__
        const __m128i scramble = _mm_set1_epi8(char(ScrambleByte));
        for (; i + 16 <= n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + i), _mm_xor_si128(v, scramble));
        }
#endif
        for (; i < n; ++i)
            o[i] = p[i] ^ ScrambleByte;
    }

    // Length of the plain stretch from p: up to the next escape byte, at most max bytes.
    inline std::size_t plainStretch(const u8 *p, std::size_t max)
    {
        const void *stop = std::memchr(p, RleEscape, max);
        return stop ? std::size_t(static_cast<const u8 *>(stop) - p) : max;
    }

    // Bytes from p on, in whole blocks of 16, that code as themselves: none equals the byte
    // after it and none scrambles to the escape. They are written scrambled to o.
    inline std::size_t literalBlocks(const u8 *p, const u8 *end, u8 *o)
    {
        std::size_t done = 0;
#ifdef __SSE2__
        const __m128i scramble = _mm_set1_epi8(char(ScrambleByte));
        const __m128i escape = _mm_set1_epi8(char(RleEscape ^ ScrambleByte));
        while (end - (p + done) > 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + done));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + done + 1));
            if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(a, escape))))
                break;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + done), _mm_xor_si128(a, scramble));
            done += 16;
        }
#else
        Q_UNUSED(p)
        Q_UNUSED(end)
        Q_UNUSED(o)
#endif
        return done;
    }

    // Run-length encoder over a stream fed in parts; writes to a raw buffer sized by the caller
    // (at most 2 bytes per input byte, plus 2 for the final flush). Equal bytes are taken as whole
    // runs; the output is the same as stepping byte by byte with a repeat counter of at most 255.
    class RleWriter
    {
    public:
        explicit RleWriter(u8 *out)
            : m_out(out)
            , m_start(out)
        {
        }

        void feed(const u8 *p, std::size_t n)
        {
            const u8 *end = p + n;
            u8 *o = m_out;
            if (m_prev >= 0 && p != end) {
                // A run may continue from the previous part.
                const std::size_t k = runLength(p, end, u8(m_prev ^ ScrambleByte));
                o = addRepeats(o, u8(m_prev), k);
                p += k;
            }
            while (p != end) {
                o = flush(o, m_prev, m_repeats);
                m_repeats = 0;
                if (const std::size_t k = literalBlocks(p, end, o)) {
                    p += k;
                    o += k;
                    m_prev = o[-1];
                    continue;
                }
                const u8 x = *p++;
                const u8 c = x ^ ScrambleByte;
                *o++ = c;
                if (c == RleEscape)
                    *o++ = 0;
                m_prev = c;
                m_repeats = 0;
                if (p != end && *p == x) {
                    const std::size_t k = runLength(p, end, x);
                    o = addRepeats(o, c, k);
                    p += k;
                }
            }
            m_out = o;
        }

        std::size_t finish()
        {
            m_out = flush(m_out, m_prev, m_repeats);
            m_repeats = 0;
            return std::size_t(m_out - m_start);
        }

        // Where the next coded byte goes; everything before it is final (a pending repeat
        // count is only written by the next feed or finish).
        u8 *position() const { return m_out; }
        // Goes on writing at o, for a caller that took the bytes written so far away.
        void restartAt(u8 *o)
        {
            m_out = o;
            m_start = o;
        }

    private:
        // k more bytes equal to c: the counter overflows into "0x88 0xFF, c" every 256 bytes.
        u8 *addRepeats(u8 *o, u8 c, std::size_t k)
        {
            std::size_t total = m_repeats + k;
            while (total >= 256) {
                *o++ = RleEscape;
                *o++ = 0xFF;
                *o++ = c;
                if (c == RleEscape)
                    *o++ = 0;
                total -= 256;
            }
            m_repeats = unsigned(total);
            return o;
        }

        static u8 *flush(u8 *o, int prev, unsigned repeats)
        {
            if (repeats == 1 && prev != RleEscape) {
                *o++ = u8(prev);
            } else if (repeats >= 1) {
                *o++ = RleEscape;
                *o++ = u8(repeats);
            }
            return o;
        }

        u8 *m_out;
        u8 *m_start;
        int m_prev = -1; // none yet
        unsigned m_repeats = 0;
    };

    // Run-length decodes buf[start..] into buf itself, for an output of at most limit bytes: the
    // coded bytes move to the end of the grown buffer and the output fills it from the front, so
    // the memory the body already occupies is reused (fresh pages are the expensive part of
    // decoding a large image). Should the output ever catch up with the unread input, the rest of
    // the input is copied aside first.
    void rleDecodeInPlace(QByteArray &buf, int start, std::size_t limit)
    {
        const std::size_t n = std::size_t(buf.size() - start);
        const std::size_t total = qMax(limit, n);
        // Grow before moving up; shrink only after moving down.
        if (total > std::size_t(buf.size())) {
            buf.resize(int(total));
            adviseLarge(buf);
        }
        u8 *base = reinterpret_cast<u8 *>(buf.data());
        std::memmove(base + total - n, base + start, n);
        if (total < std::size_t(buf.size())) {
            buf.resize(int(total));
            base = reinterpret_cast<u8 *>(buf.data());
        }
        const u8 *p = base + total - n;
        const u8 *end = base + total;
        QByteArray rest;
        u8 *o = base;
        u8 *const outEnd = base + limit;
        int prev = -1;
        while (p != end && o != outEnd) {
            const u8 *token = p;
            if (*p != RleEscape) {
                const std::size_t len
                    = plainStretch(p, qMin(std::size_t(end - p), std::size_t(outEnd - o)));
                if (rest.isNull() && o + len > p) {
                    rest = QByteArray(reinterpret_cast<const char *>(p), int(end - p));
                    p = reinterpret_cast<const u8 *>(rest.constData());
                    end = p + rest.size();
                    continue;
                }
                xorCopy(o, p, len);
                o += len;
                p += len;
                prev = p[-1];
                continue;
            }
            u8 c = *p++;
            std::size_t count = 1;
            if (c == RleEscape) {
                if (p == end)
                    break; // dangling escape: filler
                const u8 k = *p++;
                if (k != 0) {
                    if (prev < 0)
                        continue; // a repeat of nothing is filler
                    c = u8(prev);
                    count = k;
                }
            }
            count = qMin(count, std::size_t(outEnd - o));
            if (rest.isNull() && o + count > p) {
                rest = QByteArray(reinterpret_cast<const char *>(token), int(end - token));
                p = reinterpret_cast<const u8 *>(rest.constData());
                end = p + rest.size();
                continue;
            }
            if (count == 1) {
                *o++ = c ^ ScrambleByte;
            } else {
                std::memset(o, c ^ ScrambleByte, count);
                o += count;
            }
            prev = c;
        }
        buf.resize(int(o - base));
    }

    // Decodes the body that follows an image header; body is consumed (decrypted in place).
    bool decodeBody(const ImageHeader &header, QByteArray body, const QByteArray &key16,
                    DecodedImage *out, QString *error, qint64 maxDecoded)
    {
        const qint64 cap = qBound(qint64(0), maxDecoded, MaxDecodedSize);
        int start = 0;
        if (header.crypted) {
            if (key16.size() != KeySize) {
                setError(error, QStringLiteral("image is crypted: a 16-byte key is needed"));
                return false;
            }
            if (body.size() < CryptPrefixSize || body.size() % UnitSize != 0) {
                setError(error,
                         QStringLiteral("crypted image body of %1 bytes is not a whole number "
                                        "of 16-byte units")
                             .arg(body.size()));
                return false;
            }
            decryptUnits(body.data(), std::size_t(body.size()), key16);
            start = CryptPrefixSize;
        }
        const char *b = body.constData() + start;
        const std::size_t n = std::size_t(body.size() - start);

        QByteArray decoded;
        int offset = 0; // where the decoded bytes start in decoded
        if (header.flags & FlagCompress) {
            // Peek at the slot header first: its data length bounds the real decode.
            const QByteArray head = rleDecode(b, n, ExecSlotHeaderSize);
            SlotHeader slot;
            if (head.size() >= 4 && qFromBigEndian<u32>(head.constData()) == SlotMagic
                && parseSlotHeader(head.constData(), head.size(), &slot)
                && qint64(slot.size()) + slot.dataLength <= cap) {
                const std::size_t limit = qMin(std::size_t(slot.size()) + slot.dataLength, n * 128);
                decoded = std::move(body);
                rleDecodeInPlace(decoded, start, limit);
            } else {
                decoded = rleDecode(b, n, std::size_t(cap));
                if (cap < MaxDecodedSize && decoded.size() >= cap) {
                    setError(error,
                             QStringLiteral("image body decodes to more than %1 bytes").arg(cap));
                    return false;
                }
            }
        } else {
            decoded = std::move(body);
            offset = start;
        }

        const u8 *d = reinterpret_cast<const u8 *>(decoded.constData()) + offset;
        const qint64 size = decoded.size() - offset;
        out->header = header;
        out->hasSlotHeader = size >= 4 && qFromBigEndian<u32>(d) == SlotMagic;
        out->slot = SlotHeader();
        out->headerCrcOk = false;
        out->dataCrcOk = false;
        if (!out->hasSlotHeader) {
            decoded.remove(0, offset);
            out->data = std::move(decoded);
            return true;
        }
        if (!parseSlotHeader(reinterpret_cast<const char *>(d), int(size), &out->slot)) {
            setError(error, QStringLiteral("slot header truncated"));
            return false;
        }
        const int slotSize = out->slot.size();
        if (size - slotSize < qint64(out->slot.dataLength)) {
            setError(error,
                     QStringLiteral("image data truncated: slot header gives %1 bytes, %2 present")
                         .arg(out->slot.dataLength)
                         .arg(size - slotSize));
            return false;
        }
        out->headerCrcOk
            = slotHeaderCrc(reinterpret_cast<const char *>(d), slotSize) == out->slot.headerCrc;
        // Cut in place: a fresh copy of a large image costs more than moving it.
        decoded.truncate(offset + slotSize + int(out->slot.dataLength));
        decoded.remove(0, offset + slotSize);
        out->data = std::move(decoded);
        out->dataCrcOk = Checksums::crc32(out->data) == out->slot.dataCrc;
        return true;
    }

} // namespace

QByteArray encodeImageHeader(const ImageHeader &h)
{
    QByteArray a;
    a.reserve(ImageHeaderSize);
    a.append(char(h.crypted ? 1 : 0));
    appendU32(a, h.keyId);
    appendU32(a, h.imageType);
    appendU32(a, h.boardType);
    appendU32(a, h.version);
    appendU32(a, h.flags);
    a.append(char(h.validated ? 1 : 0));
    return a;
}

bool decodeImageHeader(const char *data, int size, ImageHeader *out)
{
    if (size < ImageHeaderSize)
        return false;
    const u8 *p = reinterpret_cast<const u8 *>(data);
    out->crypted = p[0] != 0;
    out->keyId = qFromBigEndian<u32>(p + 1);
    out->imageType = qFromBigEndian<u32>(p + 5);
    out->boardType = qFromBigEndian<u32>(p + 9);
    out->version = qFromBigEndian<u32>(p + 13);
    out->flags = qFromBigEndian<u32>(p + 17);
    out->validated = p[21] != 0;
    return true;
}

QByteArray makeSlotHeader(const ImageHeader &h, const QByteArray &file, u32 loadAddr, u32 entryAddr,
                          u32 reserved)
{
    QByteArray a;
    a.reserve(ExecSlotHeaderSize);
    appendU32(a, SlotMagic);
    appendU32(a, 0);
    appendU32(a, h.imageType);
    appendU32(a, h.boardType);
    appendU32(a, h.version);
    appendU32(a, h.flags);
    a.append(char(h.validated ? 1 : 0));
    appendU32(a, Checksums::crc32(file));
    appendU32(a, u32(file.size()));
    if (h.flags & FlagExecutable) {
        appendU32(a, reserved);
        appendU32(a, loadAddr);
        appendU32(a, entryAddr);
    }
    qToBigEndian<u32>(Checksums::crc32(a), a.data() + 4);
    return a;
}

bool parseSlotHeader(const char *data, int size, SlotHeader *out)
{
    if (size < SlotHeaderSize)
        return false;
    const u8 *p = reinterpret_cast<const u8 *>(data);
    SlotHeader s;
    s.magic = qFromBigEndian<u32>(p);
    s.headerCrc = qFromBigEndian<u32>(p + 4);
    s.imageType = qFromBigEndian<u32>(p + 8);
    s.boardType = qFromBigEndian<u32>(p + 12);
    s.version = qFromBigEndian<u32>(p + 16);
    s.flags = qFromBigEndian<u32>(p + 20);
    s.validated = p[24] != 0;
    s.dataCrc = qFromBigEndian<u32>(p + 25);
    s.dataLength = qFromBigEndian<u32>(p + 29);
    if (s.flags & FlagExecutable) {
        if (size < ExecSlotHeaderSize)
            return false;
        s.reserved = qFromBigEndian<u32>(p + 33);
        s.loadAddr = qFromBigEndian<u32>(p + 37);
        s.entryAddr = qFromBigEndian<u32>(p + 41);
    }
    *out = s;
    return true;
}

u32 slotHeaderCrc(const char *data, int size)
{
    static const char zero[4] = { 0, 0, 0, 0 };
    if (size < 8)
        return 0;
    u32 crc = Checksums::crc32(data, 4);
    crc = Checksums::crc32(zero, 4, crc);
    return Checksums::crc32(data + 8, std::size_t(size - 8), crc);
}

namespace {

    // What both encoders check first. Gives the slot header that goes in front of the file
    // and the largest body the file can give.
    bool prepareBody(const ImageSpec &spec, const QByteArray &file, QByteArray *slot, qint64 *worst,
                     QString *error)
    {
        const ImageHeader &h = spec.header;
        if (h.flags & ~KnownFlags) {
            setError(error,
                     QStringLiteral("image flags 0x%1: only bits 0 and 31 may be set")
                         .arg(h.flags, 8, 16, QLatin1Char('0')));
            return false;
        }
        if (h.crypted && spec.key.size() != KeySize) {
            setError(error,
                     QStringLiteral("crypted image needs a 16-byte key, got %1 bytes")
                         .arg(spec.key.size()));
            return false;
        }
        *slot = spec.slotHeader
            ? makeSlotHeader(h, file, spec.loadAddr, spec.entryAddr, spec.reserved)
            : QByteArray();
        const qint64 plain = qint64(slot->size()) + file.size();
        const qint64 prefix = h.crypted ? CryptPrefixSize : 0;
        *worst = prefix + ((h.flags & FlagCompress) ? 2 * plain + 2 : plain) + UnitSize;
        if (*worst > MaxDecodedSize * 2) {
            setError(error, QStringLiteral("image file too large (%1 bytes)").arg(file.size()));
            return false;
        }
        return true;
    }

    // Codes the body in pieces small enough to stay in the cache: each piece is run-length
    // coded, enciphered in whole units and handed to sink(const u8 *, std::size_t) while still
    // warm, so the body is never written out whole and read back for the next step. A sink
    // that returns false stops the coding; streamBody() then returns false.
    template<typename Sink>
    bool streamBody(const ImageSpec &spec, const QByteArray &slot, const QByteArray &file,
                    Sink &&sink)
    {
        const std::size_t Piece = 64 * 1024;
        const ImageHeader &h = spec.header;
        const bool rle = h.flags & FlagCompress;
        // Room for a unit's carry, the prefix and a coded piece: at most 2 bytes per byte, plus
        // a repeat count held over from the piece before, the final flush and the filler.
        const std::size_t pieceIn = qMax<std::size_t>(Piece, std::size_t(slot.size()));
        std::unique_ptr<u8[]> stage(new u8[UnitSize + CryptPrefixSize + 2 * pieceIn + 256]);
        u8 *const s = stage.get();
        u32 key[4] = {};
        if (h.crypted)
            loadUnitKey(spec.key, key);
        std::size_t total = 0; // bytes of the body so far
        bool stopped = false;
        // Passes on the whole units staged up to end (all of them when last) and keeps the rest.
        auto drain = [&](u8 *end, bool last) {
            const std::size_t n = std::size_t(end - s);
            const std::size_t whole = last ? n : n - n % UnitSize;
            if (h.crypted)
                encryptUnits(reinterpret_cast<char *>(s), whole, key);
            if (whole && !sink(static_cast<const u8 *>(s), whole))
                stopped = true;
            total += whole;
            std::memmove(s, s + whole, n - whole);
            return s + (n - whole);
        };

        u8 *end = s;
        if (h.crypted) {
            std::memcpy(s, fillerBytes(CryptPrefixSize).constData(), CryptPrefixSize);
            end += CryptPrefixSize;
        }
        const u8 *f = reinterpret_cast<const u8 *>(file.constData());
        const std::size_t fileSize = std::size_t(file.size());
        if (rle) {
            RleWriter w(end);
            w.feed(reinterpret_cast<const u8 *>(slot.constData()), std::size_t(slot.size()));
            w.restartAt(drain(w.position(), false));
            for (std::size_t off = 0; off < fileSize && !stopped; off += Piece) {
                w.feed(f + off, qMin(Piece, fileSize - off));
                w.restartAt(drain(w.position(), false));
            }
            w.finish();
            end = w.position();
        } else {
            std::memcpy(end, slot.constData(), std::size_t(slot.size()));
            end += slot.size();
            for (std::size_t off = 0; off < fileSize && !stopped; off += Piece) {
                const std::size_t n = qMin(Piece, fileSize - off);
                std::memcpy(end, f + off, n);
                end = drain(end + n, false);
            }
        }
        if (stopped)
            return false;
        const std::size_t len = total + std::size_t(end - s);
        const int fill = UnitSize - int(len % UnitSize);
        std::memcpy(end, fillerBytes(fill).constData(), std::size_t(fill));
        drain(end + fill, true);
        return !stopped;
    }

} // namespace

bool encodeImageBody(const ImageSpec &spec, const QByteArray &file, QByteArray *body,
                     QString *error)
{
    QByteArray slot;
    qint64 worst = 0;
    if (!prepareBody(spec, file, &slot, &worst, error))
        return false;
    QByteArray b;
    b.resize(int(worst));
    adviseLarge(b);
    char *o = b.data();
    streamBody(spec, slot, file, [&o](const u8 *p, std::size_t n) {
        std::memcpy(o, p, n);
        o += n;
        return true;
    });
    b.resize(int(o - b.data()));
    *body = b;
    return true;
}

bool encodeImagePayload(const ImageSpec &spec, const QByteArray &file, QByteArray *payload,
                        QString *error, qint64 maxPayload)
{
    QByteArray slot;
    qint64 worst = 0;
    if (!prepareBody(spec, file, &slot, &worst, error))
        return false;
    const qint64 plain = qint64(slot.size()) + file.size();

    // The body goes through deflate piece by piece, straight behind the image header and the
    // 4-byte length that qUncompress() expects: the same bytes as qCompress() of the whole body.
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) {
        setError(error, QStringLiteral("cannot start compressing the image (out of memory)"));
        return false;
    }
    const int lead = ImageHeaderSize + 4;
    QByteArray out;
    // Most bodies come out near the file's size: start there and grow should it not do.
    out.resize(int(std::min<qint64>(
        { lead + qint64(deflateBound(&z, uLong(plain + plain / 64 + 64))),
          lead + maxPayload + 65536, qint64(std::numeric_limits<int>::max() / 2) })));
    adviseLarge(out);
    bool failed = false;
    // Past the limit there is no point in coding the rest.
    bool tooLarge = false;
    auto pump = [&](const u8 *p, std::size_t n, int flush) {
        z.next_in = const_cast<Bytef *>(p);
        z.avail_in = uInt(n);
        for (;;) {
            if (z.avail_out == 0) {
                const qint64 done = qint64(z.next_out - reinterpret_cast<Bytef *>(out.data()));
                const qint64 grown = qint64(out.size()) + out.size() / 2 + 4096;
                if (grown >= std::numeric_limits<int>::max()) {
                    failed = true;
                    return;
                }
                out.resize(int(grown));
                z.next_out = reinterpret_cast<Bytef *>(out.data()) + done;
                z.avail_out = uInt(out.size() - done);
            }
            const int rc = deflate(&z, flush);
            if (z.next_out - reinterpret_cast<Bytef *>(out.data()) > maxPayload) {
                tooLarge = true;
                return;
            }
            if (rc == Z_STREAM_END)
                return;
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                failed = true;
                return;
            }
            if (flush == Z_NO_FLUSH && z.avail_in == 0)
                return;
        }
    };
    z.next_out = reinterpret_cast<Bytef *>(out.data()) + lead;
    z.avail_out = uInt(out.size() - lead);
    qint64 bodySize = 0;
    const bool whole = streamBody(spec, slot, file, [&](const u8 *p, std::size_t n) {
        bodySize += qint64(n);
        pump(p, n, Z_NO_FLUSH);
        return !failed && !tooLarge;
    });
    if (whole)
        pump(nullptr, 0, Z_FINISH);
    const qint64 total = qint64(z.next_out - reinterpret_cast<Bytef *>(out.data()));
    deflateEnd(&z);
    if (failed) {
        setError(error, QStringLiteral("image body does not compress (%1 bytes)").arg(bodySize));
        return false;
    }
    if (tooLarge || total > maxPayload) {
        setError(error,
                 QStringLiteral("image block payload exceeds the block length limit of %1 bytes "
                                "(the image is too large, or does not compress enough)")
                     .arg(maxPayload));
        return false;
    }
    ImageHeader h = spec.header;
    if (!h.crypted)
        h.keyId = 0;
    const QByteArray head = encodeImageHeader(h);
    std::memcpy(out.data(), head.constData(), ImageHeaderSize);
    qToBigEndian<u32>(u32(bodySize), out.data() + ImageHeaderSize);
    out.resize(int(total));
    out.squeeze();
    *payload = out;
    return true;
}

bool decodeImageBlock(const QByteArray &payload, const QByteArray &key16, DecodedImage *out,
                      QString *error, qint64 maxDecoded)
{
    ImageHeader h;
    if (!decodeImageHeader(payload.constData(), payload.size(), &h)) {
        setError(error, QStringLiteral("image block shorter than its 22-byte header"));
        return false;
    }
    QByteArray body;
    const Inflated inflated = inflateBounded(payload.constData() + ImageHeaderSize,
                                             payload.size() - ImageHeaderSize, maxDecoded, &body);
    if (inflated == Inflated::OverLimit) {
        setError(error, QStringLiteral("image body decodes to more than %1 bytes").arg(maxDecoded));
        return false;
    }
    if (inflated != Inflated::Ok || body.isEmpty()) {
        setError(error, QStringLiteral("image body does not decompress"));
        return false;
    }
    return decodeBody(h, std::move(body), key16, out, error, maxDecoded);
}

bool decodeImageData(const QByteArray &data, const QByteArray &key16, DecodedImage *out,
                     QString *error, qint64 maxDecoded)
{
    ImageHeader h;
    if (!decodeImageHeader(data.constData(), data.size(), &h)) {
        setError(error, QStringLiteral("image data shorter than its 22-byte header"));
        return false;
    }
    return decodeBody(h, data.mid(ImageHeaderSize), key16, out, error, maxDecoded);
}

QByteArray rleEncode(const QByteArray &in)
{
    QByteArray out;
    out.resize(2 * in.size() + 2);
    adviseLarge(out);
    RleWriter w(reinterpret_cast<u8 *>(out.data()));
    w.feed(reinterpret_cast<const u8 *>(in.constData()), std::size_t(in.size()));
    out.resize(int(w.finish()));
    return out;
}

QByteArray rleDecode(const char *data, std::size_t size, std::size_t maxOut)
{
    // A coded byte never stands for more than 128 decoded ones (0x88 0xFF: 255 from 2).
    maxOut = qMin<std::size_t>(qMin<std::size_t>(maxOut, std::size_t(MaxDecodedSize)), size * 128);
    QByteArray out;
    // Start near the input size and grow by doubling; never beyond maxOut.
    std::size_t cap = qMin<std::size_t>(maxOut, size + size / 8 + 512);
    out.resize(int(cap));
    u8 *base = reinterpret_cast<u8 *>(out.data());
    u8 *o = base;
    const u8 *p = reinterpret_cast<const u8 *>(data);
    const u8 *end = p + size;
    int prev = -1;
    for (;;) {
        // Fast part: room for the largest token (255 bytes) without any check.
        u8 *const safe = base + (cap >= 256 ? cap - 256 : 0);
        while (p != end && o < safe) {
            if (*p != RleEscape) {
                const std::size_t len
                    = plainStretch(p, qMin(std::size_t(end - p), std::size_t(safe - o)));
                xorCopy(o, p, len);
                o += len;
                p += len;
                prev = p[-1];
                continue;
            }
            ++p;
            if (p == end)
                break; // dangling escape: filler
            const u8 n = *p++;
            if (n == 0) {
                *o++ = RleEscape ^ ScrambleByte;
                prev = RleEscape;
            } else if (prev >= 0) {
                std::memset(o, prev ^ ScrambleByte, n);
                o += n;
            } // a repeat of nothing is filler
        }
        if (p == end || (p + 1 == end && *p == RleEscape))
            break;
        std::size_t len = std::size_t(o - base);
        if (cap < maxOut) {
            cap = qMin(maxOut, cap * 2);
            out.resize(int(cap));
            base = reinterpret_cast<u8 *>(out.data());
            o = base + len;
            continue;
        }
        // Near maxOut: one token at a time, cut at the limit.
        while (p != end && len < maxOut) {
            u8 c = *p++;
            std::size_t count = 1;
            if (c == RleEscape) {
                if (p == end)
                    break;
                const u8 n = *p++;
                if (n != 0) {
                    if (prev < 0)
                        continue;
                    c = u8(prev);
                    count = n;
                }
            }
            count = qMin(count, maxOut - len);
            std::memset(base + len, c ^ ScrambleByte, count);
            len += count;
            prev = c;
        }
        o = base + len;
        break;
    }
    out.resize(int(o - base));
    return out;
}

QByteArray fillerBytes(int count)
{
    QByteArray a(qMax(count, 0), Qt::Uninitialized);
    QRandomGenerator *gen = seededFiller() ? seededFiller().get() : QRandomGenerator::global();
    for (int i = 0; i < a.size(); ++i)
        a[i] = char(gen->bounded(255u));
    return a;
}

void setFillerSeed(quint32 seed)
{
    seededFiller().reset(new QRandomGenerator(seed));
}

void clearFillerSeed()
{
    seededFiller().reset();
}

Inflated inflateBounded(const char *data, int size, qint64 maxOut, QByteArray *out, int lead)
{
    out->clear();
    if (!data || size < 4)
        return Inflated::Damaged;
    const qint64 claimed = qFromBigEndian<u32>(data);
    // qCompress stores an empty array as the length alone.
    if (size == 4) {
        if (claimed != 0)
            return Inflated::Damaged;
        *out = QByteArray(lead, '\0');
        return Inflated::Ok;
    }
    // zlib cannot expand by more than about 1032:1: such a length fronts no zlib stream.
    if (claimed > qint64(size - 4) * 1032 + 64)
        return Inflated::Damaged;
    if (claimed > maxOut || claimed > MaxDecodedSize)
        return Inflated::OverLimit;

    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit(&z) != Z_OK)
        return Inflated::Damaged;
    QByteArray buffer(int(claimed) + lead, Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data + 4));
    z.avail_in = uInt(size - 4);
    z.next_out = reinterpret_cast<Bytef *>(buffer.data()) + lead;
    z.avail_out = uInt(claimed);
    Inflated result = Inflated::Ok;
    int rc = Z_OK;
    // One call fills the buffer or ends the stream; the loop only guards against short steps.
    while (rc == Z_OK && z.avail_out > 0)
        rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_OK || (rc == Z_BUF_ERROR && z.avail_out == 0)) {
        // The buffer is full but the stream goes on: one more byte tells whether it holds more.
        Bytef probe = 0;
        z.next_out = &probe;
        z.avail_out = 1;
        rc = inflate(&z, Z_NO_FLUSH);
        if (z.avail_out == 0)
            result = Inflated::SizeMismatch;
        else if (rc != Z_STREAM_END)
            result = Inflated::Damaged;
    } else if (rc == Z_STREAM_END) {
        if (z.avail_out != 0)
            result = Inflated::SizeMismatch;
    } else {
        result = Inflated::Damaged;
    }
    inflateEnd(&z);
    if (result == Inflated::Ok)
        *out = std::move(buffer);
    return result;
}

QByteArray uncompress(const char *data, int size)
{
    QByteArray out;
    inflateBounded(data, size, MaxDecodedSize, &out);
    return out;
}

} // namespace ImageCodec
