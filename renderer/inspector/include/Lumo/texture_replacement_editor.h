// The controls under a texture in the debugger: its hash, "Replace" (add an image of the loaded
// single-directory pack as its replacement), "Copy hash", and the shift and operation of the
// replacement the loaded packs already have for it. Built on the caller's stack for each use.
#pragma once

#include <cstdint>

namespace Lumo {

class TextureCache;

struct TextureReplacementEditor {
    TextureCache* textureCache = nullptr;
    const char* directoryOnlyPopup = "Replace directory only";
    const char* outdatedPopup = "Replace outdated";
    const char* errorPopup = "Replace error";

    // `shift`: the database shift value recorded for a replacement added here (0 none, 1 half,
    // 2 automatic).
    void inspect(uint64_t hash, int32_t shift);
};

} // namespace Lumo
