// SPDX-License-Identifier: Apache-2.0
#include "xtea.h"

#include "imagecodec.h"

#include <QtEndian>

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

// The unit cipher of crypted images, apart from the codec: plain code for one and two units,
// SSE2 and (where the processor has it) AVX2 for decrypting many units at once.

namespace ImageCodec {

namespace {

    // Reads the first 16 bytes of key16 as four big-endian words, k[0] from bytes 0-3 through k[3]
    // from bytes 12-15. The encrypt and decrypt entry points both use it, so they share one word
    // order.
    void loadKey(const QByteArray &key16, u32 k[4])
    {
        const u8 *p = reinterpret_cast<const u8 *>(key16.constData());
        for (int i = 0; i < 4; ++i)
            k[i] = qFromBigEndian<u32>(p + 4 * i);
    }

    // Unit cipher: both pairs of a unit with the key as it stands, then chain the key.
    inline void encryptUnit(u8 *p, u32 k[4])
    {
        // A unit is two XTEA blocks: (a0, a1) from bytes 0-7 and (b0, b1) from bytes 8-15. Running
        // them in one loop gives the same result as two xteaEncrypt calls with this k, because the
        // round keys depend only on sum and k.
        u32 a0 = qFromBigEndian<u32>(p), a1 = qFromBigEndian<u32>(p + 4);
        u32 b0 = qFromBigEndian<u32>(p + 8), b1 = qFromBigEndian<u32>(p + 12);
        u32 sum = 0;
        for (int i = 0; i < XteaCycles; ++i) {
            const u32 ka = sum + k[sum & 3];
            a0 += (((a1 << 4) ^ (a1 >> 5)) + a1) ^ ka;
            b0 += (((b1 << 4) ^ (b1 >> 5)) + b1) ^ ka;
            // sum wraps modulo 2^32 under unsigned arithmetic. The second half-round picks its key
            // word from bits 11-12 of the new sum; the first half-round uses the low two bits.
            sum += XteaDelta;
            const u32 kb = sum + k[(sum >> 11) & 3];
            a1 += (((a0 << 4) ^ (a0 >> 5)) + a0) ^ kb;
            b1 += (((b0 << 4) ^ (b0 >> 5)) + b0) ^ kb;
        }
        qToBigEndian<u32>(a0, p);
        qToBigEndian<u32>(a1, p + 4);
        qToBigEndian<u32>(b0, p + 8);
        qToBigEndian<u32>(b1, p + 12);
        // The chain step comes only after the ciphertext is final. The next unit's key is this key
        // XOR-ed with this unit's ciphertext words, so encryption of unit n+1 cannot start before
        // unit n is finished.
        k[0] ^= a0;
        k[1] ^= a1;
        k[2] ^= b0;
        k[3] ^= b1;
    }

    // Decryption knows every unit's key up front (the chain runs over ciphertext), so two units
    // are done together for more independent work per cycle.
    inline void decryptTwoUnits(u8 *p, u32 k[4])
    {
        u32 v[8];
        for (int i = 0; i < 8; ++i)
            v[i] = qFromBigEndian<u32>(p + 4 * i);
        // Both keys come from ciphertext, so they are taken before v is overwritten. k1 decrypts
        // the second unit, and knext is the key of the unit after it. With k all zero and
        // first-unit words w0..w3, k1 is simply w0..w3.
        const u32 k1[4] = { k[0] ^ v[0], k[1] ^ v[1], k[2] ^ v[2], k[3] ^ v[3] };
        const u32 knext[4] = { k1[0] ^ v[4], k1[1] ^ v[5], k1[2] ^ v[6], k1[3] ^ v[7] };
        // The rounds run backwards from the sum the encryption ended with. The product wraps
        // modulo 2^32, and after XteaCycles subtractions sum is back at 0.
        u32 sum = XteaDelta * u32(XteaCycles);
        for (int i = 0; i < XteaCycles; ++i) {
            const u32 kb0 = sum + k[(sum >> 11) & 3];
            const u32 kb1 = sum + k1[(sum >> 11) & 3];
            v[1] -= (((v[0] << 4) ^ (v[0] >> 5)) + v[0]) ^ kb0;
            v[3] -= (((v[2] << 4) ^ (v[2] >> 5)) + v[2]) ^ kb0;
            v[5] -= (((v[4] << 4) ^ (v[4] >> 5)) + v[4]) ^ kb1;
            v[7] -= (((v[6] << 4) ^ (v[6] >> 5)) + v[6]) ^ kb1;
            sum -= XteaDelta;
            const u32 ka0 = sum + k[sum & 3];
            const u32 ka1 = sum + k1[sum & 3];
            v[0] -= (((v[1] << 4) ^ (v[1] >> 5)) + v[1]) ^ ka0;
            v[2] -= (((v[3] << 4) ^ (v[3] >> 5)) + v[3]) ^ ka0;
            v[4] -= (((v[5] << 4) ^ (v[5] >> 5)) + v[5]) ^ ka1;
            v[6] -= (((v[7] << 4) ^ (v[7] >> 5)) + v[7]) ^ ka1;
        }
        for (int i = 0; i < 8; ++i)
            qToBigEndian<u32>(v[i], p + 4 * i);
        // Leaves k at the key of the following unit, so the caller's next call, of any width,
        // continues the chain.
        std::memcpy(k, knext, sizeof knext);
    }

#ifdef __SSE2__
    // Eight units at once with SSE2: lane i of a vector holds word j of unit i (two groups of
    // four units), and both pairs of a unit use that unit's key, so each lane needs only its own
    // key.
    const int SimdGroups = 2;
    const int SimdUnits = 4 * SimdGroups;

