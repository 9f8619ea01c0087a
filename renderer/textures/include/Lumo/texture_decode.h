#pragma once
// The host side of the TMEM decoding pass: the push constants, the descriptor set (binding 1
// the TMEM texture, binding 2 the RGBA32 output) and the recording of one decode.
#include <cstdint>

#include "Lumo/texture.h"
#include "varnel/render_descriptor_set_base.h"

namespace Lumo {

struct ShaderLibrary;

// The decode shader's push constants, 32 bytes.
struct TextureDecodeCB {
    uint32_t Resolution[2]; // width, height
    uint32_t fmt;
    uint32_t siz;
    uint32_t address; // tile tmem x 8
    uint32_t stride;  // tile line x 8
    uint32_t tlut;
    uint32_t palette;
};
static_assert(sizeof(TextureDecodeCB) == 32);

TextureDecodeCB makeTextureDecodeCB(uint32_t width, uint32_t height, uint32_t tlut, const LoadTile& loadTile);

struct TextureDecodeDescriptorSet : varnel::RenderDescriptorSetBase {
    uint32_t gTMEM;
    uint32_t gRGBA32;
    explicit TextureDecodeDescriptorSet(varnel::RenderDevice* device = nullptr);
};

// Binds the texture's `tmem` (shader-read layout) and `texture` (general layout) to the set.
void bindTextureDecode(TextureDecodeDescriptorSet& set, const Texture& texture);

// Records one decode of `texture` (its `tmem` already holds the bytes and its `texture` is
// the storage output): barriers into the layouts the pass needs, the library's decode
// pipeline and layout, the push constants, the set, the dispatch of ceil(width / 8) x
// ceil(height / 8) groups, and a barrier that leaves the output readable by shaders.
void recordTextureDecode(varnel::RenderCommandList* commandList, const ShaderLibrary& library,
                         TextureDecodeDescriptorSet& set, const Texture& texture);

} // namespace Lumo
