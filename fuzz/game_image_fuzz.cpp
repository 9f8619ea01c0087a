// The game-image check and preprocessing: the byte-order detection and normalisation and
// the digest of any input, and the unpacking of the game's segments from a full-size
// image whose first bytes (header and segment tables) and packed data come from the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pellvane/glue.hpp"
#include "tavrin/game_registry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> image(data, data + size);
    image.resize((image.size() + 3) & ~size_t{3}, 0);
    const tavrin::RomByteOrder order = tavrin::detect_rom_byte_order(image);
    tavrin::normalize_rom_byte_order(image, order);
    (void)tavrin::rom_digest(image);

    static std::vector<uint8_t> full(pellvane::image_size, 0);
    constexpr size_t tables = 0x8000;
    const size_t head = std::min(size, tables);
    const size_t tail = std::min(size - head, full.size() - tables);
    std::memcpy(full.data(), data, head);
    std::memcpy(full.data() + tables, data + head, tail);
    std::memcpy(full.data() + pellvane::game_code_offset, "NQRE", 4);
    const std::vector<uint8_t> unpacked = pellvane::preprocess_rom(full);
    std::memset(full.data(), 0, head);
    std::memset(full.data() + tables, 0, tail);
    return unpacked.size() > 0 ? 0 : 0;
}
