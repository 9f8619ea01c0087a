#pragma once
// The program's start-up and the host callbacks it hands to the runtime.
#include <cstdint>
#include <memory>
#include <string>

#include "tavrin/game_registry.hpp"
#include "tavrin/runtime.hpp"

namespace pellvane {

inline constexpr const char* program_name = "Tam Dorrick Jr.'s Pellvane: Tavriniled";
inline constexpr const char* program_id = "PellvaneTavriniled";
inline constexpr const char* project_version_text = "0.1.0-beta.1";
inline constexpr const char* controller_db_file = "tavrincontrollerdb.txt";
inline constexpr const char* primary_font_file = "InterVariable.ttf";
inline constexpr const char* primary_font_family = "Inter Variable";
inline constexpr const char* texture_pack_content_file = "lumo.json";
inline constexpr const char* texture_pack_container_extension = "lmz";

// Option ids shared by the input, UI and menu code.
inline constexpr const char* texture_pack_enabled_option = "_tavrin_texture_pack_enabled";
inline constexpr const char* gyro_sensitivity_option = "gyro_sensitivity";
inline constexpr const char* mouse_sensitivity_option = "mouse_sensitivity";
inline constexpr const char* joystick_deadzone_option = "joystick_deadzone";
inline constexpr const char* background_input_mode_option = "background_input_mode";

// The one supported game.
const tavrin::GameEntry& game_entry();

// Host callbacks (see the records they go into).
tavrin::rsp::ucode_func_t* get_rsp_microcode(const OSTask* task);
std::unique_ptr<vireomodern::renderer::RendererContext>
create_render_context(uint8_t* rdram, SDL_Window* window, bool developer_mode);
vireomodern::input::connected_device_info_t get_connected_device_info(int controller);
void* create_gfx();
SDL_Window* create_window(void* gfx_data);
void update_gfx(void* gfx_data);
std::string get_game_thread_name(const vireomodern::OSThread* thread);
// Registers texture packs with the mod system: the content type marked by "lumo.json"
// (switchable while a game runs, driving the renderer's pack actions) and the "lmz"
// container holding only that type, no manifest needed. False when the container was
// refused (registered twice).
bool register_texture_pack_types();
// Loads the controller mapping database from the program folder; false (with one line
// on standard error) when it cannot be loaded.
bool load_controller_mappings();

// The program: start-up, the runtime, shut-down. The process exit status.
int run_program();

} // namespace pellvane
