// Recording the TMEM decoding pass of one texture.
#include "Lumo/texture_decode.h"

#include "Lumo/shader_library.h"

namespace Lumo {

using namespace varnel;

TextureDecodeCB makeTextureDecodeCB(uint32_t width, uint32_t height, uint32_t tlut,
                                    const LoadTile& loadTile) {
    TextureDecodeCB cb;
    cb.Resolution[0] = width;
    cb.Resolution[1] = height;
    cb.fmt = loadTile.fmt;
    cb.siz = loadTile.siz;
    cb.address = uint32_t(loadTile.tmem) * 8u;
    cb.stride = uint32_t(loadTile.line) * 8u;
    cb.tlut = tlut;
    cb.palette = loadTile.palette;
    return cb;
}

TextureDecodeDescriptorSet::TextureDecodeDescriptorSet(RenderDevice* device) {
    gTMEM = addRange(RenderDescriptorRangeType_TEXTURE, 1, 1);
    gRGBA32 = addRange(RenderDescriptorRangeType_READ_WRITE_TEXTURE, 1, 2);
    create(device);
}

void bindTextureDecode(TextureDecodeDescriptorSet& set, const Texture& texture) {
    set.get()->setTexture(set.gTMEM, texture.tmem.get(), RenderTextureLayout_SHADER_READ);
    set.get()->setTexture(set.gRGBA32, texture.texture.get(), RenderTextureLayout_GENERAL);
}

void recordTextureDecode(RenderCommandList* commandList, const ShaderLibrary& library,
                         TextureDecodeDescriptorSet& set, const Texture& texture) {
    const RenderTextureBarrier before[] = {{texture.tmem.get(), RenderTextureLayout_SHADER_READ},
                                           {texture.texture.get(), RenderTextureLayout_GENERAL}};
    // Both textures must reach the layouts that bindTextureDecode names for them before the
    // dispatch: TMEM for reading, and the output in the general layout because the shader writes
    // to it.
    commandList->barriers(RenderBarrierStage_GRAPHICS | RenderBarrierStage_COMPUTE, nullptr, 0, before, 2);
    commandList->setPipeline(library.textureDecodePipeline.get());
    commandList->setComputePipelineLayout(library.textureDecodeLayout.get());
    const TextureDecodeCB cb =
        makeTextureDecodeCB(texture.width, texture.height, texture.tlut, texture.loadTile);
    commandList->setComputePushConstants(0, &cb);
    commandList->setComputeDescriptorSet(set.get(), 0);
    // The counts are rounded up, so a side that is no multiple of 8 still gets a last, partly used
    // group: a 33x8 texture takes (33 + 7) / 8 = 5 groups by 1.
    commandList->dispatch((texture.width + 7) / 8, (texture.height + 7) / 8, 1);
    // Only the decoded texture changes layout after the pass, from written to readable by later
    // shaders; TMEM is in the reading layout already.
    const RenderTextureBarrier after = {texture.texture.get(), RenderTextureLayout_SHADER_READ};
    commandList->barriers(RenderBarrierStage_GRAPHICS | RenderBarrierStage_COMPUTE, nullptr, 0, &after, 1);
}

} // namespace Lumo
