// The signature databases and the streaming match over them.
#include <algorithm>
#include <cstdio>
#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "Lumo/gbi.h"

namespace Lumo {

namespace {

const GBIDescriptor* d(uint32_t row) {
    return &gbiDescriptors[row];
}

// The rows whose hashes are known. The databases of the known builds hold more rows (text
// prefixes of 0xEA0 to 0x18D0 bytes, data prefixes of 0x390 to 0xFC0); those whose hashes are
// not known stay out, as a row that can never match would only cost hashing time.
std::vector<GBISegment> builtInText() {
    return {
        {0x1408, 0x9C0926F5E466BE70ull, {d(0)}},
        {0x1430, 0xAC03DE5B7B1E710Full, {d(31)}},
        {0x1390, 0xCF55FAE288BFE48Dull, {d(62)}},
        {0x1630, 0x7502444D3DDBD4BFull, {d(84)}},
        {0x18C0, 0x7F6DEA6A33FF67BDull, {d(94), d(95), d(96)}},
        {0x18C0, 0x9300F34F3B438634ull, {d(98)}},
    };
}

std::vector<GBISegment> builtInData() {
    return {
        {0x800, 0xEEB10D73400213B3ull, {d(0)}},        {0x800, 0x3828B4F75B0A0E6Aull, {d(31)}},
        {0x420, 0x3D4CAB9C82AD3772ull, {d(62)}},       {0x420, 0x6069A2803CB39E66ull, {d(84)}},
        {0x390, 0x47829093527F366Bull, {d(94)}},       {0x390, 0x507670688A6E0671ull, {d(95)}},
        {0x390, 0xB0FA15F7CFBB1978ull, {d(96)}},       {0x390, 0x50EF0DFBD3A8CD0Full, {d(98)}},
        {0x800, 0x276AC049785A7E70ull, {d(10), d(4)}},
    };
}

void sortBySize(std::vector<GBISegment>& rows) {
    // Stable, so rows of one size keep their source order (the last match of a size wins).
    std::stable_sort(rows.begin(), rows.end(),
                     [](const GBISegment& a, const GBISegment& b) { return a.size < b.size; });
}

// The XXH3-64 (no seed, default secret) of growing prefixes of one buffer, each equal to the
// one-shot hash of that prefix. A prefix longer than 240 bytes hashes as the accumulation of its
// whole 64-byte stripes before its last byte (with the scramble after every 16), then one stripe
// ending at its last byte, then the merge of the accumulators. The accumulation of a prefix is
// the start of that of every longer prefix, so it is kept and advanced: a prefix costs the
// stripes it adds, one stripe and the merge, instead of re-reading what a streaming state holds
// back in its buffer.
class PrefixDigests {
public:
    explicit PrefixDigests(const uint8_t* input) : input_(input) {
        const xxh_u64 init[XXH_ACC_NB] = XXH3_INIT_ACC;
        acc0_ = load(reinterpret_cast<const uint8_t*>(init), 0);
        acc1_ = load(reinterpret_cast<const uint8_t*>(init), 1);
        acc2_ = load(reinterpret_cast<const uint8_t*>(init), 2);
        acc3_ = load(reinterpret_cast<const uint8_t*>(init), 3);
    }

    // Sizes must not decrease from one call to the next.
    uint64_t digest(uint32_t size) {
        if (size <= XXH3_MIDSIZE_MAX) return XXH3_64bits(input_, size);
        advanceTo((size - 1) / XXH_STRIPE_LEN);
        const uint8_t* last = input_ + size - XXH_STRIPE_LEN;
        const uint64_t merged = xxh_u64(size) * XXH_PRIME64_1 +
                                mix(accumulate(acc0_, last, LastStripeSecret, 0), 0) +
                                mix(accumulate(acc1_, last, LastStripeSecret, 1), 1) +
                                mix(accumulate(acc2_, last, LastStripeSecret, 2), 2) +
                                mix(accumulate(acc3_, last, LastStripeSecret, 3), 3);
        return XXH3_avalanche(merged);
    }

private:
    static constexpr uint32_t StripesPerBlock =
        (sizeof(XXH3_kSecret) - XXH_STRIPE_LEN) / XXH_SECRET_CONSUME_RATE;
    static constexpr const xxh_u8* ScrambleSecret = XXH3_kSecret + sizeof(XXH3_kSecret) - XXH_STRIPE_LEN;
    static constexpr const xxh_u8* LastStripeSecret = ScrambleSecret - XXH_SECRET_LASTACC_START;
    static constexpr const xxh_u8* MergeSecret = XXH3_kSecret + XXH_SECRET_MERGEACCS_START;

