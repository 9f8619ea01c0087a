// Replacement images to textures: DDS files (header, format, mips) and PNG files (header,
// decoding) as the texture and stream threads load them, on the recording device (copies
// are recorded, nothing reaches a GPU).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Lumo/texture_cache.h"
#include "recording_copies.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RecordingCopies& copies = RecordingCopies::get();
    lumo_test::RecordingDevice* device = copies.device;
    varnel::RenderCommandList* list = copies.list.get();
    const std::vector<uint8_t> bytes(data, data + size);
    std::unique_ptr<varnel::RenderBuffer> staging;
    list->begin();
    std::unique_ptr<Lumo::Texture> texture =
        Lumo::TextureCache::loadTextureFromBytes(device, list, bytes, staging);
    list->end();
    texture.reset();
    staging.reset();
    (void)device->log.take();
    return 0;
}
