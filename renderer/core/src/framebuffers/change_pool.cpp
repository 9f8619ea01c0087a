/*
 * Keeps a pool of texture pairs, an image and a mask, that carry framebuffer changes from one GPU
 * step to another. An entry is taken with use, handed on as a view of plain pointers or looked up
 * again by id, and given back with release or reset. Giving back only clears the in-use mark, so
 * textures and descriptor sets stay allocated for the next request of the same kind and rounded
 * size.
 */
#include "Lumo/framebuffer.h"

#include "varnel/render_interface.h"

namespace Lumo {

namespace {

// Both textures are bound as read-write textures in the write set, which needs these usages at
// creation.
constexpr varnel::RenderTextureFlags PoolTextureFlags =
    varnel::RenderTextureFlag_STORAGE | varnel::RenderTextureFlag_UNORDERED_ACCESS_VIEW; // 12

std::unique_ptr<varnel::RenderTexture> createPoolTexture(varnel::RenderDevice* device, uint32_t width,
                                                         uint32_t height, varnel::RenderFormat format) {
    varnel::RenderTextureDesc desc;
    desc.dimension = varnel::RenderTextureDimension_TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.format = format;
    desc.flags = PoolTextureFlags;
    return device->createTexture(desc);
}

// Set 0 writes both images (general layout), set 1 reads them.
std::unique_ptr<varnel::RenderDescriptorSet> createPoolSet(varnel::RenderDevice* device, bool write,
                                                           varnel::RenderTexture* image,
                                                           varnel::RenderTexture* mask) {
    // Both sets use the same bindings, 0 for the image and 1 for the mask; only the descriptor
    // type and the expected layout differ.
    const varnel::RenderDescriptorRangeType type = write
                                                       ? varnel::RenderDescriptorRangeType_READ_WRITE_TEXTURE
                                                       : varnel::RenderDescriptorRangeType_TEXTURE;
    varnel::RenderDescriptorRange ranges[2];
    ranges[0].type = type;
    ranges[0].count = 1;
    ranges[0].binding = 0;
    ranges[1].type = type;
    ranges[1].count = 1;
    ranges[1].binding = 1;
    varnel::RenderDescriptorSetDesc desc;
    desc.descriptorRanges = ranges;
    desc.descriptorRangesCount = 2;
    auto set = device->createDescriptorSet(desc);
    if (!set) return nullptr;
    const varnel::RenderTextureLayout layout =
        write ? varnel::RenderTextureLayout_GENERAL : varnel::RenderTextureLayout_SHADER_READ;
    set->setTexture(0, image, layout);
    set->setTexture(1, mask, layout);
    return set;
}

} // namespace

// The pointers are borrowed from the entry and must not outlive it. The image goes into either the
// depth or the colour field, and an entry made without a device gives null pointers here.
FramebufferChangeView FramebufferChangePool::Entry::view() const {
    FramebufferChangeView v;
    v.depth = depth;
    (depth ? v.depthImage : v.colorImage) = image.get();
    v.maskImage = mask.get();
    v.writeSet = sets[0].get();
    v.readSet = sets[1].get();
    return v;
}

FramebufferChangePool::FramebufferChangePool() = default;
FramebufferChangePool::~FramebufferChangePool() = default;

// Returns an entry marked as in use, or null for an empty size or a failed creation. A free entry
// matches on depth and on the sizes after allocationSize, so requests of different sizes can share
// one allocation.
FramebufferChangePool::Entry* FramebufferChangePool::use(varnel::RenderDevice* device, bool depth,
                                                         uint32_t width, uint32_t height, bool highColor) {
    if (width == 0 || height == 0) return nullptr;
    const uint32_t w32 = allocationSize(width);
    const uint32_t h32 = allocationSize(height);
    for (auto& [id, entry] : entries_) {
        if (!entry->inUse && entry->depth == depth && entry->allocatedWidth == w32 &&
            entry->allocatedHeight == h32) {
            entry->inUse = true;
            // The allocation may be taller than this request, so the requested height is renewed
            // on each reuse.
            entry->requestedHeight = height;
            return entry.get();
        }
    }
    auto entry = std::make_unique<Entry>();
    entry->depth = depth;
    entry->allocatedWidth = w32;
    entry->allocatedHeight = h32;
    entry->requestedHeight = height;
    entry->inUse = true;
    // Without a device the entry is still registered and gets an id, but has no textures or sets.
    if (device != nullptr) {
        // Depth takes precedence: highColor matters only for colour images.
        const varnel::RenderFormat format = depth       ? varnel::RenderFormat_R32_FLOAT
                                            : highColor ? varnel::RenderFormat_R16G16B16A16_UNORM
                                                        : varnel::RenderFormat_R8G8B8A8_UNORM;
        entry->image = createPoolTexture(device, w32, h32, format);
        entry->mask = createPoolTexture(device, w32, h32, varnel::RenderFormat_R8_UINT);
        // On failure the local unique_ptr frees whatever was created, and neither the map nor
        // nextId_ has changed yet.
        if (!entry->image || !entry->mask) return nullptr;
        entry->sets[0] = createPoolSet(device, true, entry->image.get(), entry->mask.get());
        entry->sets[1] = createPoolSet(device, false, entry->image.get(), entry->mask.get());
        if (!entry->sets[0] || !entry->sets[1]) return nullptr;
    }
    entry->id = nextId_++;
    // The pointer is taken before the move empties the unique_ptr. It stays valid as the map
    // grows, because the entry itself lives on the heap.
    Entry* result = entry.get();
    entries_.emplace(result->id, std::move(entry));
    return result;
}

FramebufferChangePool::Entry* FramebufferChangePool::find(uint64_t id) {
    const auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : it->second.get();
}

// An unknown id is ignored. A released entry keeps its id and can still be found.
void FramebufferChangePool::release(uint64_t id) {
    if (Entry* entry = find(id)) entry->inUse = false;
}

// After this, pointers and ids given out earlier still resolve, but the next use may hand the same
// entry to someone else.
void FramebufferChangePool::reset() {
    for (auto& [id, entry] : entries_)
        entry->inUse = false;
}

} // namespace Lumo
