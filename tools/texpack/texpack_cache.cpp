/*
 * Runs a real texture cache on a Vulkan device to load texture packs or to add entries to one.
 * Both commands parse their arguments first, then start a Machine, which owns the interface, the
 * device and the rig, and work through the rig's cache. Loading waits for the cache to go quiet,
 * reads its replacement tables under the map mutex, and can then read the preloaded textures back
 * into one PNG. Editing loads a single pack, applies the additions in order and saves the database
 * only on request. Both return a process exit status.
 */
#include "texpack_cache.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "Lumo/texture_cache.h"
#include "readback.h"
#include "texture_cache_rig.h"
#include "varnel/vulkan_device.h"

namespace {

// Owns the device stack in order of dependence. The rig is given raw pointers to the interface and
// the device, so the destructor releases it first, then the device, then the interface. After a
// failed start the unset members are null and resetting them does nothing.
struct Machine {
    std::unique_ptr<varnel::RenderInterface> renderInterface;
    std::unique_ptr<varnel::RenderDevice> device;
    std::unique_ptr<lumo_test::TextureCacheRig> rig;

    // Must succeed before rig is used; on failure rig stays null.
    bool start() {
        renderInterface = varnel::createVulkanInterface(nullptr);
        device = renderInterface ? renderInterface->createDevice() : nullptr;
        if (device == nullptr) {
            std::fprintf(stderr, "texpack_tool: no Vulkan device\n");
            return false;
        }
        rig = std::make_unique<lumo_test::TextureCacheRig>(renderInterface.get(), device.get());
        rig->start(1);
        return true;
    }
    ~Machine() {
        rig.reset();
        device.reset();
        renderInterface.reset();
    }
};

} // namespace

int loadPacks(const std::vector<std::string>& arguments) {
    std::string png;
    std::vector<Lumo::ReplacementDirectory> directories;
    for (size_t i = 0; i < arguments.size(); i++) {
        if (arguments[i] == "--png" && i + 1 < arguments.size()) {
            png = arguments[++i];
        } else {
            directories.push_back({arguments[i], ""});
        }
    }
    Machine machine;
    if (!machine.start()) return 1;
    Lumo::TextureCache& cache = *machine.rig->cache;
    // 512 MiB; the cast makes the shift a 64-bit one.
    cache.setTexturePoolLimit(uint64_t(512) << 20);
    if (!cache.loadReplacementDirectories(directories)) return 1;
    // The tables and textures are read below, so the loading work has to have settled first.
    machine.rig->waitForQuiet();

    // Preloaded replacements by hash: the last pack holding a hash gives it.
    std::map<uint64_t, Lumo::Texture*> preloaded;
    {
        // Held to the end of this block, so the printed counts and the collected textures come
        // from the same state of the map.
        std::lock_guard<std::mutex> lock(cache.textureMapMutex);
        const Lumo::ReplacementMap& packs = cache.textureMap.replacementMap;
        for (size_t i = 0; i < packs.directories.size(); i++) {
            size_t lowMips = 0;
            // The low-mip cache is shared by the packs and keyed by path, so each entry is matched
            // against this pack's records by relative path. A path found in two packs counts for
            // both.
            for (const auto& entry : packs.lowMipCache) {
                const std::string& path = entry.first;
                lowMips += packs.resolvedPathMaps[i].end() !=
                                   std::find_if(
                                       packs.resolvedPathMaps[i].begin(), packs.resolvedPathMaps[i].end(),
                                       [&](const auto& record) { return record.second.relativePath == path; })
                               ? 1
                               : 0;
            }
            std::printf("%s: %s, hash version %u, %zu records, %zu preloads, %zu low-mip entries\n",
                        packs.directories[i].path.string().c_str(),
                        std::filesystem::is_directory(packs.directories[i].path) ? "folder" : "zip archive",
                        packs.packHashVersions[i], packs.resolvedPathMaps[i].size(),
                        packs.preloadSets[i].size(), lowMips);
        }
        for (size_t i = 0; i < packs.resolvedPathMaps.size(); i++) {
            for (const auto& [hash, record] : packs.resolvedPathMaps[i]) {
                // Only records marked for preloading are collected; a record whose texture cannot
                // be found is left out as well.
                if (record.resolvedOperation != Lumo::ReplacementOperation::Preload) continue;
                if (Lumo::Texture* texture = packs.getFromRelativePath(uint32_t(i), record.relativePath)) {
                    preloaded[hash] = texture; // later packs overwrite earlier ones
                }
            }
        }
    }
    uint64_t used, cached, limit;
    cache.getTexturePoolStats(used, cached, limit);
    std::printf("%s", Lumo::TextureCache::formatPoolStats(used, cached, limit).c_str());

    if (png.empty()) return 0;
    // Side by side in hash order; the textures stay while the cache does (nothing evicts them).
    auto queue = machine.device->createCommandQueue(varnel::RenderCommandListType_DIRECT);
    std::vector<std::vector<uint8_t>> images;
    uint32_t width = 0, height = 0;
    for (const auto& [hash, texture] : preloaded) {
        // The sheet has four bytes a pixel, so only RGBA8 textures can be copied into it.
        // Block-compressed ones, for example, are passed over.
        if (!texture->texture || texture->format != varnel::RenderFormat_R8G8B8A8_UNORM) continue;
        images.push_back(lumo_test::readTexture(*machine.device, *queue, *texture->texture, texture->width,
                                                texture->height));
        // Widths add up and the tallest image sets the height: 64 x 32 beside 128 x 16 gives 192 x
        // 32.
        width += texture->width;
        height = std::max(height, texture->height);
    }
    if (images.empty()) {
        std::fprintf(stderr, "texpack_tool: no preloaded RGBA image to show\n");
        return 1;
    }
    // Zero bytes leave the area under shorter images transparent.
    std::vector<uint8_t> sheet(size_t(width) * height * 4, 0);
    uint32_t left = 0;
    size_t index = 0;
    for (const auto& [hash, texture] : preloaded) {
        // This filter must stay the same as the one in the readback loop, because index pairs each
        // accepted texture with its image by position.
        if (!texture->texture || texture->format != varnel::RenderFormat_R8G8B8A8_UNORM) continue;
        const std::vector<uint8_t>& pixels = images[index++];
        // A failed readback gives an empty image; its columns stay blank, and left still moves on
        // so that later images keep their places.
        for (uint32_t y = 0; y < texture->height && !pixels.empty(); y++) {
            // Copies one row at a time. With a sheet 192 wide and left at 64, row 1 starts at byte
            // (192 + 64) * 4 = 1024.
            std::memcpy(&sheet[(size_t(y) * width + left) * 4], &pixels[size_t(y) * texture->width * 4],
                        size_t(texture->width) * 4);
        }
        left += texture->width;
    }
    if (!lumo_test::writePngFile(png, width, height, sheet.data())) {
        std::fprintf(stderr, "texpack_tool: cannot write %s\n", png.c_str());
        return 1;
    }
    return 0;
}

