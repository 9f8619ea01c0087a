#pragma once
// The document library's drawing on the renderer's hardware interface: triangles with one
// texture, a scissor rectangle and a transform, recorded into the command list of the frame
// being presented (between begin_frame and end_frame, on the present thread). Images handed
// over by name from any thread go through a lock-free queue.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Rml {
class RenderInterface;
}
namespace varnel {
class RenderInterface;
class RenderDevice;
class RenderCommandList;
class RenderFramebuffer;
} // namespace varnel

namespace tavrinui {

class RmlRenderInterface_Lumo_impl;

class RmlRenderInterface_Lumo {
public:
    RmlRenderInterface_Lumo();
    ~RmlRenderInterface_Lumo();
    RmlRenderInterface_Lumo(const RmlRenderInterface_Lumo&) = delete;
    RmlRenderInterface_Lumo& operator=(const RmlRenderInterface_Lumo&) = delete;

    // Builds a new implementation on the device, then drops the previous one.
    void init(varnel::RenderInterface* renderInterface, varnel::RenderDevice* device);
    void reset();
    // The interface to give to Rml::SetRenderInterface; null before init.
    Rml::RenderInterface* get_rml_render_interface();
    RmlRenderInterface_Lumo_impl* get_impl() { return impl_.get(); }

    void begin_frame(varnel::RenderCommandList* commandList, int32_t width, int32_t height);
    void end_frame(varnel::RenderCommandList* commandList, varnel::RenderFramebuffer* framebuffer);

    // Any thread, never blocking: an image under `source` for the library to load. A newer
    // image under a name replaces the cached one for the next load of that name.
    void queue_image_from_bytes_file(const std::string& source, const std::vector<char>& bytes);
    void queue_image_from_bytes_rgba32(const std::string& source, const std::vector<char>& bytes,
                                       int32_t width, int32_t height);
    // Any thread, never blocking: asks for the library's texture of `source` to be released at
    // the start of the next frame (so that its next use loads the newest image).
    void queue_image_release(const std::string& source);
    // The present thread, first in every frame, under the UI state lock and outside the
    // library's callbacks: applies the queued images and releases in order.
    void process_image_queue();

private:
    std::unique_ptr<RmlRenderInterface_Lumo_impl> impl_;
};

} // namespace tavrinui