    inline void decryptSimdUnits(u8 *p, u32 k[4])
    {
        // The words are transposed so that one register holds the same word of four units.
        // _mm_load_si128 requires 16-byte-aligned addresses, hence the alignas.
        alignas(16) u32 w[SimdGroups][4][4]; // [group][word][lane]
        alignas(16) u32 key[SimdGroups][4][4];
        u32 cur[4] = { k[0], k[1], k[2], k[3] };
        // Each unit's key needs only the earlier units' ciphertext, so all keys are known before
        // any decryption. cur starts as the first unit's key and is XOR-ed with each unit's
        // ciphertext in turn. It ends as the key of the unit after these eight.
        for (int u = 0; u < SimdUnits; ++u) {
            const int g = u / 4, lane = u % 4;
            for (int j = 0; j < 4; ++j) {
                w[g][j][lane] = qFromBigEndian<u32>(p + 16 * u + 4 * j);
                key[g][j][lane] = cur[j];
            }
            for (int j = 0; j < 4; ++j)
                cur[j] ^= w[g][j][lane];
        }
        __m128i v[SimdGroups][4], kv[SimdGroups][4];
        for (int g = 0; g < SimdGroups; ++g)
            for (int j = 0; j < 4; ++j) {
                v[g][j] = _mm_load_si128(reinterpret_cast<const __m128i *>(w[g][j]));
                kv[g][j] = _mm_load_si128(reinterpret_cast<const __m128i *>(key[g][j]));
            }
        // Same as the scalar ((x << 4) ^ (x >> 5)) + x. _mm_srli_epi32 shifts in zeros, which
        // matches the unsigned shift.
        auto mix = [](__m128i x) {
            return _mm_add_epi32(_mm_xor_si128(_mm_slli_epi32(x, 4), _mm_srli_epi32(x, 5)), x);
        };
        u32 sum = XteaDelta * u32(XteaCycles);
        for (int i = 0; i < XteaCycles; ++i) {
            const __m128i s1 = _mm_set1_epi32(int(sum));
            // sum is equal in every lane, so the key-word index is one scalar for all lanes, and
            // each lane's own key is already in the register kv[g][b].
            const unsigned b = (sum >> 11) & 3;
            for (int g = 0; g < SimdGroups; ++g) {
                const __m128i kb = _mm_add_epi32(s1, kv[g][b]);
                v[g][1] = _mm_sub_epi32(v[g][1], _mm_xor_si128(mix(v[g][0]), kb));
                v[g][3] = _mm_sub_epi32(v[g][3], _mm_xor_si128(mix(v[g][2]), kb));
            }
            sum -= XteaDelta;
            const __m128i s0 = _mm_set1_epi32(int(sum));
            const unsigned a = sum & 3;
            for (int g = 0; g < SimdGroups; ++g) {
                const __m128i ka = _mm_add_epi32(s0, kv[g][a]);
                v[g][0] = _mm_sub_epi32(v[g][0], _mm_xor_si128(mix(v[g][1]), ka));
                v[g][2] = _mm_sub_epi32(v[g][2], _mm_xor_si128(mix(v[g][3]), ka));
            }
        }
        for (int g = 0; g < SimdGroups; ++g)
            for (int j = 0; j < 4; ++j)
                _mm_store_si128(reinterpret_cast<__m128i *>(w[g][j]), v[g][j]);
        // Writes the decrypted words back from [group][word][lane] order to unit order,
        // big-endian, at the offsets they were read from.
        for (int u = 0; u < SimdUnits; ++u)
            for (int j = 0; j < 4; ++j)
                qToBigEndian<u32>(w[u / 4][j][u % 4], p + 16 * u + 4 * j);
        std::memcpy(k, cur, sizeof cur);
    }
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Marks that decryptAvx2Units and haveAvx2 exist, so decryptUnits compiles its AVX2 stage only on
// these builds.
#define QUOR_XTEA_AVX2 1
    // The same with AVX2: 32 units (four groups of eight lanes), where the processor has it.
    const int Avx2Groups = 4;
    const int Avx2Units = 8 * Avx2Groups;