// Returns 2 for bad arguments and 1 when the device, the pack, an addition or the save fails.
int editPack(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return 2;
    const std::filesystem::path folder = arguments[0];
    struct Addition {
        uint64_t hash;
        std::string path;
        Lumo::ReplacementShift shift;
    };
    // Collected first and applied after the whole command line has been read, so an unknown
    // argument stops the run before the pack is touched.
    std::vector<Addition> additions;
    bool save = false;
    for (size_t i = 1; i < arguments.size(); i++) {
        if (arguments[i] == "--add" && i + 2 < arguments.size()) {
            additions.push_back({Lumo::ReplacementDatabase::stringToHash(arguments[i + 1]), arguments[i + 2],
                                 Lumo::ReplacementShift::Half});
            // Skips the hash and the path; the loop's own step moves past --add.
            i += 2;
        } else if (arguments[i] == "--shift" && i + 1 < arguments.size() && !additions.empty()) {
            const std::string& shift = arguments[++i];
            // Changes the most recent --add, which starts out as Half. A --shift before the first
            // --add is rejected as unknown.
            additions.back().shift =
                shift == "none" ? Lumo::ReplacementShift::None : Lumo::ReplacementShift::Half;
        } else if (arguments[i] == "--save") {
            save = true;
        } else {
            std::fprintf(stderr, "texpack_tool edit: unknown argument %s\n", arguments[i].c_str());
            return 2;
        }
    }
    Machine machine;
    if (!machine.start()) return 1;
    Lumo::TextureCache& cache = *machine.rig->cache;
    if (!cache.loadReplacementDirectory({folder, ""})) return 1;
    for (const Addition& addition : additions) {
        // The first addition that fails ends the run before the save, so a partly applied list is
        // not saved.
        if (!cache.addReplacement(addition.hash, addition.path, addition.shift)) {
            std::fprintf(stderr, "texpack_tool edit: cannot add %s for %016" PRIx64 "\n",
                         addition.path.c_str(), addition.hash);
            return 1;
        }
    }
    // Without --save the additions are made only in the loaded cache, which serves to try them
    // out.
    if (save && !cache.saveReplacementDatabase()) return 1;
    return 0;
}
