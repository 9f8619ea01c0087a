#pragma once
// Everything particular to the one supported game: the translated module's
// registration, its settings pages and aspect handling, the memory view and guard pages
// set up at boot, the memory watchdog, frame pacing, overlay tracking and the unpacking
// of the game image's compressed segments.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pellvane/natives.h"

struct SDL_Window;

namespace tavrin::config {
class Config;
}

namespace pellvane {

// --- Image preprocessing ---
inline constexpr size_t image_size = 0x1000000;
inline constexpr size_t preprocessed_reserve = 0x1300000;
inline constexpr size_t game_code_offset = 0x3B;
inline constexpr size_t segment_table_offset = 0x68B8;
inline constexpr size_t segment_order_offset = 0x77B8;
inline constexpr size_t segment_pair_offsets[9] = {0x77E8, 0x7818, 0x7848, 0x7878, 0x78A8,
                                                   0x78D8, 0x7908, 0x7938, 0x7968};
inline constexpr size_t packed_block_size = 0x2000;

// The image followed by its 19 unpacked segments; empty when the image is not the
// game's or any position read from it is out of range.
std::vector<uint8_t> preprocess_rom(std::span<const uint8_t> image);

// --- Overlay tracking ---
struct OverlayRecord {
    const char* name;
    uint32_t overlay_id;
    uint32_t rom_address;
    uint32_t vram;
    uint32_t size;
    bool is_scene;
    bool loaded = false;
    uint32_t loaded_address = 0; // where it was really loaded (valid while `loaded`)
};
inline constexpr size_t overlay_count = 10;

// The tracking table (a copy, for inspection).
std::array<OverlayRecord, overlay_count> overlay_records();
// Records that the game copied the overlay at `index` to `address`: unloads every loaded
// overlay whose range overlaps, then loads this one's code at the address.
void overlay_loaded(size_t index, uint32_t address);
bool is_scene_overlay_loaded();
// Forgets every load (tests).
void reset_overlay_tracking();

// The translated module's sections and overlay numbers, handed to the runtime.
void register_overlays();

// --- Settings and aspect ---
// Creates the settings pages in order (General, Graphics, Controls, Sound, Mods), loads
// them, and takes the aspect option into the tracked value.
void create_game_config();
void track_scene_settings(tavrin::config::Config& graphics);
uint32_t tracked_aspect_option();
bool is_widescreen();
// Once per game frame: renderer switches and the runtime's aspect setting from whether a
// scene overlay is loaded.
void apply_scene_settings();
// The main window (set once by the host before the game starts; read for its aspect).
void set_main_window(SDL_Window* window);
SDL_Window* get_main_window();
// The window's width / height in pixels, 4/3 without a usable window.
float window_aspect();
// The projection change for a window aspect: false when nothing is changed.
bool widen_projection_values(float& x, float& y, float aspect);

// --- Frame pacing ---
// PELLVANE_FRAME_REFRESHES: 1 to 6, anything else (or unset) 2.
uint32_t parse_frame_refreshes(const char* text);
uint32_t get_frame_refreshes();
inline constexpr uint32_t vi_counter_address = 0x80090674;
// Waits (through `yield`) until the game's VI counter has moved on by `refreshes` since
// the last call, then remembers it. The first call only remembers.
void pace_frame(uint8_t* rdram, uint32_t refreshes, void (*yield)(uint8_t* rdram, void* user), void* user);
void reset_frame_pacing();

// --- Memory watchdog ---
inline constexpr long default_memory_limit_mb = 3072;
// The limit in MiB from PELLVANE_MEMORY_LIMIT_MB's text (null: unset). A text that is
// not a decimal number counts as unset, with one warning line.
long parse_memory_limit(const char* text);
// Resident memory in MiB from "/proc/self/statm", 0 when it cannot be read.
long resident_memory_mb();
// Starts the detached watchdog when the limit is at least 1. True when started.
bool start_memory_watchdog();
bool start_memory_watchdog(long limit_mb);

// --- Memory view ---
inline constexpr uint32_t rdram_file_size = 0x800000;
inline constexpr uint32_t uncached_view_offset = 0x20000000;
inline constexpr size_t guard_region_size = size_t{16} << 20;
inline constexpr int guard_region_count = 128;
// Places the guard regions below guest memory; returns how many landed.
size_t guard_below_rdram(uint8_t* rdram);

// --- Float conversion ---
// f12's single float to an unsigned 64-bit integer: negative and NaN give 0, values past
// the range saturate.
uint64_t float_to_u64(float value);

} // namespace pellvane
