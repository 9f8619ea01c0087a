// The XXH3-64 (no seed, default secret) of growing prefixes of one buffer, and the match of a
// segment against signature rows with it. Built once per vector unit (see gbi_database.cpp and
// gbi_database_avx2.cpp); the digests are the same whichever is used. Everything but the entry
// points of the other builds has internal linkage, so each file keeps its own copy; keep it so
// (an inline function with external linkage built with AVX2 could replace the baseline one).
#pragma once

#include <cstdint>
#include <cstdio>

#define XXH_INLINE_ALL
#include <xxhash.h>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "Lumo/gbi.h"

namespace Lumo {

// The match of gbi_database.cpp built with AVX2 enabled; only called when the processor has it.
int32_t matchPrefixesAvx2(const uint8_t* segment, const GBISegment* rows, size_t count);

namespace {

// Each prefix equals the one-shot hash of that prefix. A prefix longer than 240 bytes hashes as
// the accumulation of its whole 64-byte stripes before its last byte (with a scramble after
// every 16), then one stripe ending at its last byte, then the merge of the accumulators. The
// accumulation of a prefix is the start of that of every longer prefix, so it is kept and
// advanced: a prefix costs the stripes it adds, one stripe and the merge.
class PrefixDigests {
public:
    explicit PrefixDigests(const uint8_t* input) : input_(input) {
        const xxh_u64 init[XXH_ACC_NB] = XXH3_INIT_ACC;
#pragma GCC unroll 8
        for (int k = 0; k < VecCount; ++k)
            acc_[k] = load(init, k);
    }

    // Sizes must not decrease from one call to the next.
    uint64_t digest(uint32_t size) {
        if (size <= XXH3_MIDSIZE_MAX) return XXH3_64bits(input_, size);
        advanceTo((size - 1) / XXH_STRIPE_LEN);
        const uint8_t* last = input_ + size - XXH_STRIPE_LEN;
        uint64_t merged = xxh_u64(size) * XXH_PRIME64_1;
#pragma GCC unroll 8
        for (int k = 0; k < VecCount; ++k)
            merged += mix(Vec(accumulate(acc_[k], last, LastStripeSecret, k) ^ load(MergeSecret, k)));
        return XXH3_avalanche(merged);
    }

private:
    static constexpr uint32_t StripesPerBlock =
        (sizeof(XXH3_kSecret) - XXH_STRIPE_LEN) / XXH_SECRET_CONSUME_RATE;
    static constexpr const xxh_u8* ScrambleSecret = XXH3_kSecret + sizeof(XXH3_kSecret) - XXH_STRIPE_LEN;
    static constexpr const xxh_u8* LastStripeSecret = ScrambleSecret - XXH_SECRET_LASTACC_START;
    static constexpr const xxh_u8* MergeSecret = XXH3_kSecret + XXH_SECRET_MERGEACCS_START;

    // Shuffle orders of 32-bit elements: each lane's high half in its low half, and the two
    // lanes of each pair swapped.
    static constexpr int SwapHalves = 0x31;
    static constexpr int SwapLanes = 0x4E;

