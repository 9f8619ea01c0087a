#pragma once
// The pieces every runtime test shares: a synthetic cartridge image, game entries that
// boot the fixture module from it, an entry routine that records what it found in guest
// memory, and a message box that keeps what it was shown.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "tavrin/game_registry.hpp"
#include "vireomodern/error_handling.hpp"

namespace runtime_testing {

// A game without mods and a game with mods, both booting the same image.
inline constexpr char plain_game_id[] = "tavrin.fixture.plain";
inline constexpr char modded_game_id[] = "tavrin.fixture.modded";
inline constexpr char mod_game_id[] = "fixture";
inline constexpr char internal_name[] = "TAVRIN BOOT FIXTURE ";

// Entry address: the fixture module's resident section, loaded from ROM 0x1000.
inline constexpr uint32_t entry_address = 0x80100000u;
// The image's word at ROM offset o (o >= 0x1000) is rom_word(o).
constexpr uint32_t rom_word(uint32_t offset) {
    return 0xC0DE0000u ^ offset;
}

// The bytes the runtime is given as its patch data.
inline constexpr char patch_bytes[] = "PATCHDATA-0123456789";

// 16 MiB, big-endian, the header magic and the internal name; built once.
const std::vector<uint8_t>& image();
// Writes the image into `folder` and returns the file's path.
std::filesystem::path write_image(const std::filesystem::path& folder);

// Registers both games, the fixture module's sections and the patch data (once).
void register_fixture();

// What the entry routine saw, written on the thread that runs it.
struct Observations {
    std::atomic<int> entries{0};
    std::atomic<int> thread_start_callbacks{0};
    uint32_t boot_words[4] = {};  // 0x80000300, 308, 30C, 318
    uint32_t first_boot_word = 0; // the word at the entry address
    std::string patch;            // bytes at 0x80801000
    uint32_t heap_start = 0;      // heap_start_offset() + 0x80000000
    bool module_loaded = false;   // the fixture's add_op found at its address
    uint64_t add_result = 0;      // add_op(40, 2)
};
Observations& observations();
void reset_observations();

// What the entry does after recording: return at once (default) or wait until the
// program quits (the smoke program, the shutdown tests).
void set_entry_waits_for_quit(bool wait);
// Runs inside the entry before it waits or returns (may be null).
void set_entry_hook(void (*hook)(uint8_t* rdram));

// Message box record: installs itself as the error-handling callback.
struct Messages {
    static void install();
    static std::vector<std::string> taken();
    static void clear();
};

// A fresh application folder below the system's temporary folder.
std::filesystem::path make_temp_folder(const char* tag);

} // namespace runtime_testing
