#include "tavrinui/renderer.hpp"

namespace tavrinui::renderer {

std::unique_ptr<vireomodern::renderer::RendererContext> create_render_context(uint8_t*, SDL_Window*, int,
                                                                              bool) {
    return std::make_unique<NullRenderContext>();
}

} // namespace tavrinui::renderer
