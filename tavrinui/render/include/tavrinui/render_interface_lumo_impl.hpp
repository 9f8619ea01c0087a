/*
 * Draws the geometry of the RmlUi library through the renderer's command lists and owns the
 * buffers, textures and pipelines this takes. A frame runs from begin_frame through RenderGeometry
 * calls to end_frame, and the command list pointer held in between is what lets a draw record.
 * Images come in by name through a concurrent queue, move to a cache when the queue is drained,
 * and become textures when the library loads that name. A map from texture handles to entries
 * links what the library holds to the hardware textures.
 */
#pragma once
// The implementation behind RmlRenderInterface_Lumo (see render_interface_lumo.hpp). Exposed
// for the UI's own tests and tools; the UI state holds the owning handle.
#include <concurrentqueue/concurrentqueue.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <RmlUi/Core/RenderInterface.h>

#include "varnel/render_descriptor_set_base.h"
#include "varnel/render_interface.h"

namespace tavrinui {

// One record of the image queue: an image handed over by name (kind 0 file bytes, kind 1 raw
// RGBA pixels of width x height) or a request to release the library's texture of a name.
struct ImageFromBytes {
    enum Kind : uint32_t { File = 0, Rgba32 = 1, Release = 2 };
    uint32_t kind = File;
    int32_t width = 0;
    int32_t height = 0;
    std::string source;
    // For Rgba32, LoadTexture refuses fewer than width * height * 4 bytes: a 2 x 2 image needs 16.
    std::vector<char> bytes;
};

class RmlRenderInterface_Lumo_impl : public Rml::RenderInterfaceCompatibility {
public:
    // A linear allocator for one frame's data: append writes at `used` and moves it on, and
    // begin_frame sets it back to 0. Sizes are in bytes. `mapped` is null between frames and after
    // a failed creation.
    struct UploadBuffer {
        std::unique_ptr<varnel::RenderBuffer> buffer;
        uint32_t capacity = 0;
        uint32_t used = 0;
        uint8_t* mapped = nullptr;
        varnel::RenderBufferFlags flags = varnel::RenderBufferFlag_NONE;
    };
    // The set refers to the texture, so the two live and die together. `transitioned` turns true
    // once a draw has recorded the barrier to the shader-read layout.
    struct TextureEntry {
        std::unique_ptr<varnel::RenderTexture> texture;
        std::unique_ptr<varnel::RenderDescriptorSet> set;
        bool transitioned = false;
    };

    // `sampleCountOverride` other than 0 replaces the rule (8 samples when the device has them
    // for B8G8R8A8, else 1); tests use it to run the anti-aliased path where 8 is missing.
    RmlRenderInterface_Lumo_impl(varnel::RenderInterface* renderInterface, varnel::RenderDevice* device,
                                 uint32_t sampleCountOverride = 0);
    ~RmlRenderInterface_Lumo_impl() override;

    void begin_frame(varnel::RenderCommandList* commandList, int32_t width, int32_t height);
    void end_frame(varnel::RenderCommandList* commandList, varnel::RenderFramebuffer* framebuffer);

    // Touches nothing but the concurrent queue, so a thread other than the drawing one may call
    // it. The other members have no lock.
    void queue_image(ImageFromBytes image) { imageQueue_.enqueue(std::move(image)); }
    void process_image_queue();

    void RenderGeometry(Rml::Vertex* vertices, int num_vertices, int* indices, int num_indices,
                        Rml::TextureHandle texture, const Rml::Vector2f& translation) override;
    void EnableScissorRegion(bool enable) override { scissorEnabled_ = enable; }
    void SetScissorRegion(int x, int y, int width, int height) override;
    bool LoadTexture(Rml::TextureHandle& texture_handle, Rml::Vector2i& texture_dimensions,
                     const std::string& source) override;
    bool GenerateTexture(Rml::TextureHandle& texture_handle, const Rml::byte* source,
                         const Rml::Vector2i& source_dimensions) override;
    void ReleaseTexture(Rml::TextureHandle texture) override;
    void SetTransform(const Rml::Matrix4f* transform) override;

    // Releases the library's texture of a source; Rml::ReleaseTexture unless a test sets it.
    std::function<void(const std::string&)> releaseSource;

