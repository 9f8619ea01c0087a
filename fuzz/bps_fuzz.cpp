// BPS patches against a fixed source. The source CRC and the patch CRC of the footer are
// set to the right values before the patch is applied, so that the fuzzer reaches the
// actions instead of stopping at the checksums.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <zlib.h>

#include "tavrin/bps.hpp"

namespace {
void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<uint8_t> source(4096, 0x5A);
    static const uint32_t source_crc = static_cast<uint32_t>(crc32_z(0, source.data(), source.size()));
    std::vector<uint8_t> patch(data, data + size);
    if (patch.size() >= 16) {
        put_le32(patch.data() + patch.size() - 12, source_crc);
        put_le32(patch.data() + patch.size() - 4,
                 static_cast<uint32_t>(crc32_z(0, patch.data(), patch.size() - 4)));
    }
    std::vector<uint8_t> out;
    tavrin::apply_bps_patch(source.data(), source.size(), patch.data(), patch.size(), out);
    return 0;
}
