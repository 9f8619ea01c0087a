#pragma once
// Application of BPS patches to the game image (a mod's "patch.bps").
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin {

enum BpsResult : int {
    BpsSuccess = 0,
    BpsMalformed = 1,   // also: a target or patch CRC-32 that does not match
    BpsWrongSource = 2, // the source's size or CRC-32 differs from the patch's
};

// Applies the patch to the source. On success `output` is replaced by the patched
// image; on failure it is left as it was.
int apply_bps_patch(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
                    std::vector<uint8_t>& output);

} // namespace tavrin