    static __m128i load(const uint8_t* p, int k) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p) + k);
    }
    // Lanes 2k and 2k + 1 of a stripe.
    static __m128i accumulate(__m128i acc, const uint8_t* stripe, const uint8_t* secret, int k) {
        const __m128i data = load(stripe, k);
        const __m128i key = _mm_xor_si128(data, load(secret, k));
        const __m128i product = _mm_mul_epu32(key, _mm_shuffle_epi32(key, _MM_SHUFFLE(0, 3, 0, 1)));
        return _mm_add_epi64(_mm_add_epi64(acc, _mm_shuffle_epi32(data, _MM_SHUFFLE(1, 0, 3, 2))), product);
    }
    static __m128i scramble(__m128i acc, int k) {
        const __m128i shifted =
            _mm_xor_si128(_mm_xor_si128(acc, _mm_srli_epi64(acc, 47)), load(ScrambleSecret, k));
        const __m128i prime = _mm_set1_epi32(int(XXH_PRIME32_1));
        const __m128i low = _mm_mul_epu32(shifted, prime);
        const __m128i high = _mm_mul_epu32(_mm_shuffle_epi32(shifted, _MM_SHUFFLE(0, 3, 0, 1)), prime);
        return _mm_add_epi64(low, _mm_slli_epi64(high, 32));
    }
    // The merge of lanes 2k and 2k + 1.
    static uint64_t mix(__m128i acc, int k) {
        const __m128i keyed = _mm_xor_si128(acc, load(MergeSecret, k));
        const unsigned __int128 product = (unsigned __int128)uint64_t(_mm_cvtsi128_si64(keyed)) *
                                          uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(keyed, keyed)));
        return uint64_t(product) ^ uint64_t(product >> 64);
    }

    void advanceTo(uint32_t stripes) {
        for (; stripes_ < stripes; ++stripes_) {
            const uint32_t inBlock = stripes_ % StripesPerBlock;
            const uint8_t* stripe = input_ + size_t(stripes_) * XXH_STRIPE_LEN;
            const uint8_t* secret = XXH3_kSecret + inBlock * XXH_SECRET_CONSUME_RATE;
            acc0_ = accumulate(acc0_, stripe, secret, 0);
            acc1_ = accumulate(acc1_, stripe, secret, 1);
            acc2_ = accumulate(acc2_, stripe, secret, 2);
            acc3_ = accumulate(acc3_, stripe, secret, 3);
            if (inBlock == StripesPerBlock - 1) {
                acc0_ = scramble(acc0_, 0);
                acc1_ = scramble(acc1_, 1);
                acc2_ = scramble(acc2_, 2);
                acc3_ = scramble(acc3_, 3);
            }
        }
    }

    const uint8_t* input_;
    uint32_t stripes_ = 0; // the whole stripes in the accumulators
    __m128i acc0_, acc1_, acc2_, acc3_;
};

uint32_t largest(const std::vector<GBISegment>& rows) {
    uint32_t size = 0;
    for (const GBISegment& row : rows)
        size = std::max(size, row.size);
    return size;
}

} // namespace

GBIDatabase::GBIDatabase(std::vector<GBISegment> textRows, std::vector<GBISegment> dataRows)
    : text_(std::move(textRows)), data_(std::move(dataRows)) {
    sortBySize(text_);
    sortBySize(data_);
}

const GBIDatabase& GBIDatabase::builtIn() {
    static const GBIDatabase database(builtInText(), builtInData());
    return database;
}

uint32_t GBIDatabase::largestTextSize() const {
    return largest(text_);
}
uint32_t GBIDatabase::largestDataSize() const {
    return largest(data_);
}

int32_t GBIDatabase::match(const uint8_t* segment, const std::vector<GBISegment>& rows) {
    // One pass per segment: each row continues the previous prefix, so a pass costs one hash of
    // the largest size plus a finish per distinct size. The bytes are guest memory as the host
    // holds it (32-bit words in host order); the known hashes depend on that.
    PrefixDigests digests(segment);
    uint32_t hashed = 0;
    uint64_t digest = 0;
    int32_t matched = -1;
    for (size_t i = 0; i < rows.size(); ++i) {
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

} // namespace Lumo