    // The target attribute lets this one function use AVX2 instructions in a build that does not
    // enable them globally. It must only run after haveAvx2() has returned true, which
    // decryptUnits checks.
    __attribute__((target("avx2"))) void decryptAvx2Units(u8 *p, u32 k[4])
    {
        alignas(32) u32 w[Avx2Groups][4][8]; // [group][word][lane]
        alignas(32) u32 key[Avx2Groups][4][8];
        u32 cur[4] = { k[0], k[1], k[2], k[3] };
        for (int u = 0; u < Avx2Units; ++u) {
            const int g = u / 8, lane = u % 8;
            for (int j = 0; j < 4; ++j) {
                w[g][j][lane] = qFromBigEndian<u32>(p + 16 * u + 4 * j);
                key[g][j][lane] = cur[j];
            }
            for (int j = 0; j < 4; ++j)
                cur[j] ^= w[g][j][lane];
        }
        __m256i v[Avx2Groups][4], kv[Avx2Groups][4];
        for (int g = 0; g < Avx2Groups; ++g)
            for (int j = 0; j < 4; ++j) {
                v[g][j] = _mm256_load_si256(reinterpret_cast<const __m256i *>(w[g][j]));
                kv[g][j] = _mm256_load_si256(reinterpret_cast<const __m256i *>(key[g][j]));
            }
        u32 sum = XteaDelta * u32(XteaCycles);
        for (int i = 0; i < XteaCycles; ++i) {
            const __m256i s1 = _mm256_set1_epi32(int(sum));
            const unsigned b = (sum >> 11) & 3;
            for (int g = 0; g < Avx2Groups; ++g) {
                const __m256i kb = _mm256_add_epi32(s1, kv[g][b]);
                // j takes 0 and 2, the first word of each pair, and updates words 1 and 3. The
                // loop further down updates 0 and 2 from 1 and 3, matching the two lines per pair
                // in the SSE2 version.
                for (int j = 0; j < 4; j += 2) {
                    const __m256i x = v[g][j];
                    const __m256i m = _mm256_add_epi32(
                        _mm256_xor_si256(_mm256_slli_epi32(x, 4), _mm256_srli_epi32(x, 5)), x);
                    v[g][j + 1] = _mm256_sub_epi32(v[g][j + 1], _mm256_xor_si256(m, kb));
                }
            }
            sum -= XteaDelta;
            const __m256i s0 = _mm256_set1_epi32(int(sum));
            const unsigned a = sum & 3;
            for (int g = 0; g < Avx2Groups; ++g) {
                const __m256i ka = _mm256_add_epi32(s0, kv[g][a]);
                for (int j = 0; j < 4; j += 2) {
                    const __m256i x = v[g][j + 1];
                    const __m256i m = _mm256_add_epi32(
                        _mm256_xor_si256(_mm256_slli_epi32(x, 4), _mm256_srli_epi32(x, 5)), x);
                    v[g][j] = _mm256_sub_epi32(v[g][j], _mm256_xor_si256(m, ka));
                }
            }
        }
        for (int g = 0; g < Avx2Groups; ++g)
            for (int j = 0; j < 4; ++j)
                _mm256_store_si256(reinterpret_cast<__m256i *>(w[g][j]), v[g][j]);
        for (int u = 0; u < Avx2Units; ++u)
            for (int j = 0; j < 4; ++j)
                qToBigEndian<u32>(w[u / 8][j][u % 8], p + 16 * u + 4 * j);
        std::memcpy(k, cur, sizeof cur);
    }

