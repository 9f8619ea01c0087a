// A texture pack's low-mip cache file ("lumo-low-mip-cache.bin"): every record read, its
// textures created and their copies recorded on the recording device.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Lumo/low_mip_cache.h"
#include "Lumo/texture.h"
#include "recording_copies.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RecordingCopies& copies = RecordingCopies::get();
    lumo_test::RecordingDevice* device = copies.device;
    varnel::RenderCommandList* list = copies.list.get();
    std::unique_ptr<varnel::RenderBuffer> staging;
    Lumo::LowMipCacheMap textures;
    uint64_t memory = 0;
    list->begin();
    (void)Lumo::loadLowMipCache(device, list, data, size, staging, textures, memory);
    list->end();
    for (auto& [name, entry] : textures)
        delete entry.texture;
    staging.reset();
    (void)device->log.take();
    return 0;
}
