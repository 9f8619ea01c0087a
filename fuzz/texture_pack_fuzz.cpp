// A texture pack archive (".lmz") through the texture cache's pack loader, on the recording
// device: the zip file system, the database and its resolution, the low-mip cache, and the
// preloads read and decoded by a stream thread; then the pack is cleared again.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz_files.hpp"
#include "recording_device.h"
#include "texture_cache_rig.h"

namespace {

struct Cache {
    Cache() {
        device.recordTextures = true;
        device.recordPools = true;
        rig = std::make_unique<lumo_test::TextureCacheRig>(&renderInterface, &device);
        rig->start(1);
    }
    lumo_test::RecordingInterface renderInterface;
    lumo_test::RecordingDevice device;
    std::unique_ptr<lumo_test::TextureCacheRig> rig;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Cache* cache = new Cache();
    const std::filesystem::path pack = tavrin_fuzz::scratch_folder("texture-pack") / "pack.lmz";
    tavrin_fuzz::write_file(pack, data, size);
    Lumo::TextureCache& textures = *cache->rig->cache;
    if (textures.loadReplacementDirectories({Lumo::ReplacementDirectory{pack, ""}})) {
        cache->rig->waitForQuiet();
        (void)textures.inspectPacks();
    }
    textures.clearReplacementDirectories();
    (void)cache->device.log.take();
    return 0;
}
