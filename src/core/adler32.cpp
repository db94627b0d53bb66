// Adler-32 (adler32.h).
//
// s1 is 1 plus the sum of the bytes, s2 the sum of every s1 along the way,
// both modulo 65521. Over a block of n bytes b[0..n) that starts at (s1, s2):
//   s1' = s1 + sum(b[i])
//   s2' = s2 + n * s1 + sum((n - i) * b[i])
// so blocks can be summed without a division per byte, and 32 bytes at once.
#include "core/adler32.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VANTOR_ADLER_AVX2 1
#endif

namespace vantor {

namespace {

constexpr std::uint32_t kModulus = 65521;
// The most bytes the plain loop may add before s2 could pass 2^32.
constexpr std::size_t kMaxRun = 5552;

std::uint32_t adler32Plain(const std::uint8_t* p, std::size_t n, std::uint32_t s1, std::uint32_t s2) {
    while (n > 0) {
        std::size_t run = std::min(n, kMaxRun);
        n -= run;
        for (; run >= 8; run -= 8, p += 8) {
            s1 += p[0]; s2 += s1;
            s1 += p[1]; s2 += s1;
            s1 += p[2]; s2 += s1;
            s1 += p[3]; s2 += s1;
            s1 += p[4]; s2 += s1;
            s1 += p[5]; s2 += s1;
            s1 += p[6]; s2 += s1;
            s1 += p[7]; s2 += s1;
        }
        for (; run > 0; --run, ++p) {
            s1 += *p;
            s2 += s1;
        }
        s1 %= kModulus;
        s2 %= kModulus;
    }
    return (s2 << 16) | s1;
}

#ifdef VANTOR_ADLER_AVX2

// The sum of the eight 32-bit lanes.
__attribute__((target("avx2"))) std::uint64_t laneSum(__m256i v) {
    const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    const __m128i quarter = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0x4E));
    const __m128i one = _mm_add_epi32(quarter, _mm_shuffle_epi32(quarter, 0xB1));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(one));
}

// Blocks of 32 bytes: per block, the byte sum (for s1), the weighted sum
// with weights 32 down to 1 (for s2), and the running s1 before the block
// (each block adds 32 times it to s2). A batch of 512 blocks keeps every
// 32-bit lane, and the sum of the lanes, below 2^31; the batch totals are
// combined in 64 bits.
__attribute__((target("avx2"))) std::uint32_t adler32Avx2(const std::uint8_t* p, std::size_t n, std::uint32_t s1,
                                                          std::uint32_t s2) {
    constexpr std::size_t kBatchBlocks = 512;
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                                             13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    while (n >= 32) {
        const std::size_t blocks = std::min(n / 32, kBatchBlocks);
        __m256i byteSums = zero, earlierSums = zero, weighted = zero;
        for (std::size_t k = 0; k < blocks; ++k, p += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            earlierSums = _mm256_add_epi32(earlierSums, byteSums);
            byteSums = _mm256_add_epi32(byteSums, _mm256_sad_epu8(v, zero));
            weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
        }
        n -= blocks * 32;
        const std::uint64_t sum2 = std::uint64_t{s2} + 32 * blocks * std::uint64_t{s1} + 32 * laneSum(earlierSums) +
                                   laneSum(weighted);
        s1 = static_cast<std::uint32_t>((s1 + laneSum(byteSums)) % kModulus);
        s2 = static_cast<std::uint32_t>(sum2 % kModulus);
    }
    return adler32Plain(p, n, s1, s2);
}

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

#endif

}  // namespace

std::uint32_t adler32Of(std::span<const std::uint8_t> bytes, std::uint32_t adler) {
    const std::uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
#ifdef VANTOR_ADLER_AVX2
    if (haveAvx2()) return adler32Avx2(bytes.data(), bytes.size(), s1, s2);
#endif
    return adler32Plain(bytes.data(), bytes.size(), s1, s2);
}

std::uint32_t adler32Portable(std::span<const std::uint8_t> bytes, std::uint32_t adler) {
    return adler32Plain(bytes.data(), bytes.size(), adler & 0xFFFF, adler >> 16);
}

}  // namespace vantor