    bool haveAvx2()
    {
        // The processor is queried once: a function-local static is initialised on the first call
        // only, and C++11 makes that initialisation thread-safe.
        static const bool have = __builtin_cpu_supports("avx2");
        return have;
    }
#endif

    inline void decryptUnit(u8 *p, u32 k[4])
    {
        u32 a[2] = { qFromBigEndian<u32>(p), qFromBigEndian<u32>(p + 4) };
        u32 b[2] = { qFromBigEndian<u32>(p + 8), qFromBigEndian<u32>(p + 12) };
        // The next key needs this unit's ciphertext, so it is taken before xteaDecrypt overwrites
        // a and b.
        const u32 knext[4] = { k[0] ^ a[0], k[1] ^ a[1], k[2] ^ b[0], k[3] ^ b[1] };
        xteaDecrypt(a, k);
        xteaDecrypt(b, k);
        qToBigEndian<u32>(a[0], p);
        qToBigEndian<u32>(a[1], p + 4);
        qToBigEndian<u32>(b[0], p + 8);
        qToBigEndian<u32>(b[1], p + 12);
        std::memcpy(k, knext, sizeof knext);
    }

} // namespace

void xteaEncrypt(u32 v[2], const u32 k[4], int cycles)
{
    u32 v0 = v[0], v1 = v[1], sum = 0;
    for (int i = 0; i < cycles; ++i) {
        v0 += (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + k[sum & 3]);
        sum += XteaDelta;
        v1 += (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + k[(sum >> 11) & 3]);
    }
    v[0] = v0;
    v[1] = v1;
}

void xteaDecrypt(u32 v[2], const u32 k[4], int cycles)
{
    // u32(cycles) makes the product unsigned, so its wrap is defined. With cycles zero the loop
    // does nothing and v is unchanged.
    u32 v0 = v[0], v1 = v[1], sum = XteaDelta * u32(cycles);
    for (int i = 0; i < cycles; ++i) {
        v1 -= (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + k[(sum >> 11) & 3]);
        sum -= XteaDelta;
        v0 -= (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + k[sum & 3]);
    }
    v[0] = v0;
    v[1] = v1;
}

void loadUnitKey(const QByteArray &key16, u32 key[4])
{
    loadKey(key16, key);
}

void encryptUnits(char *data, std::size_t size, u32 key[4])
{
    u32 k[4] = { key[0], key[1], key[2], key[3] };
    u8 *p = reinterpret_cast<u8 *>(data);
    // Only whole 16-byte units are touched. With size 40, the units at 0 and 16 are encrypted and
    // the last 8 bytes stay as they are. A size below 16 leaves both data and key unchanged.
    for (std::size_t off = 0; off + UnitSize <= size; off += UnitSize)
        encryptUnit(p + off, k);
    // Writes the chained key back, so a later call on the next piece continues where this one
    // stopped. Piecewise calls give the same bytes as one call over the whole buffer.
    std::memcpy(key, k, sizeof k);
}

void encryptUnits(char *data, std::size_t size, const QByteArray &key16)
{
    u32 k[4];
    loadKey(key16, k);
    encryptUnits(data, size, k);
}

void decryptUnits(char *data, std::size_t size, const QByteArray &key16)
{
    u32 k[4];
    loadKey(key16, k);
    u8 *p = reinterpret_cast<u8 *>(data);
    // off is shared by the stages, which run widest first; each takes as many whole groups as fit
    // and leaves the rest to the next, while k carries the chain between them. With AVX2 and size
    // 600: one 512-byte AVX2 call runs, SSE2's 128 bytes do not fit in the remaining 88, two
    // two-unit calls take 64, one single unit takes 16, and the last 8 bytes stay as they are.
    std::size_t off = 0;
#ifdef QUOR_XTEA_AVX2
    if (haveAvx2())
        for (; off + Avx2Units * UnitSize <= size; off += Avx2Units * UnitSize)
            decryptAvx2Units(p + off, k);
#endif
#ifdef __SSE2__
    for (; off + SimdUnits * UnitSize <= size; off += SimdUnits * UnitSize)
        decryptSimdUnits(p + off, k);
#endif
    for (; off + 2 * UnitSize <= size; off += 2 * UnitSize)
        decryptTwoUnits(p + off, k);
    for (; off + UnitSize <= size; off += UnitSize)
        decryptUnit(p + off, k);
}

} // namespace ImageCodec