    // The 8 accumulators in vectors of 64-bit lanes (or one lane each without a vector unit).
#if defined(__AVX2__)
    using Vec = __m256i;
    static Vec load(const void* p, int k) {
        return _mm256_loadu_si256(static_cast<const Vec*>(p) + k);
    }
    static Vec mul32(Vec a, Vec b) {
        return _mm256_mul_epu32(a, b);
    }
    static Vec add(Vec a, Vec b) {
        return _mm256_add_epi64(a, b);
    }
    template <int Order> static Vec shuffle(Vec a) {
        return _mm256_shuffle_epi32(a, Order);
    }
    template <int Bits> static Vec shiftRight(Vec a) {
        return _mm256_srli_epi64(a, Bits);
    }
    template <int Bits> static Vec shiftLeft(Vec a) {
        return _mm256_slli_epi64(a, Bits);
    }
    static Vec splat32(uint32_t v) {
        return _mm256_set1_epi32(int(v));
    }
    static uint64_t mix(Vec keyed) {
        const __m128i low = _mm256_castsi256_si128(keyed);
        const __m128i high = _mm256_extracti128_si256(keyed, 1);
        return fold(uint64_t(_mm_cvtsi128_si64(low)), uint64_t(_mm_extract_epi64(low, 1))) +
               fold(uint64_t(_mm_cvtsi128_si64(high)), uint64_t(_mm_extract_epi64(high, 1)));
    }
#elif defined(__SSE2__)
    using Vec = __m128i;
    static Vec load(const void* p, int k) {
        return _mm_loadu_si128(static_cast<const Vec*>(p) + k);
    }
    static Vec mul32(Vec a, Vec b) {
        return _mm_mul_epu32(a, b);
    }
    static Vec add(Vec a, Vec b) {
        return _mm_add_epi64(a, b);
    }
    template <int Order> static Vec shuffle(Vec a) {
        return _mm_shuffle_epi32(a, Order);
    }
    template <int Bits> static Vec shiftRight(Vec a) {
        return _mm_srli_epi64(a, Bits);
    }
    template <int Bits> static Vec shiftLeft(Vec a) {
        return _mm_slli_epi64(a, Bits);
    }
    static Vec splat32(uint32_t v) {
        return _mm_set1_epi32(int(v));
    }
    static uint64_t mix(Vec keyed) {
        return fold(uint64_t(_mm_cvtsi128_si64(keyed)),
                    uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(keyed, keyed))));
    }
#else
    // Two lanes in plain integers, with the vector units' lane order.
    struct Vec {
        uint64_t lane[2];
        friend Vec operator^(Vec a, Vec b) { return {{a.lane[0] ^ b.lane[0], a.lane[1] ^ b.lane[1]}}; }
    };
    static Vec load(const void* p, int k) {
        return {{XXH_readLE64(static_cast<const uint8_t*>(p) + 16 * k),
                 XXH_readLE64(static_cast<const uint8_t*>(p) + 16 * k + 8)}};
    }
    static Vec mul32(Vec a, Vec b) {
        return {{uint64_t(uint32_t(a.lane[0])) * uint32_t(b.lane[0]),
                 uint64_t(uint32_t(a.lane[1])) * uint32_t(b.lane[1])}};
    }
    static Vec add(Vec a, Vec b) {
        return {{a.lane[0] + b.lane[0], a.lane[1] + b.lane[1]}};
    }
    template <int Order> static Vec shuffle(Vec a) {
        if (Order == SwapHalves) return {{a.lane[0] >> 32, a.lane[1] >> 32}};
        return {{a.lane[1], a.lane[0]}};
    }
    template <int Bits> static Vec shiftRight(Vec a) {
        return {{a.lane[0] >> Bits, a.lane[1] >> Bits}};
    }
    template <int Bits> static Vec shiftLeft(Vec a) {
        return {{a.lane[0] << Bits, a.lane[1] << Bits}};
    }
    static Vec splat32(uint32_t v) {
        return {{v, v}};
    }
    static uint64_t mix(Vec keyed) {
        return fold(keyed.lane[0], keyed.lane[1]);
    }
#endif
    static constexpr int VecCount = int(XXH_STRIPE_LEN / sizeof(Vec));

    // The 128-bit product's halves XORed.
    static uint64_t fold(uint64_t a, uint64_t b) {
#if defined(__SIZEOF_INT128__)
        const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
        return uint64_t(product) ^ uint64_t(product >> 64);
#else
        return XXH3_mul128_fold64(a, b);
#endif
    }
    // The lanes of vector k after one stripe.
    static Vec accumulate(Vec acc, const uint8_t* stripe, const uint8_t* secret, int k) {
        const Vec data = load(stripe, k);
        const Vec keyed = Vec(data ^ load(secret, k));
        const Vec product = mul32(keyed, shuffle<SwapHalves>(keyed));
        return add(add(acc, shuffle<SwapLanes>(data)), product);
    }
    static Vec scramble(Vec acc, int k) {
        const Vec keyed = Vec(acc ^ shiftRight<47>(acc) ^ load(ScrambleSecret, k));
        const Vec prime = splat32(XXH_PRIME32_1);
        return add(mul32(keyed, prime), shiftLeft<32>(mul32(shuffle<SwapHalves>(keyed), prime)));
    }

    void advanceTo(uint32_t stripes) {
        for (; stripes_ < stripes; ++stripes_) {
            const uint32_t inBlock = stripes_ % StripesPerBlock;
            const uint8_t* stripe = input_ + size_t(stripes_) * XXH_STRIPE_LEN;
            const uint8_t* secret = XXH3_kSecret + inBlock * XXH_SECRET_CONSUME_RATE;
#pragma GCC unroll 8
            for (int k = 0; k < VecCount; ++k)
                acc_[k] = accumulate(acc_[k], stripe, secret, k);
            if (inBlock == StripesPerBlock - 1) {
#pragma GCC unroll 8
                for (int k = 0; k < VecCount; ++k)
                    acc_[k] = scramble(acc_[k], k);
            }
        }
    }

    const uint8_t* input_;
    uint32_t stripes_ = 0; // the whole stripes in acc_
    Vec acc_[VecCount];
};

// The index of the last of `count` rows (in ascending size) whose hash is the digest of the
// segment's prefix of the row's size, or -1. A row of the previous row's size takes its digest
// again; a row of size 0 sees 0. A probe row prints the digest it sees on standard output.
int32_t matchPrefixes(const uint8_t* segment, const GBISegment* rows, size_t count) {
    PrefixDigests digests(segment);
    uint32_t hashed = 0;
    uint64_t digest = 0;
    int32_t matched = -1;
    for (size_t i = 0; i < count; ++i) {
        const GBISegment& row = rows[i];
        if (row.size > hashed) {
            digest = digests.digest(row.size);
            hashed = row.size;
        }
        if (digest == row.hash) matched = int32_t(i);
        if (row.hash == GBISegment::ProbeHash) {
            std::printf("HASH: 0x%016lXULL SIZE: 0x%X\n", static_cast<unsigned long>(digest), hashed);
        }
    }
    return matched;
}

} // namespace

} // namespace Lumo
