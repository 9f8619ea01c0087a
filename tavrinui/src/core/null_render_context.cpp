/*
 * Hands out a `NullRenderContext` whatever the arguments are, and keeps the highest supported MSAA
 * level in an atomic, 0 until set, so one thread can store it while another reads.
 */
#include "tavrinui/renderer.hpp"

#include <atomic>

namespace tavrinui::renderer {

namespace {
std::atomic<int> max_supported_msaa{0};
} // namespace

int get_max_supported_msaa() {
    return max_supported_msaa.load(std::memory_order_acquire);
}

void set_max_supported_msaa(int level) {
    max_supported_msaa.store(level, std::memory_order_release);
}

std::unique_ptr<vireomodern::renderer::RendererContext> create_render_context(uint8_t*, SDL_Window*, int,
                                                                              bool) {
    return std::make_unique<NullRenderContext>();
}

} // namespace tavrinui::renderer
