// SPDX-License-Identifier: Apache-2.0
// Packs and decodes a 32 MiB image (half random, half runs) and compares, in the same run,
// against qCompress / qUncompress alone on the same bytes. The contenders take turns within
// each round so that load from other processes hits them alike; the best round of each counts,
// and the spread of its rounds (fastest to slowest) is printed with it. The crypted pack is
// held against its own bound: the serial XTEA chain over its body plus compressing that body.
#include "checksums.h"
#include "imagecodec.h"

#include <QRandomGenerator>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <vector>

using namespace ImageCodec;

namespace {

const int ImageSize = 32 * 1024 * 1024;
const int Rounds = 7;

QByteArray makeImage()
{
    QRandomGenerator gen(42);
    QByteArray a(ImageSize, Qt::Uninitialized);
    const int half = ImageSize / 2;
    gen.fillRange(reinterpret_cast<quint32 *>(a.data()), half / 4);
    int pos = half;
    while (pos < ImageSize) {
        const int run = qMin(int(gen.bounded(1, 600)), ImageSize - pos);
        memset(a.data() + pos, int(gen.bounded(256)), size_t(run));
        pos += run;
    }
    return a;
}

// Thread CPU time: the machine is shared, wall time would mostly measure the neighbours.
double cpuMs()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Contender
{
    const char *name;
    std::function<void()> run;
    double best = 1e30;
    double worst = 0;

    QByteArray spread() const
    {
        return QByteArray::number(best, 'f', 0) + "-" + QByteArray::number(worst, 'f', 0);
    }
};

void measure(std::vector<Contender> &list)
{
    for (int r = 0; r < Rounds; ++r)
        for (Contender &c : list) {
            const double start = cpuMs();
            c.run();
            const double ms = cpuMs() - start;
            c.best = qMin(c.best, ms);
            c.worst = qMax(c.worst, ms);
        }
}

ImageSpec specFor(bool crypted, const QByteArray &key)
{
    ImageSpec spec;
    spec.header.crypted = crypted;
    spec.header.flags = FlagCompress;
    spec.slotHeader = true;
    spec.key = crypted ? key : QByteArray();
    return spec;
}

// encodeImagePayload() without its 24-bit block limit, which 16 MiB of random bytes cannot
// meet after compression.
QByteArray pack(const ImageSpec &spec, const QByteArray &image)
{
    QByteArray payload;
    encodeImagePayload(spec, image, &payload, nullptr, std::numeric_limits<int>::max());
    return payload;
}

} // namespace

int main()
{
    const QByteArray image = makeImage();
    const QByteArray key = QByteArray::fromHex("00112233445566778899AABBCCDDEEFF");
    std::printf("image: %d bytes (half random, half runs); thread CPU time, best of %d rounds\n\n",
                image.size(), Rounds);

    const ImageSpec plainSpec = specFor(false, key), cryptSpec = specFor(true, key);
    QByteArray compressed, plainPayload, cryptPayload;
    // The crypted body as the pack enciphers it: the chain's time does not depend on the bytes.
    QByteArray cryptBody;
    encodeImageBody(cryptSpec, image, &cryptBody);
    QByteArray chained = cryptBody, bodyCompressed;
    std::vector<Contender> packing = {
        { "qCompress alone", [&] { compressed = qCompress(image); } },
        { "pack: slot header + run-length", [&] { plainPayload = pack(plainSpec, image); } },
        { "pack: slot header + run-length + crypted",
          [&] { cryptPayload = pack(cryptSpec, image); } },
        { "XTEA chain alone over the crypted body",
          [&] { encryptUnits(chained.data(), std::size_t(chained.size()), key); } },
        { "qCompress alone of the crypted body", [&] { bodyCompressed = qCompress(cryptBody); } },
    };
    measure(packing);

    int rc = 0;
    auto check = [&](const DecodedImage &d, bool ok, const char *what) {
        if (!ok || d.data != image || !d.dataCrcOk || !d.headerCrcOk) {
            std::printf("%s: round trip failed\n", what);
            rc = 1;
        }
    };
    DecodedImage plainOut, cryptOut;
    bool plainOk = false, cryptOk = false;
    QByteArray uncompressed;
    std::vector<Contender> decoding = {
        { "qUncompress alone", [&] { uncompressed = qUncompress(compressed); } },
        { "decode: slot header + run-length",
          [&] { plainOk = decodeImageBlock(plainPayload, key, &plainOut); } },
        { "decode: slot header + run-length + crypted",
          [&] { cryptOk = decodeImageBlock(cryptPayload, key, &cryptOut); } },
    };
    measure(decoding);
    check(plainOut, plainOk, "plain");
    check(cryptOut, cryptOk, "crypted");
    if (uncompressed != image) {
        std::printf("qUncompress round trip failed\n");
        rc = 1;
    }

    for (const auto *list : { &packing, &decoding }) {
        const double base = list->front().best;
        for (const Contender &c : *list)
            std::printf("%-44s %8.1f ms  %5.2fx  (rounds %s ms)\n", c.name, c.best, c.best / base,
                        c.spread().constData());
        std::printf("\n");
    }
    const Contender &chain = packing[3], &bodyZip = packing[4];
    const double cryptBound = chain.best + bodyZip.best;
    std::printf("crypted pack against its bound (chain + compressing the body): %.2f\n\n",
                packing[2].best / cryptBound);
    // Lines for scripts/bench's table: best of the rounds, their spread in brackets.
    auto row = [](const Contender &c, const Contender &base, const char *target) {
        std::printf("RESULT\t%s, 32 MiB\t%.0f ms (%s)\t%s %.0f ms (%s)\t%.2f\t%s\n", c.name, c.best,
                    c.spread().constData(), base.name, base.best, base.spread().constData(),
                    c.best / base.best, target);
    };
    row(packing[1], packing[0], "<= 1.30");
    std::printf("RESULT\tXTEA chain alone over the crypted body, %.1f MiB\t%.0f ms (%s)\t-\t-\t-\n",
                cryptBody.size() / 1048576.0, chain.best, chain.spread().constData());
    std::printf("RESULT\t%s, 32 MiB\t%.0f ms (%s)\tXTEA chain %.0f ms + qCompress of the body "
                "%.0f ms (%s)\t%.2f\t<= 1.10\n",
                packing[2].name, packing[2].best, packing[2].spread().constData(), chain.best,
                bodyZip.best, bodyZip.spread().constData(), packing[2].best / cryptBound);
    row(decoding[1], decoding[0], "<= 1.30");
    row(decoding[2], decoding[0], "<= 1.30");
    std::printf("payloads: qCompress %d, plain %d, crypted %d bytes\n", compressed.size(),
                plainPayload.size(), cryptPayload.size());

    // The parts on their own, for reading the figures above.
    QByteArray rle = rleEncode(image), units = image.left(16 * 1024 * 1024);
    u32 crc = 0;
    std::vector<Contender> parts = {
        { "rle encode 32 MiB", [&] { rleEncode(image); } },
        { "rle decode 32 MiB (fresh output)", [&] { rleDecode(rle); } },
        { "crc32 32 MiB", [&] { crc = Checksums::crc32(image); } },
        { "XTEA encrypt 16 MiB (chained)",
          [&] { encryptUnits(units.data(), std::size_t(units.size()), key); } },
        { "XTEA decrypt 16 MiB",
          [&] { decryptUnits(units.data(), std::size_t(units.size()), key); } },
    };
    measure(parts);
    std::printf("\nparts:\n");
    for (const Contender &c : parts)
        std::printf("  %-40s %8.1f ms\n", c.name, c.best);
    Q_UNUSED(crc);
    return rc;
}