    // Inspection, for tests.
    uint32_t sampleCount() const { return multisampling_.sampleCount; }
    size_t retiredBufferCount() const { return retiredBuffers_.size(); }
    uint32_t vertexCapacity() const { return vertexBuffer_.capacity; }
    uint32_t indexCapacity() const { return indexBuffer_.capacity; }
    size_t textureCount() const { return textures_.size(); }
    // False when no shaders suit the device; frames then record nothing.
    bool ready() const { return pipeline_ != nullptr; }

private:
    void resizeUploadBuffer(UploadBuffer& buffer, uint32_t capacity, bool map);
    bool append(UploadBuffer& buffer, const void* data, uint32_t size, uint32_t& offset);
    bool createTextureFromPixels(Rml::TextureHandle handle, const Rml::byte* pixels, int32_t width,
                                 int32_t height);
    std::unique_ptr<varnel::RenderDescriptorSet> textureSet(const varnel::RenderTexture* texture);
    void drainImageQueue();
    void recomputeCombined();
    void submitCopy(const std::function<void(varnel::RenderCommandList*)>& record);

    varnel::RenderInterface* interface_;
    varnel::RenderDevice* device_;
    // x, y, width and height as the library gave them, not yet clamped.
    int32_t scissor_[4] = {0, 0, 0, 0};
    int32_t targetWidth_ = 0;
    int32_t targetHeight_ = 0;
    varnel::RenderMultisampling multisampling_;
    Rml::Matrix4f projection_;
    Rml::Matrix4f transform_;
    // projection_ times transform_, kept ready for the draws; a change to either one needs
    // recomputeCombined.
    Rml::Matrix4f combined_;
    std::unordered_map<Rml::TextureHandle, TextureEntry> textures_;
    // Starts at 2 because handles 0 (white) and 1 (transparent) are built in.
    Rml::TextureHandle nextHandle_ = 2;
    UploadBuffer vertexBuffer_;
    UploadBuffer indexBuffer_;
    std::unique_ptr<varnel::RenderSampler> sampler_;
    std::unique_ptr<varnel::RenderShader> vertexShader_;
    std::unique_ptr<varnel::RenderShader> pixelShader_;
    struct GlobalSet : varnel::RenderDescriptorSetBase {
        GlobalSet(varnel::RenderDevice* device, const varnel::RenderSampler* sampler);
    };
    // Describes a set with one texture and is not created as a set itself; the texture sets and
    // compositionSet_ are made from it.
    struct TextureSetLayout : varnel::RenderDescriptorSetBase {
        uint32_t gTexture;
        TextureSetLayout();
    };
    std::unique_ptr<GlobalSet> globalSet_;
    TextureSetLayout textureSetLayout_;
    std::unique_ptr<varnel::RenderPipelineLayout> pipelineLayout_;
    std::unique_ptr<varnel::RenderPipeline> pipeline_;
    std::unique_ptr<varnel::RenderPipeline> msaaPipeline_;
    std::unique_ptr<varnel::RenderTexture> msaaTarget_;
    std::unique_ptr<varnel::RenderTexture> resolveTarget_;
    std::unique_ptr<varnel::RenderFramebuffer> msaaFramebuffer_;
    // Points at resolveTarget_, so it must be set again each time that texture is replaced.
    std::unique_ptr<varnel::RenderDescriptorSet> compositionSet_;
    std::unique_ptr<varnel::RenderBuffer> compositionVertices_;
    std::unique_ptr<varnel::RenderCommandQueue> copyQueue_;
    std::unique_ptr<varnel::RenderCommandList> copyCommandList_;
    std::unique_ptr<varnel::RenderCommandFence> copyFence_;
    std::unique_ptr<varnel::RenderBuffer> stagingBuffer_;
    uint64_t stagingSize_ = 0;
    varnel::RenderInputSlot inputSlot_;
    // Borrowed from the caller, and null outside a frame or during an empty one.
    varnel::RenderCommandList* commandList_ = nullptr;
    bool scissorEnabled_ = false;
    std::vector<std::unique_ptr<varnel::RenderBuffer>> retiredBuffers_;
    moodycamel::ConcurrentQueue<ImageFromBytes> imageQueue_{1024};
    // Entries stay after loading, so a name that was released can be loaded again without new
    // bytes.
    std::unordered_map<std::string, ImageFromBytes> imageCache_;
    // Being a set, it turns repeated requests for one name into a single release.
    std::unordered_set<std::string> releaseMarks_;
};

} // namespace tavrinui
