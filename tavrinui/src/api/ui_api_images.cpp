// The image exports: textures made from bytes in guest memory (raw RGBA pixels or an
// encoded image file), known to the mod by a texture id and to the UI by an in-memory
// source name, and image views that show them.
#include <mutex>
#include <unordered_set>

#include "tavrin/overlays.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/tavrinui.hpp"
#include "tavrinui/ui_api.hpp"
#include "tavrinui/ui_state.hpp"
#include "tavrinui/widgets.hpp"
#include "ui_api_internal.hpp"
#include "vireomodern/error_handling.hpp"

namespace tavrinui {

namespace {

using api::ModCall;

constexpr const char* source_file = "tavrinui/src/api/ui_api_images";

std::mutex texture_mutex_;
uint32_t next_texture_id = 0;
std::unordered_set<uint32_t> live_textures;

// Staging between guest memory and the UI core's queue, one per calling thread; it keeps
// its capacity, so a mod streaming frames of one size does not allocate it again.
thread_local std::vector<char> scratch;

ui_api_testing::ImageForwards forwards;
std::mutex forwards_mutex;

void forward_rgba32(const std::string& source, const std::vector<char>& bytes, int width, int height) {
    std::function<void(const std::string&, const std::vector<char>&, int, int)> hook;
    {
        std::lock_guard lock(forwards_mutex);
        hook = forwards.rgba32;
    }
    if (hook)
        hook(source, bytes, width, height);
    else
        queue_image_from_bytes_rgba32(source, bytes, width, height);
}

void forward_file(const std::string& source, const std::vector<char>& bytes) {
    std::function<void(const std::string&, const std::vector<char>&)> hook;
    {
        std::lock_guard lock(forwards_mutex);
        hook = forwards.file;
    }
    if (hook)
        hook(source, bytes);
    else
        queue_image_from_bytes_file(source, bytes);
}

void forward_release(const std::string& source) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(forwards_mutex);
        hook = forwards.release;
    }
    if (hook)
        hook(source);
    else
        release_image(source);
}

uint32_t take_texture_id() {
    std::lock_guard lock(texture_mutex_);
    const uint32_t id = next_texture_id++;
    live_textures.insert(id);
    return id;
}

// Stages `count` guest bytes at `offset` (already checked) in this thread's scratch.
const std::vector<char>& stage(const ModCall& call, uint32_t offset, uint32_t count) {
    scratch.resize(count);
    api::copy_guest_bytes(call.rdram(), offset, scratch.data(), count);
    return scratch;
}

void release_texture(uint32_t id) {
    const std::string source = mod_texture_source(id);
    std::lock_guard lock(texture_mutex_);
    if (live_textures.erase(id) == 0) {
        message_box("Fatal error in mod - attempted to destroy texture that doesn't exist!");
        vireomodern::error_handling::quick_exit(source_file, __LINE__, "release_texture", 1);
    }
    // Under the mutex, so that a texture made afterwards is never confused with this one.
    forward_release(source);
}

#define TAVRINUI_IMAGE_EXPORT(name)                                                                          \
    void name##_body(const ModCall& call);                                                                   \
    void name(uint8_t* rdram, tavrin_context* ctx) {                                                         \
        name##_body(ModCall(rdram, ctx, #name, source_file));                                                \
    }                                                                                                        \
    void name##_body(const ModCall& call)

TAVRINUI_IMAGE_EXPORT(tavrinui_create_texture_rgba32) {
    const uint32_t pixels = call.word(0);
    const uint32_t width = call.word(1);
    const uint32_t height = call.word(2);
    // The renderer reads width x height x 4 bytes from the queued record: a size whose
    // count or dimensions do not fit is refused before anything is allocated or queued.
    const uint64_t count = uint64_t{width} * height * 4;
    if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu || count > 0xFFFFFFFFull)
        call.fatal("Fatal error in mod - texture size does not fit in 32 bits", __LINE__);
    const uint32_t offset = call.require_range(pixels, count, __LINE__);
    const uint32_t id = take_texture_id();
    const std::vector<char>& bytes = stage(call, offset, static_cast<uint32_t>(count));
    forward_rgba32(mod_texture_source(id), bytes, static_cast<int>(width), static_cast<int>(height));
    call.set_result(static_cast<int32_t>(id));
}

TAVRINUI_IMAGE_EXPORT(tavrinui_create_texture_image_bytes) {
    const uint32_t count = call.word(1);
    const uint32_t offset = call.require_range(call.word(0), count, __LINE__);
    const uint32_t id = take_texture_id();
    const std::vector<char>& bytes = stage(call, offset, count);
    forward_file(mod_texture_source(id), bytes);
    call.set_result(static_cast<int32_t>(id));
}

TAVRINUI_IMAGE_EXPORT(tavrinui_destroy_texture) {
    release_texture(call.word(0));
}

TAVRINUI_IMAGE_EXPORT(tavrinui_create_imageview) {
    Element* parent = call.creation_parent(call.id(1));
    const std::string source = mod_texture_source(call.word(2));
    call.set_result(static_cast<int32_t>(
        ContextId{call.word(0)}.create_element<Image>(parent, source)->get_resource_id().key));
}

TAVRINUI_IMAGE_EXPORT(tavrinui_set_imageview_texture) {
    Style* target = call.target(call.id(0));
    if (!target->is_element())
        call.fatal("Fatal error in mod - attempted to set texture of non-element", __LINE__);
    static_cast<Element*>(target)->set_src(mod_texture_source(call.word(1)));
}

} // namespace

std::string mod_texture_source(uint32_t id) {
    return "?/mod_api/" + std::to_string(id);
}

void register_ui_image_exports() {
    tavrin::register_base_export("tavrinui_create_texture_rgba32", tavrinui_create_texture_rgba32);
    tavrin::register_base_export("tavrinui_create_texture_image_bytes", tavrinui_create_texture_image_bytes);
    tavrin::register_base_export("tavrinui_destroy_texture", tavrinui_destroy_texture);
    tavrin::register_base_export("tavrinui_create_imageview", tavrinui_create_imageview);
    tavrin::register_base_export("tavrinui_set_imageview_texture", tavrinui_set_imageview_texture);
}

namespace ui_api_testing {

void set_image_forwards(ImageForwards replacement) {
    std::lock_guard lock(forwards_mutex);
    forwards = std::move(replacement);
}

std::mutex& texture_mutex() {
    return texture_mutex_;
}

} // namespace ui_api_testing

} // namespace tavrinui
