#pragma once
// The UI functions exported to mods ("tavrinui_*"): a mod builds and drives its own
// contexts, elements, styles and textures through them. Each export reads its arguments
// from the calling thread's register context (a0 to a3, then 32-bit words at sp + 16
// upward), bounds every guest address it follows by the guest memory mapped now, and ends
// the program through the message box and the fatal exit on any misuse.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavrinui {

// Registers the exports by name (a name already registered keeps its first function),
// the image exports last. Called once by start-up before the game runs.
void register_ui_exports();
// The five texture and image-view exports.
void register_ui_image_exports();

// The in-memory image source name of a mod texture: "?/mod_api/<id>".
std::string mod_texture_source(uint32_t id);

// Seams for tests and tools.
namespace ui_api_testing {
// Where the image exports hand their bytes and releases; an empty function restores the
// UI core's queue for that kind (queue_image_from_bytes_rgba32 / _file, release_image).
struct ImageForwards {
    std::function<void(const std::string& source, const std::vector<char>& bytes, int width, int height)>
        rgba32;
    std::function<void(const std::string& source, const std::vector<char>& bytes)> file;
    std::function<void(const std::string& source)> release;
};
void set_image_forwards(ImageForwards forwards);
// The checked guest string read of the exports: nothing when the string starts or runs
// outside the guest memory mapped now.
std::optional<std::string> read_guest_string(const uint8_t* rdram, uint32_t vram);
// The mutex that guards the texture counter and the live set.
std::mutex& texture_mutex();
} // namespace ui_api_testing

} // namespace tavrinui
