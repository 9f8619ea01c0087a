#pragma once
// The TMEM hash: the 64-bit key of a texture load (texture cache, texture packs, dumps).
#include <cstdint>

#include "Lumo/workload.h"

namespace Lumo {

// The console's tile descriptor as a load captured it.
using LoadTile = TileDescriptor;

// The hash version the cache computes; packs may name an older one.
constexpr uint32_t TMEMHashVersionCurrent = 5;

// XXH3-64 (seed 0) of the TMEM bytes the load's texels occupy, the palette entries they
// use, and the load's descriptors. `TMEM` points to the 4096 bytes of texture memory, of
// which nothing outside is read. Versions above 5 hash as 5. No allocation.
uint64_t hashTMEM(const uint8_t* TMEM, const LoadTile& loadTile, uint16_t width, uint16_t height,
                  uint32_t tlutMode, uint32_t version);

} // namespace Lumo
