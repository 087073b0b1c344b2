// Packs and decodes a 32 MiB image (half random, half runs) and compares, in the same run,
// against qCompress / qUncompress alone on the same bytes. The contenders take turns within
// each round so that load from other processes hits them alike; the best round counts.
#include "checksums.h"
#include "imagecodec.h"

#include <QRandomGenerator>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

using namespace ImageCodec;

namespace {

const int ImageSize = 32 * 1024 * 1024;
const int Rounds = 5;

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
};

void measure(std::vector<Contender> &list)
{
    for (int r = 0; r < Rounds; ++r)
        for (Contender &c : list) {
            const double start = cpuMs();
            c.run();
            c.best = qMin(c.best, cpuMs() - start);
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

// The same steps as encodeImagePayload() minus its 24-bit block limit, which 16 MiB of random
// bytes cannot meet after compression.
QByteArray pack(const ImageSpec &spec, const QByteArray &image)
{
    QByteArray body;
    encodeImageBody(spec, image, &body);
    QByteArray payload = qCompress(body);
    payload.prepend(encodeImageHeader(spec.header));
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
    std::vector<Contender> packing = {
        { "qCompress alone", [&] { compressed = qCompress(image); } },
        { "pack: slot header + run-length", [&] { plainPayload = pack(plainSpec, image); } },
        { "pack: slot header + run-length + crypted",
          [&] { cryptPayload = pack(cryptSpec, image); } },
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
            std::printf("%-44s %8.1f ms  %5.2fx\n", c.name, c.best, c.best / base);
        std::printf("\n");
    }
    // Lines for scripts/bench's table.
    for (const auto *list : { &packing, &decoding }) {
        const Contender &base = list->front();
        for (std::size_t i = 1; i < list->size(); ++i)
            std::printf("RESULT\t%s, 32 MiB\t%.0f ms\t%s %.0f ms\t%.2f\t<= 1.30\n", (*list)[i].name,
                        (*list)[i].best, base.name, base.best, (*list)[i].best / base.best);
    }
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
