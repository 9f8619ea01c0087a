// The signature databases and the streaming match over them.
#include <algorithm>

#include "Lumo/gbi.h"
#include "prefix_digests.h"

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
    // the largest size plus one stripe and a merge per distinct size. The bytes are guest memory
    // as the host holds it (32-bit words in host order); the known hashes depend on that.
    static const bool avx2 = hasAVX2();
    return avx2 ? matchAVX2(segment, rows) : matchBaseline(segment, rows);
}

int32_t GBIDatabase::matchBaseline(const uint8_t* segment, const std::vector<GBISegment>& rows) {
    return matchPrefixes(segment, rows.data(), rows.size());
}

int32_t GBIDatabase::matchAVX2(const uint8_t* segment, const std::vector<GBISegment>& rows) {
#if defined(__x86_64__)
    return matchPrefixesAvx2(segment, rows.data(), rows.size());
#else
    return matchBaseline(segment, rows);
#endif
}

bool GBIDatabase::hasAVX2() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

} // namespace Lumo
