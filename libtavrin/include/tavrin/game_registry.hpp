#pragma once
// The games the runtime supports, and the check that turns a user's cartridge image
// into the stored copy "<game id>.z64" in the application folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavrin/save_types.hpp"

// The register context of translated code (defined with the translated-code contract).
struct tavrin_context;

namespace tavrin {

using game_func_t = void(uint8_t* rdram, tavrin_context* ctx);
using preprocess_rom_t = std::vector<uint8_t>(std::span<const uint8_t> image);

struct GameEntry {
    uint64_t rom_hash = 0;                      // XXH3-64 (seed 0) of the normalised image
    std::string internal_name;                  // compared with the image bytes from offset 32
    std::string display_name;                   // must not be empty
    std::string game_id;                        // registry key; base name of the stored copy and the save
    std::string mod_game_id;                    // empty: the game takes no mods
    uint32_t save_type = 0;                     // SaveType
    std::span<const uint8_t> thumbnail;         // PNG bytes
    preprocess_rom_t* preprocess_rom = nullptr; // empty result means failure
    bool has_compressed_code = false;
    int64_t entrypoint_address = 0; // sign-extended console address
    game_func_t* entrypoint = nullptr;
    game_func_t* thread_start_callback = nullptr;
    game_func_t* on_init_callback = nullptr;
};

enum class RomValidationError : int {
    Good = 0,
    FailedToOpen = 1,
    NotARom = 2,
    IncorrectRom = 3,
    NotYet = 4,
    IncorrectVersion = 5,
    OtherError = 6,
};

// Adds a game (before the runtime starts). An empty display name is fatal; an id that
// is already registered keeps its first entry.
void register_game(const GameEntry& entry);
// A copy of a registered entry.
std::optional<GameEntry> find_game(const std::string& game_id);
// Copies of every registered entry, in registration order.
std::vector<GameEntry> registered_games();

// Checks a user's image file against the game's entry and, when it matches, stores the
// normalised (big-endian) image as "<game id>.z64" in the application folder. The copy
// is written to a temporary file and renamed into place; a copy that could not be
// written gives OtherError.
RomValidationError select_rom(const std::filesystem::path& file, const std::string& game_id);

// Whether the game's stored copy passed the start-up check.
bool is_rom_valid(const std::string& game_id);
// Runs check_stored_rom for every registered game and records which passed.
void check_stored_roms();
void set_rom_valid(const std::string& game_id, bool valid);

// Checks the stored copy's digest. The copy is deleted only when it was read whole and
// its digest differs; a copy that cannot be read is kept.
bool check_stored_rom(const GameEntry& entry);
// Reads the stored copy into the ROM store when its digest matches.
bool load_stored_rom(const std::string& game_id);

// Save type of the running game (set at each boot).
void set_save_type(uint32_t save_type);
uint32_t get_save_type();
bool eeprom_allowed();
bool sram_allowed();
bool flashram_allowed();

// Byte orders of cartridge images, told apart by their first four bytes.
enum class RomByteOrder { BigEndian, HalfwordSwapped, WordReversed, Unknown };
RomByteOrder detect_rom_byte_order(std::span<const uint8_t> image);
// Converts an image (length a multiple of 4) to big-endian order in place.
void normalize_rom_byte_order(std::span<uint8_t> image, RomByteOrder order);

// XXH3-64 with seed 0, as the game entries use.
uint64_t rom_digest(std::span<const uint8_t> image);

} // namespace tavrin
